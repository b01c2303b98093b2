/*
 * Cuts a byte stream into lines: each feed joins the first piece ended by a line feed to the tail
 * kept in partial_ from earlier calls, then keeps the new unended tail, and finish hands on what
 * remains.
 */
#include "core/process/LineSplitter.h"

#include <algorithm>
#include <utility>

namespace kivo {

// A length of 0 becomes 1, because with 0 the split loop below would never shorten partial_.
LineSplitter::LineSplitter(std::size_t maxLineLength, Overlong overlong)
    : maxLineLength_(std::max<std::size_t>(maxLineLength, 1)), overlong_(overlong) {}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    feed(bytes, lines);
    return lines;
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
    for (;;) {
        auto end = bytes.find('\n');
        if (end == std::string_view::npos) break;
        auto line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        // This line feed ends a line already being dropped, so the piece before it is dropped too.
        if (std::exchange(discarding_, false)) continue;
        if (overlong_ == Overlong::drop && partial_.size() + line.size() > maxLineLength_) {
            partial_.clear();
            continue;
        }
        if (partial_.empty()) {
            lines.emplace_back(line);
        } else {
            partial_.append(line);
            lines.push_back(std::exchange(partial_, {}));
        }
    }
    if (discarding_ || bytes.empty()) return;
    partial_.append(bytes);
    if (overlong_ == Overlong::drop) {
        if (partial_.size() > maxLineLength_) {
            partial_.clear();
            discarding_ = true;
        }
        return;
    }
    // With maxLineLength 4 and partial_ "abcdefghij", this hands on "abcd" and "efgh" and keeps
    // "ij".
    while (partial_.size() >= maxLineLength_) {
        lines.push_back(partial_.substr(0, maxLineLength_));
        partial_.erase(0, maxLineLength_);
    }
}

std::optional<std::string> LineSplitter::finish() {
    bool dropped = std::exchange(discarding_, false);
    if (dropped || partial_.empty()) return std::nullopt;
    return std::exchange(partial_, {});
}

} // namespace kivo
