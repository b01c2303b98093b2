/*
 * Checks LineSplitter, which turns byte pieces into lines. It verifies that lines do not depend on
 * where the input is cut, that in drop mode a line over the limit is dropped whole, and that the
 * bytes held back never pass the limit. splitAt feeds the pieces, then calls finish to collect an
 * unended last line.
 */
#include "core/process/LineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

using Lines = std::vector<std::string>;

// Feeds the text in pieces cut at the given offsets and collects every line, the last one included.
Lines splitAt(LineSplitter& splitter, const std::string& text, const std::vector<std::size_t>& cuts) {
    // cuts must be ascending and no greater than the text size; otherwise cut - from would wrap
    // around.
    Lines lines;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        splitter.feed(std::string_view(text).substr(from, cut - from), lines);
        from = cut;
    }
    splitter.feed(std::string_view(text).substr(from), lines);
    if (auto last = splitter.finish()) lines.push_back(*last);
    return lines;
}

TEST(LineSplitter, LinesAreTheSameWhereverTheReadsAreCut) {
    // "é" and "€" are two and three bytes: some cuts fall inside them.
    const std::string text = "{\"name\":\"Clavier é\"}\n\n€ one\nlast";
    const Lines expected = {"{\"name\":\"Clavier é\"}", "", "€ one", "last"};
    // Every pair a ≤ b is tried, including empty pieces where a equals b or a cut lies at either
    // end. The 64-byte limit exceeds every line, so nothing is dropped.
    for (std::size_t a = 0; a <= text.size(); ++a) {
        for (std::size_t b = a; b <= text.size(); ++b) {
            LineSplitter splitter(64, LineSplitter::Overlong::drop);
            EXPECT_EQ(splitAt(splitter, text, {a, b}), expected) << "cut at " << a << " and " << b;
        }
    }
    // A default-constructed splitter, fed one byte per call.
    LineSplitter bytewise;
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(splitAt(bytewise, text, everyByte), expected);
}

TEST(LineSplitter, DropsALineLongerThanTheLimitWholeAndKeepsTheNext) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::size_t> cuts;
        Lines expected;
    };
    const std::string limit(8, 'x');
    // With a limit of 8, eight x's stay while nine are dropped. A cut in the middle of a long line
    // drops the part after the cut as well, and finish gives nothing for an overlong unended line.
    for (const Case& c : std::vector<Case>{
             {"a line of exactly the limit stays", limit + "\nok\n", {3}, {limit, "ok"}},
             {"one byte more in one read", limit + "y\nok\n", {}, {"ok"}},
             {"one byte more over several reads", limit + "y\nok\n", {4, 8, 9}, {"ok"}},
             {"the rest of a long line after the cut is dropped too", "0123456789abcdef{}\nok\n", {10}, {"ok"}},
             {"an unended long line gives no last line", "ok\n0123456789", {5}, {"ok"}},
         }) {
        LineSplitter splitter(8, LineSplitter::Overlong::drop);
        EXPECT_EQ(splitAt(splitter, c.text, c.cuts), c.expected) << c.name;
        // pending stays within the limit even while an overlong line is being skipped.
        EXPECT_LE(splitter.pending(), 8u) << c.name;
    }
}

TEST(LineSplitter, KeptBytesNeverPassTheLimitWhileALineNeverEnds) {
    LineSplitter dropping(16, LineSplitter::Overlong::drop);
    LineSplitter splitting(16);
    Lines pieces;
    for (int i = 0; i < 100; ++i) {
        // This feed overload returns the lines directly; no newline ever arrives, so each call
        // returns none.
        EXPECT_TRUE(dropping.feed("abcdefg").empty());
        EXPECT_LE(dropping.pending(), 16u);
        splitting.feed("abcdefg", pieces);
        EXPECT_LT(splitting.pending(), 16u);
    }
    // Splitting hands the line on in pieces of the limit.
    ASSERT_EQ(pieces.size(), 700u / 16);
    // 100 feeds of 7 bytes make 700 bytes. Split mode hands on 43 pieces of 16 (688 bytes) and
    // holds 12, which is why pending stays under 16. The first piece spans two whole feeds and two
    // bytes of the third.
    EXPECT_EQ(pieces[0], "abcdefgabcdefgab");
    // The newline ends the dropped line, and only "next" comes back.
    EXPECT_EQ(dropping.feed("\nnext\n"), Lines{"next"});
}

} // namespace
} // namespace kivo
