/*
 * Holds the kivo-sim verb registry and show-section list, registers the reset, show and defaults
 * verbs, and dispatches the command line to the named verb. Other files add their verbs and
 * sections through registerVerb and registerShowSection from static initializers. main looks the
 * first argument up by name and turns the outcome into an exit status: the verb's own status, 2
 * for usage problems and 1 for any other exception.
 */
#include "Sim.h"
#include "platform/commands/DefaultsCommand.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/UserDefaults.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

namespace kivo::sim {
namespace {
// Function-local statics are built on first use, so registrations made from other files' static
// initializers find the containers ready whatever the initialization order.
std::map<std::string, Verb>& verbs() {
    static std::map<std::string, Verb> map;
    return map;
}
std::vector<ShowSection>& sections() {
    static std::vector<ShowSection> list;
    return list;
}

void printUsage(std::ostream& out) {
    out << "Usage: kivo-sim VERB [ARGUMENTS]\n";
    // The map is ordered by name, so usage lines come out in alphabetical verb order.
    for (const auto& [name, verb] : verbs()) out << verb.usage << "\n";
}

void showDefaults(std::ostream& out) {
    auto folder = platform::machineRoot() / "defaults";
    std::vector<std::string> domains;
    std::error_code error;
    // The error_code overload reports a missing or unreadable folder through error instead of
    // throwing, which leaves no domains to list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".json") domains.push_back(entry.path().stem().string());
    std::sort(domains.begin(), domains.end());
    bool any = false;
    for (const auto& domain : domains) {
        auto values = platform::UserDefaults(domain).all();
        // Domains without values are skipped; when none has any, the section prints (none).
        if (values.empty()) continue;
        any = true;
        out << "  " << domain << "\n";
        for (const auto& [key, value] : values) out << "    " << key << " = " << value.describe() << "\n";
    }
    if (!any) out << "  (none)\n";
}

const bool builtIns = [] {
    registerVerb(
        {"reset", "  reset [--empty]           recreate the default (or an empty) machine", [](const auto& arguments) {
             if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0] != "--empty"))
                 throw UsageError("reset takes only --empty");
             // Only --empty can be present by now, so any argument at all asks for an empty
             // machine.
             platform::resetMachine(platform::machineRootPath(), !arguments.empty());
             std::cout << "Machine reset: " << platform::machineRootPath().string() << "\n";
             return 0;
         }});
    registerVerb(
        {"show", "  show                      print a summary of the whole machine", [](const auto& arguments) {
             if (!arguments.empty()) throw UsageError("show takes no arguments");
             std::cout << "Machine: " << platform::machineRoot().string() << "\n";
             // Sorts a copy, leaving the registry untouched; stable_sort keeps sections with equal
             // order in the order they were registered.
             auto list = sections();
             std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
             for (const auto& section : list) {
                 std::cout << "\n" << section.title << "\n";
                 section.print(std::cout);
             }
             return 0;
         }});
    registerVerb({"defaults", "  defaults read|write|delete DOMAIN [KEY [[-TYPE] VALUE]]",
                  [](const auto& arguments) { return platform::runDefaultsCommand(arguments, std::cout, std::cerr); }});
    registerShowSection({1000, "User defaults", showDefaults});
    return true;
}();
} // namespace

bool registerVerb(Verb verb) {
    auto name = verb.name;
    // A later verb with the same name replaces the earlier one.
    verbs()[name] = std::move(verb);
    return true;
}

const Verb* findVerb(const std::string& name) {
    auto it = verbs().find(name);
    return it == verbs().end() ? nullptr : &it->second;
}

bool registerShowSection(ShowSection section) {
    sections().push_back(std::move(section));
    return true;
}

} // namespace kivo::sim

int main(int argc, char** argv) {
    using namespace kivo;
    kivo::platform::endWhenTheMachineGoes();
    // Output to a reader that has gone fails the write (and ends a follow) instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Without arguments the usage goes to standard error with status 2; help or --help prints it
    // to standard output with status 0.
    if (arguments.empty() || arguments[0] == "help" || arguments[0] == "--help") {
        sim::printUsage(arguments.empty() ? std::cerr : std::cout);
        return arguments.empty() ? 2 : 0;
    }
    auto it = sim::verbs().find(arguments[0]);
    if (it == sim::verbs().end()) {
        std::cerr << "kivo-sim: unknown verb \"" << arguments[0] << "\"\n";
        sim::printUsage(std::cerr);
        return 2;
    }
    try {
        // The verb gets only the words after its name.
        return it->second.run(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    } catch (const sim::UsageError& error) {
        std::cerr << "kivo-sim " << arguments[0] << ": " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "kivo-sim: " << error.what() << "\n";
        return 1;
    }
}
