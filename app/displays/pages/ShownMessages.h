#pragma once

#include <string>

namespace kivo {

// The display controller's message or warning as the panel and the Power page show it. The controller
// keeps the raw text (for the log); an administrator prompt that the user cancelled is said in words
// instead of the prompt's own error. `keepAwakePlusOn` is whether Keep Awake + runs now, which tells a
// cancelled start from a cancelled stop. Every other text is shown as it is.
std::string shownDisplayMessage(const std::string& raw, bool keepAwakePlusOn);

} // namespace kivo
