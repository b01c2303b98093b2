#include "Sim.h"

#include <iostream>
#include <string>
#include <vector>

namespace kivo::sim {
namespace {

// A line's words: split at spaces and tabs; a double-quoted part keeps its spaces (the quotes go).
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) throw UsageError("a quote is not closed");
    if (inWord) words.push_back(std::move(word));
    return words;
}

// Many commands in one process: a process start costs more than posting an event, so a script that
// drives input as fast as a device would gives its commands here, one a line.
int batch(const std::vector<std::string>& arguments) {
    if (!arguments.empty()) throw UsageError("batch takes no arguments; it reads commands from standard input");
    int number = 0;
    for (std::string line; std::getline(std::cin, line);) {
        ++number;
        const auto where = "kivo-sim batch: line " + std::to_string(number) + ": ";
        std::vector<std::string> words;
        try {
            words = wordsOf(line);
        } catch (const UsageError& error) {
            std::cerr << where << error.what() << "\n";
            return 2;
        }
        if (words.empty() || words[0].starts_with("#")) continue;
        const Verb* verb = words[0] == "batch" ? nullptr : findVerb(words[0]);
        if (!verb) {
            std::cerr << where << "unknown verb \"" << words[0] << "\"\n";
            return 2;
        }
        try {
            int status = verb->run(std::vector<std::string>(words.begin() + 1, words.end()));
            if (status != 0) {
                std::cerr << where << words[0] << " ended with status " << status << "\n";
                return status;
            }
        } catch (const UsageError& error) {
            std::cerr << where << words[0] << ": " << error.what() << "\n";
            return 2;
        } catch (const std::exception& error) {
            std::cerr << where << error.what() << "\n";
            return 1;
        }
    }
    return 0;
}

const bool registered =
    registerVerb({"batch",
                  "  batch                     run the commands on standard input, one a line, in this one process\n"
                  "                            (words split at spaces, \"...\" keeps them; # starts a comment\n"
                  "                            line); stops at the first that fails, with its status",
                  batch});

} // namespace
} // namespace kivo::sim
