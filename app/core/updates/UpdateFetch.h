#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kivo {

// Reads an https: or file: address whole; nothing when it fails or holds more than maxBytes.
using UpdateFetch = std::function<std::optional<std::string>(const std::string& url, std::uint64_t maxBytes)>;

// Qt Network in the calling thread (with a local event loop; needs the QCoreApplication). A redirect may
// not leave https:, and a transfer that stalls for 30 s fails.
std::optional<std::string> fetchWithQtNetwork(const std::string& url, std::uint64_t maxBytes);

} // namespace kivo
