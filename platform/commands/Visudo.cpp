/*
 * Checks a sudoers file the way visudo -c does, accepting only one rule shape, and exposes that
 * check through the visudo command. checkSudoersFile sits outside the anonymous namespace, so it
 * can also be called directly with any output streams.
 */
#include "AdminShell.h"
#include "Commands.h"

#include "common/Text.h"
#include "platform/core/Paths.h"

#include <fstream>
#include <iostream>
#include <regex>

namespace kivo::fakecommands {

int checkSudoersFile(const std::string& platformPath, std::ostream& out, std::ostream& err) {
    std::ifstream in(platform::resolvePlatformPath(platformPath));
    if (!in) {
        err << "visudo: unable to open " << platformPath << ": No such file or directory\n";
        return 1;
    }
    // The one form kivo writes: "user ALL=(runas) NOPASSWD: /path args, /path args".
    static const std::regex rule(R"(^[A-Za-z0-9_.-]+\s+ALL\s*=\s*\([A-Za-z0-9_]+\)\s+NOPASSWD:\s*)"
                                 R"(/[^,\s]+(\s+[^,\s]+)*(\s*,\s*/[^,\s]+(\s+[^,\s]+)*)*$)");
    // Counts every line read, including blank and comment lines, so the reported number matches
    // the file's own line.
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        auto text = trimmed(line);
        // Blank and '#' lines are skipped after trimming. The first line that fails the rule stops
        // the check with status 1.
        if (text.empty() || text[0] == '#') continue;
        if (!std::regex_match(text, rule)) {
            err << platformPath << ":" << number << ":"
                << " syntax error\n";
            return 1;
        }
    }
    // A file with no rule lines, even an empty one, still reports parsed OK.
    out << platformPath << ": parsed OK\n";
    return 0;
}

namespace {
int visudo(const std::vector<std::string>& arguments) {
    // Both "-cf FILE" and "-c -f FILE" are accepted; any other arrangement prints the usage and
    // returns 1.
    if (arguments.size() == 2 && arguments[0] == "-cf") return checkSudoersFile(arguments[1], std::cout, std::cerr);
    if (arguments.size() == 3 && arguments[0] == "-c" && arguments[1] == "-f")
        return checkSudoersFile(arguments[2], std::cout, std::cerr);
    std::cerr << "usage: visudo -c -f file\n";
    return 1;
}

const bool registered = registerCommand("visudo", visudo);
} // namespace
} // namespace kivo::fakecommands
