#pragma once

#include <filesystem>
#include <string>

namespace kivo {

// The folder of the application's domain (platform::applicationDomainName), so each build has its own:
// "kivo" for the main build's ("com.kivokit.app", also when the bundle names none), "kivo-next" for
// "com.kivokit.app.next", "kivo.<domain>" for any other.
std::string appSupportFolderName();

// The application's private folder inside the user's Application Support folder of the machine,
// created on demand with permissions 0700 (an existing folder is tightened to 0700; a file or a link in
// its place is left as it is). Failures to create or tighten it are ignored: a writer that cannot write
// there reports its own error.
// When the machine cannot say whose home this is, the location is still given:
// unreachableAppSupportDirectory, beneath a file that is no folder, where nothing can be read, made or
// written, so each store there says its file cannot be read.
std::filesystem::path appSupportDirectory();

// A file of the application's folder, worked out once for the machine and the main bundle the process
// runs with (a test gives each its own of both); the reference stays valid for the run. The folder is made
// and tightened (see appSupportDirectory) at each call.
const std::filesystem::path& appSupportFile(const std::string& name);

inline const std::filesystem::path unreachableAppSupportDirectory = "/dev/null/kivo";

} // namespace kivo
