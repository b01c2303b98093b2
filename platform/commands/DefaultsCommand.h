#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kivo::platform {

// "read DOMAIN [KEY]", "write DOMAIN KEY [-bool|-int|-float|-double|-string|-data|-json] VALUE",
// "delete DOMAIN [KEY]": the user-defaults command line shared by kivo-sim and the fake
// "/usr/bin/defaults". Returns the exit status.
int runDefaultsCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace kivo::platform
