#include "displays/pages/ShownMessages.h"

#include <regex>

namespace kivo {

std::string shownDisplayMessage(const std::string& raw, bool keepAwakePlusOn) {
    // The prompt's error ends in the code of a cancelled prompt; a warning may carry other parts around it.
    static const std::regex cancelled(R"(Keep Awake \+: [^()]*\(-128\))");
    if (!std::regex_search(raw, cancelled)) return raw;
    return std::regex_replace(raw, cancelled,
                              keepAwakePlusOn
                                  ? "The administrator password was not given, so Keep Awake + is still on."
                                  : "The administrator password was not given, so Keep Awake + did not start.");
}

} // namespace kivo
