#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::platform {

// An application bundle folder: "<name>.app/Contents/MacOS/<executable>", "Contents/Resources/" and the
// information file "Contents/Info.json" with the keys the application reads.
class Bundle {
  public:
    explicit Bundle(std::filesystem::path path);

    // The bundle of the running executable (found from its path), or the one set for tests.
    static const Bundle& main();
    static void setMainBundlePath(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path resourcesPath() const { return path_ / "Contents" / "Resources"; }
    std::filesystem::path executableFolder() const { return path_ / "Contents" / "MacOS"; }
    // The information file's content; an empty object when it is missing or unreadable.
    const nlohmann::json& info() const { return info_; }
    std::optional<std::string> infoString(const std::string& key) const;
    std::optional<std::string> identifier() const { return infoString("CFBundleIdentifier"); }

  private:
    std::filesystem::path path_;
    nlohmann::json info_;
};

} // namespace kivo::platform
