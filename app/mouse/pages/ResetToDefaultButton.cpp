/*
 * Implements the reset button. It stores its default, runs the given action on each click, and
 * lets showValue decide visibility and enablement, while its size policy keeps its slot when
 * hidden.
 */
#include "mouse/pages/ResetToDefaultButton.h"

#include "core/widgets/DisabledReason.h"
#include "core/widgets/Symbols.h"

#include <cmath>

namespace kivo {

ResetToDefaultButton::ResetToDefaultButton(const QString& title, double defaultValue, std::function<void()> action,
                                           QWidget* parent)
    : QToolButton(parent), defaultValue_(defaultValue) {
    setAutoRaise(true);
    setIcon(symbolIcon("arrow.counterclockwise"));
    setToolTip("Reset to default");
    setTitle(title);
    auto policy = sizePolicy();
    // Keeping its size when hidden stops the row's other widgets from moving as the button appears
    // and disappears.
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    connect(this, &QToolButton::clicked, this, [action = std::move(action)] {
        // An empty action makes the click do nothing.
        if (action) action();
    });
    // Starts at the default, so it begins hidden.
    showValue(defaultValue);
}

void ResetToDefaultButton::showValue(double value, bool allowed, const QString& whyNotAllowed) {
    atDefault_ = std::abs(value - defaultValue_) < tolerance;
    setVisible(!atDefault_);
    // Hidden at the default; shown but not allowed, it says why.
    setEnabledSayingWhy(this, allowed && !atDefault_, whyNotAllowed);
}

void ResetToDefaultButton::setTitle(const QString& title) { setAccessibleName("Reset " + title); }

} // namespace kivo
