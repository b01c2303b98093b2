#pragma once

#include <filesystem>
#include <string>

namespace kivo {

// What a store says after it kept a file aside (a damaged one, or one another program changed): said until
// the user has seen it (seen(), at their next action) or that file is gone, which look() finds. Main thread
// only.
class AsideNotice {
  public:
    // Each returns true when the text changed.
    bool set(std::string text, std::filesystem::path aside);
    bool seen() { return set("", {}); }
    bool look();

    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::filesystem::path aside_;
};

} // namespace kivo
