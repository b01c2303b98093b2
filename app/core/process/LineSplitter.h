#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// Splits a child's output into lines at line feeds, working on bytes: a character whose bytes arrive in
// two reads is whole in its line, because nothing is decoded before the line is complete. What is not
// yet ended by a line feed is kept, up to maxLineLength bytes.
class LineSplitter {
  public:
    // What happens to a line longer than maxLineLength.
    enum class Overlong {
        split, // the part not yet ended is handed on in pieces of maxLineLength bytes
        drop,  // dropped whole, up to and including its line feed
    };

    explicit LineSplitter(std::size_t maxLineLength = 1 << 20, Overlong overlong = Overlong::split);

    // The lines that the bytes complete, without their line feeds, in order.
    std::vector<std::string> feed(std::string_view bytes);
    // Appends those lines to `lines` instead; for a caller that reuses one list.
    void feed(std::string_view bytes, std::vector<std::string>& lines);
    // The last line when the output ended without a line feed.
    std::optional<std::string> finish();

    // Bytes kept of the line not yet ended.
    std::size_t pending() const { return partial_.size(); }

  private:
    std::size_t maxLineLength_;
    Overlong overlong_;
    std::string partial_;
    // Dropping the rest of an overlong line until its line feed.
    bool discarding_ = false;
};

} // namespace kivo
