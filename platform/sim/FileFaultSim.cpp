/*
 * Implements the file-fault verb, which records, removes and lists faults that make matching file
 * operations fail with a chosen error number, and adds a show section that lists the same faults.
 * Every action first resolves the machine root and hands it to the platform fault store. set
 * builds a FileFault from a pattern, an operation, an error and an optional count; clear narrows
 * the removal by an optional pattern and operation; list prints each stored fault. describe turns
 * one fault into the single line that set, list and the show section all print.
 */
#include "Sim.h"

#include "common/Text.h"
#include "platform/control/FileFaults.h"
#include "platform/core/Machine.h"

#include <iostream>

namespace kivo::sim {
namespace {
using platform::FileFault;

// Maps an operation word through platform::fileOperationNamed; any other word becomes a usage
// error naming the four accepted operations.
FileOperation operationArgument(const std::string& text) {
    if (auto operation = platform::fileOperationNamed(text)) return *operation;
    throw UsageError("expected read, write, rename or permissions, not \"" + text + "\"");
}

std::string describe(const FileFault& fault) {
    std::string text = fault.pattern + " " + platform::fileOperationName(fault.operation) + " " +
                       platform::errorNumberName(fault.error);
    // A fault with no remaining count lasts until cleared; otherwise the count is shown as
    // singular or plural, so remaining 1 gives "... 1 more time" and 3 gives "... 3 more times".
    if (!fault.remaining) return text + " until cleared";
    return text + " " + std::to_string(*fault.remaining) + (*fault.remaining == 1 ? " more time" : " more times");
}

int fileFault(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("expected set, clear or list");
    const auto& action = arguments[0];
    auto root = platform::machineRoot();
    if (action == "set") {
        // Four arguments are set PATH OPERATION ERRNO; a fifth adds the count N.
        if (arguments.size() != 4 && arguments.size() != 5) throw UsageError("set takes PATH OPERATION ERRNO [N]");
        FileFault fault;
        fault.pattern = arguments[1];
        if (fault.pattern.empty()) throw UsageError("PATH must not be empty");
        fault.operation = operationArgument(arguments[2]);
        auto error = platform::errorNumberNamed(arguments[3]);
        if (!error)
            throw UsageError("ERRNO must be a name such as EACCES or a positive number, not \"" + arguments[3] + "\"");
        fault.error = *error;
        // Without N, remaining stays unset and the fault lasts until cleared. N must parse as a
        // 32-bit integer of at least 1, so 0 or -2 is refused.
        if (arguments.size() == 5) {
            auto count = parseInt32(arguments[4]);
            if (!count || *count < 1) throw UsageError("N must be a whole number, 1 or more");
            fault.remaining = *count;
        }
        platform::setFileFault(root, fault);
        std::cout << "File fault: " << describe(fault) << "\n";
        return 0;
    }
    if (action == "clear") {
        if (arguments.size() > 3) throw UsageError("clear takes [PATH [OPERATION]]");
        std::optional<std::string> pattern;
        std::optional<FileOperation> operation;
        // A left-out PATH or OPERATION leaves that filter unset, so clear with no arguments passes
        // both filters empty and reports however many faults the store removed.
        if (arguments.size() >= 2) pattern = arguments[1];
        if (arguments.size() == 3) operation = operationArgument(arguments[2]);
        int removed = platform::clearFileFaults(root, pattern, operation);
        std::cout << "Cleared " << removed << (removed == 1 ? " file fault" : " file faults") << "\n";
        return 0;
    }
    if (action == "list") {
        if (arguments.size() != 1) throw UsageError("list takes no arguments");
        for (const auto& fault : platform::fileFaults(root)) std::cout << describe(fault) << "\n";
        return 0;
    }
    throw UsageError("unknown action \"" + action + "\"");
}

void showFileFaults(std::ostream& out) {
    auto faults = platform::fileFaults(platform::machineRoot());
    if (faults.empty()) out << "  (none)\n";
    for (const auto& fault : faults) out << "  " << describe(fault) << "\n";
}

// Runs during static initialisation and registers both the verb and the show section; the constant
// exists only so that the call runs.
const bool registered = [] {
    registerVerb({"file-fault",
                  "  file-fault set PATH read|write|rename|permissions ERRNO [N] | clear [PATH [OPERATION]] | list\n"
                  "                            make a user file's read, write, rename or permission change fail\n"
                  "                            with ERRNO, N times\n"
                  "                            (or until cleared); PATH is a file name, a path inside Application\n"
                  "                            Support or a platform path, each a glob pattern; kivo's settings\n"
                  "                            file is \"com.kivokit.app.json\" in ~/Library/Preferences",
                  fileFault});
    registerShowSection({95, "File faults", showFileFaults});
    return true;
}();
} // namespace
} // namespace kivo::sim
