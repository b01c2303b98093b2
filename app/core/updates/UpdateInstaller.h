#pragma once

#include "core/updates/UpdateFeed.h"

#include <filesystem>
#include <string_view>

namespace kivo {

// Unpacks an archive into an empty folder, refusing entries with "..", absolute paths or a path through a
// symbolic link. Throws UpdateError(badArchive).
void extractUpdateArchive(std::string_view archive, const std::filesystem::path& into);

// An unpacked update in a staging folder beside the bundle it replaces (the same file system, so the swap
// is one rename). The staging folder, with whatever it holds, goes with the object.
class StagedUpdate {
  public:
    // Unpacks the verified archive and checks that it holds one "<name>.app" folder with the item's
    // identifier and version, newer than the installed one. Throws UpdateError; nothing is left behind then.
    // Staging folders that earlier installs left beside the target are removed first.
    StagedUpdate(std::string_view archive, const UpdateItem& item, const InstalledApplication& installed,
                 const std::filesystem::path& target);
    ~StagedUpdate();
    StagedUpdate(const StagedUpdate&) = delete;
    StagedUpdate& operator=(const StagedUpdate&) = delete;

    const std::filesystem::path& bundle() const { return bundle_; }

    // Puts the new bundle in the target's place in one step; the old one stays in the staging folder until
    // the object goes. Throws UpdateError(installFailed) with the target unchanged. The machine's rename
    // faults for the target apply to the swap.
    void install();

  private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    std::filesystem::path bundle_;
};

} // namespace kivo
