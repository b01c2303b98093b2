#include "core/base/AsideNotice.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace kivo {

namespace {
// Every notice alive, in the order made.
std::vector<AsideNotice*>& alive() {
    static std::vector<AsideNotice*> notices;
    return notices;
}
} // namespace

AsideNotice::AsideNotice(std::function<void()> seenByUser) : seenByUser_(std::move(seenByUser)) {
    alive().push_back(this);
}

AsideNotice::~AsideNotice() { std::erase(alive(), this); }

void AsideNotice::userActed() {
    // An owner told may make or end notices of its own: each is looked up again before it is reached.
    const auto notices = alive();
    for (auto* notice : notices)
        if (std::find(alive().begin(), alive().end(), notice) != alive().end() && notice->seen() && notice->seenByUser_)
            notice->seenByUser_();
}

bool AsideNotice::set(std::string text, std::filesystem::path aside) {
    aside_ = std::move(aside);
    if (text_ == text) return false;
    text_ = std::move(text);
    return true;
}

bool AsideNotice::look() {
    if (aside_.empty()) return false;
    std::error_code error;
    // Only a file known to be gone takes the notice away, not one that cannot be looked at.
    if (std::filesystem::symlink_status(aside_, error).type() != std::filesystem::file_type::not_found) return false;
    return seen();
}

} // namespace kivo
