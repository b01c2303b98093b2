#pragma once

#include <filesystem>
#include <string>

namespace kivo {

// "kivo-next" for the bundle identifier "com.kivokit.app.next", "kivo" for any other or none.
std::string appSupportFolderName();

// The application's private folder inside the user's Application Support folder of the machine,
// created on demand with permissions 0700 (an existing one is tightened to 0700). Failures to create or
// tighten it are ignored: a writer that cannot write there reports its own error.
std::filesystem::path appSupportDirectory();

} // namespace kivo
