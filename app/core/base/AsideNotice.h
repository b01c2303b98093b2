#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kivo {

// What a store says after it kept a file aside (a damaged one, or one another program changed), or of what it
// could not save at the last quit: said until the user has seen it (userActed, at their next action in one of
// kivo's windows) or that file is gone, which look() finds. Every notice alive is reached by that one act,
// whichever store owns it. Main thread only.
class AsideNotice {
  public:
    // `seenByUser` runs when the user's act took away what this said.
    explicit AsideNotice(std::function<void()> seenByUser = {});
    ~AsideNotice();
    AsideNotice(const AsideNotice&) = delete;
    AsideNotice& operator=(const AsideNotice&) = delete;

    // Each returns true when the text changed.
    bool set(std::string text, std::filesystem::path aside);
    bool seen() { return set("", {}); }
    bool look();

    const std::string& text() const { return text_; }

    // The user acted in one of kivo's windows: every notice alive has been seen.
    static void userActed();

  private:
    std::function<void()> seenByUser_;
    std::string text_;
    std::filesystem::path aside_;
};

} // namespace kivo
