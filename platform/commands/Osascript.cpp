/*
 * Runs "osascript -e" for the single script form the machine accepts: a "do shell script" string
 * with administrator privileges. shellCommandOf unquotes the string. osascript then asks for the
 * configured prompt answer and records it in the journal. On an answer other than "hang" or
 * "cancel", it hands the command to runAdminShell and turns the shell's captured output and status
 * into osascript's own output and errors.
 */
#include "AdminShell.h"
#include "Commands.h"

#include "platform/control/PowerControl.h"
#include "platform/core/Journal.h"

#include <iostream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace kivo::fakecommands {
namespace {
constexpr const char* scriptStart = "do shell script \"";
constexpr const char* scriptEnd = "\" with administrator privileges";

// The string of the one script form the machine knows; nothing for anything else.
std::optional<std::string> shellCommandOf(const std::string& script) {
    std::string start = scriptStart, end = scriptEnd;
    // The size test keeps the body length below from going negative before the prefix and suffix
    // are compared.
    if (script.size() < start.size() + end.size() || script.compare(0, start.size(), start) != 0 ||
        script.compare(script.size() - end.size(), end.size(), end) != 0)
        return std::nullopt;
    auto body = script.substr(start.size(), script.size() - start.size() - end.size());
    std::string command;
    // Only \\, \", \n and \t are escapes: the body `echo \"hi\"` yields `echo "hi"`, while a bare
    // quote or any other escape rejects the script.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"') return std::nullopt; // the string ended early
        if (body[i] != '\\') {
            command += body[i];
            continue;
        }
        if (++i == body.size()) return std::nullopt;
        char escaped = body[i];
        if (escaped == '\\' || escaped == '"')
            command += escaped;
        else if (escaped == 'n')
            command += '\n';
        else if (escaped == 't')
            command += '\t';
        else
            return std::nullopt;
    }
    return command;
}

// Runs an administrator script: the prompt answers as the machine says, then the command runs in the
// machine's own small shell as account 0.
int osascript(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || arguments[0] != "-e") {
        std::cerr << "usage: osascript -e script\n";
        return 1;
    }
    auto command = shellCommandOf(arguments[1]);
    if (!command) {
        std::cerr << "0:0: execution error: this machine only runs do shell script ... with administrator "
                     "privileges (-2741)\n";
        return 1;
    }
    auto answer = platform::adminPromptAnswer();
    platform::postJournalEvent("power.adminPrompt", {{"answer", answer}});
    if (answer == "hang") {
        // Left unanswered: the caller's time-out ends it.
        for (;;) pause();
    }
    if (answer == "cancel") {
        // The number after "0:" is the script's length, used as the error's position.
        std::cerr << "0:" << arguments[1].size() << ": execution error: User canceled. (-128)\n";
        return 1;
    }
    std::ostringstream out, err;
    int status = runAdminShell(*command, out, err);
    if (status != 0) {
        // The shell's error text is preferred and its output is used only when that is empty;
        // trailing newlines are cut so the shell's status follows on the same line.
        auto message = err.str().empty() ? out.str() : err.str();
        while (!message.empty() && message.back() == '\n') message.pop_back();
        std::cerr << "0:" << arguments[1].size() << ": execution error: " << message << " (" << status << ")\n";
        return 1;
    }
    auto output = out.str();
    while (!output.empty() && output.back() == '\n') output.pop_back();
    if (!output.empty()) std::cout << output << "\n";
    return 0;
}

const bool registered = registerCommand("osascript", osascript);
} // namespace
} // namespace kivo::fakecommands
