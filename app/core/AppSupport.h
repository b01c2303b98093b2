#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo {

// "kivo-next" for the bundle identifier "com.kivokit.app.next", "kivo" for any other or none.
std::string appSupportFolderName();

// The application's private folder inside the user's Application Support folder of the machine,
// created on demand with permissions 0700 (an existing one is tightened to 0700). Failures to create or
// tighten it are ignored: a writer that cannot write there reports its own error.
std::filesystem::path appSupportDirectory();

// A modal open panel on the main thread for files only, limited to the types of the given file-name
// extensions (an extension of no known type is skipped). The chosen files, or none when cancelled.
std::vector<std::filesystem::path> chooseFiles(const std::vector<std::string>& extensions, bool multiple);

// The name filter the open panel uses for the extensions: empty when none of them has a known type.
std::string fileTypeFilter(const std::vector<std::string>& extensions);

} // namespace kivo
