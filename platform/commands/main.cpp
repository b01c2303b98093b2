#include "Commands.h"

#include "platform/commands/DefaultsCommand.h"
#include "platform/core/Machine.h"

#include <filesystem>
#include <iostream>
#include <map>

namespace kivo::fakecommands {
namespace {
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> map;
    return map;
}

const bool defaultsRegistered = registerCommand("defaults", [](const std::vector<std::string>& arguments) {
    return platform::runDefaultsCommand(arguments, std::cout, std::cerr);
});
} // namespace

bool registerCommand(const std::string& name, Command command) {
    commands()[name] = std::move(command);
    return true;
}

} // namespace kivo::fakecommands

// Started through a machine's command path ("<root>/fs/usr/bin/pmset" links here), it acts as the
// command of that name on the simulated machine. Started as itself, the first argument names it.
int main(int argc, char** argv) {
    using namespace kivo::fakecommands;
    kivo::platform::endWhenTheMachineGoes();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string name = std::filesystem::path(argv[0]).filename().string();
    if (name == "kivo-platform-commands") {
        if (arguments.empty()) {
            std::cerr << "Usage: kivo-platform-commands COMMAND [ARGUMENTS]\n";
            return 2;
        }
        name = arguments.front();
        arguments.erase(arguments.begin());
    }
    auto it = commands().find(name);
    if (it == commands().end()) {
        std::cerr << name << ": command not found\n";
        return 127;
    }
    try {
        return it->second(arguments);
    } catch (const std::exception& error) {
        std::cerr << name << ": " << error.what() << "\n";
        return 1;
    }
}
