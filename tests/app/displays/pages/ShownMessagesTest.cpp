/*
 * Checks shownDisplayMessage, which turns a controller's raw message and whether Keep Awake + is
 * on into page text. A cancelled password prompt (error -128) becomes a sentence, and any other
 * text, including an empty one, comes back unchanged.
 */
#include "displays/pages/ShownMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(ShownDisplayMessage, ACancelledPromptIsSaidInWordsAndEveryOtherTextAsItIs) {
    const std::string notStarted = "The administrator password was not given, so Keep Awake + did not start.";
    const std::string stillOn = "The administrator password was not given, so Keep Awake + is still on.";
    struct Case {
        std::string raw;
        // Whether Keep Awake + is on; with a cancelled prompt it picks stillOn over notStarted.
        bool on;
        std::string shown;
    };
    // The prompt's position numbers vary from case to case, and any text before them is kept as it
    // is.
    const std::vector<Case> cases = {
        {"Keep Awake +: 0:447: execution error: User canceled. (-128)", false, notStarted},
        {"Keep Awake +: 0:0: execution error: User canceled. (-128)", true, stillOn},
        // A lasting warning after the profiles' own.
        {"Display settings are read-only. Keep Awake +: 0:12: execution error: User canceled. (-128)", true,
         "Display settings are read-only. " + stillOn},
        {"Keep Awake +: sudo: a password is required", false, "Keep Awake +: sudo: a password is required"},
        {"Keep Awake +: the sleep guardian stopped unexpectedly.", false,
         "Keep Awake +: the sleep guardian stopped unexpectedly."},
        {"Keep Awake stopped (code 9). Retrying…", false, "Keep Awake stopped (code 9). Retrying…"},
        {"", false, ""},
    };
    // Each failure names its raw text, since several cases differ only in a few characters.
    for (const auto& c : cases) EXPECT_EQ(shownDisplayMessage(c.raw, c.on), c.shown) << c.raw;
}

} // namespace
} // namespace kivo
