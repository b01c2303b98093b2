/*
 * Implements the "wait" verb, which reruns another registered read-only verb until its output has
 * a line matching a regular expression, or with --absent until it has none. wait parses its
 * options and checks the inner command with readsOnly. It then loops: runCaptured runs the verb
 * with standard output redirected into a string, and lastMatch picks the last matching line.
 * Between runs it sleeps at most 100 ms, or less if inotify reports a change in the machine root.
 * It returns 0 on success, and at the deadline returns 1 with a message on standard error.
 */
#include "Sim.h"

#include "platform/core/Machine.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace kivo::sim {
namespace {

// A read-back repeats its verb, so only forms that change nothing and end by themselves may be waited on.
bool readsOnly(const std::vector<std::string>& command) {
    const auto& verb = command[0];
    auto sub = command.size() > 1 ? command[1] : std::string();
    if (verb == "show") return true;
    // Any --follow, wherever it stands among the arguments, rules events out, since a following
    // events never ends.
    if (verb == "events") {
        for (const auto& argument : command)
            if (argument == "--follow") return false;
        return true;
    }
    if (verb == "window") return sub == "list" || sub == "get";
    if (verb == "dock") return sub == "show";
    if (verb == "defaults") return sub == "read";
    return false;
}

struct Output {
    std::string text;
    std::string error; // the verb's failure, such as a window that is not there yet
};

// Only a UsageError escapes, after cout is restored, so a misused inner verb ends the wait at
// once. Any other std::exception and any nonzero status are kept in error, so the wait tries
// again.
Output runCaptured(const Verb& verb, const std::vector<std::string>& arguments) {
    std::ostringstream captured;
    // Swapping the stream buffer sends everything the verb writes to std::cout into captured; the
    // previous buffer must be put back before returning or rethrowing.
    auto* previous = std::cout.rdbuf(captured.rdbuf());
    Output output;
    try {
        int status = verb.run(arguments);
        if (status != 0) output.error = "status " + std::to_string(status);
    } catch (const UsageError&) {
        std::cout.rdbuf(previous);
        throw;
    } catch (const std::exception& error) {
        output.error = error.what();
    }
    std::cout.rdbuf(previous);
    output.text = captured.str();
    return output;
}

// The last line that matches, if any.
std::optional<std::string> lastMatch(const std::string& text, const std::regex& pattern) {
    std::optional<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, pattern)) found = line;
    return found;
}

// Repeats a read-back until a line of its output matches (or, with --absent, until none does), so a
// script reads what kivo did rather than the state from before it reacted.
int wait(const std::vector<std::string>& arguments) {
    double timeout = 10;
    bool absent = false;
    std::size_t i = 0;
    // Options are read until the first word that is neither; for "--timeout 2.5 --absent ok show",
    // i stops at 3, the pattern is "ok" and the command is just show.
    for (; i < arguments.size(); ++i) {
        if (arguments[i] == "--absent") {
            absent = true;
        } else if (arguments[i] == "--timeout" && i + 1 < arguments.size()) {
            char* end = nullptr;
            timeout = std::strtod(arguments[i + 1].c_str(), &end);
            // !(timeout > 0) also rejects NaN, which fails every comparison; the upper bound
            // limits a wait to one day.
            if (arguments[i + 1].empty() || *end != '\0' || !(timeout > 0) || timeout > 86400)
                throw UsageError("--timeout must be a number of seconds above 0");
            ++i;
        } else {
            break;
        }
    }
    // Requires a pattern and at least a verb name, which also keeps command[0] valid for findVerb
    // and readsOnly.
    if (i + 2 > arguments.size()) throw UsageError("wait takes [--timeout SECONDS] [--absent] PATTERN VERB ...");
    std::regex pattern;
    try {
        pattern = std::regex(arguments[i]);
    } catch (const std::regex_error& error) {
        throw UsageError("PATTERN is not a regular expression: " + std::string(error.what()));
    }
    std::vector<std::string> command(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    const Verb* verb = findVerb(command[0]);
    if (!verb || !readsOnly(command))
        throw UsageError("wait reads back with show, events (without --follow), window list|get, dock show or "
                         "defaults read");
    std::vector<std::string> verbArguments(command.begin() + 1, command.end());

    // Changes to the machine wake the wait early; the read-back also repeats on its own.
    auto root = platform::machineRoot();
    // If inotify cannot be set up, watch stays negative and the loop falls back to plain sleeps.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) inotify_add_watch(watch, root.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    Output output;
    for (;;) {
        output = runCaptured(*verb, verbArguments);
        auto match = output.error.empty() ? lastMatch(output.text, pattern) : std::nullopt;
        // A failed run never counts. Without --absent a line must match, and with --absent none
        // may, in both cases from a run that succeeded.
        if (output.error.empty() && absent != match.has_value()) {
            if (match) std::cout << *match << "\n";
            if (watch >= 0) close(watch);
            return 0;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{watch, POLLIN, 0};
        // Caps each pause at 100 ms, or whatever time is left, so the read-back repeats even when
        // no file change wakes it.
        int slice = static_cast<int>(std::min<long long>(left.count(), 100));
        if (watch >= 0 && poll(&ready, 1, slice) > 0) {
            char buffer[4096];
            // The descriptor is non-blocking, so this drains every queued event and stops when the
            // queue is empty, leaving poll to wait for new ones.
            while (read(watch, buffer, sizeof buffer) > 0) {
            }
        } else if (watch < 0) {
            usleep(static_cast<useconds_t>(slice) * 1000);
        }
    }
    if (watch >= 0) close(watch);
    std::string what;
    // Rebuilds the inner command as one space-separated string for the failure message.
    for (const auto& part : command) what += (what.empty() ? "" : " ") + part;
    std::cerr << "kivo-sim wait: " << (absent ? "a line of \"" : "no line of \"") << what
              << (absent ? "\" still matches \"" : "\" matched \"") << arguments[i] << "\" after " << timeout << " s";
    if (!output.error.empty()) std::cerr << " (" << output.error << ")";
    std::cerr << "\n";
    return 1;
}

const bool registered = registerVerb(
    {"wait",
     "  wait [--timeout SECONDS] [--absent] PATTERN VERB [ARGUMENTS]\n"
     "                            repeat a read-back (show, events, window get …) until a line of its output\n"
     "                            matches PATTERN (a regular expression) and print the last such line; with\n"
     "                            --absent until none does. Fails (status 1) after SECONDS (default 10)",
     wait});

} // namespace
} // namespace kivo::sim
