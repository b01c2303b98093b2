#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kivo::fakecommands {

// A fake system command: gets its arguments (without the program name) and returns the exit status.
using Command = std::function<int(const std::vector<std::string>& arguments)>;

// Each command registers itself from its own source file:
//   static const bool registered = kivo::fakecommands::registerCommand("pmset", run);
bool registerCommand(const std::string& name, Command command);

} // namespace kivo::fakecommands
