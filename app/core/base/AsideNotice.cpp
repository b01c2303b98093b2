#include "core/base/AsideNotice.h"

#include <system_error>

namespace kivo {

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
