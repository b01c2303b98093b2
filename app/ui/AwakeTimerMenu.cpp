#include "ui/AwakeTimerMenu.h"

#include "core/widgets/Symbols.h"

#include <QMenu>

namespace kivo {

const std::vector<AwakeDuration>& allAwakeDurations() {
    static const std::vector<AwakeDuration> all = {AwakeDuration::untilTurnedOff, AwakeDuration::minutes15,
                                                   AwakeDuration::minutes30, AwakeDuration::minutes60,
                                                   AwakeDuration::minutes120};
    return all;
}

std::string awakeDurationTitle(AwakeDuration duration) {
    switch (duration) {
    case AwakeDuration::untilTurnedOff: return "Until turned off";
    case AwakeDuration::minutes15: return "15 minutes";
    case AwakeDuration::minutes30: return "30 minutes";
    case AwakeDuration::minutes60: return "1 hour";
    case AwakeDuration::minutes120: return "2 hours";
    }
    return "Until turned off";
}

std::string awakeDurationShortText(AwakeDuration duration) {
    switch (duration) {
    case AwakeDuration::untilTurnedOff: return "\u221E";
    case AwakeDuration::minutes15: return "15m";
    case AwakeDuration::minutes30: return "30m";
    case AwakeDuration::minutes60: return "1h";
    case AwakeDuration::minutes120: return "2h";
    }
    return "\u221E";
}

AwakeTimerMenu::AwakeTimerMenu(QString title, std::function<void(AwakeDuration)> onChoose, QWidget* parent)
    : QToolButton(parent), title_(std::move(title)), onChoose_(std::move(onChoose)) {
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIcon(symbolIcon("timer"));
    setIconSize(QSize(11, 11));
    setMinimumWidth(52);
    auto caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    setFont(caption);
    setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
    auto* menu = new QMenu(this);
    for (auto duration : allAwakeDurations()) {
        auto* item = menu->addAction(QString::fromStdString(awakeDurationTitle(duration)));
        item->setData(static_cast<qlonglong>(duration));
        connect(item, &QAction::triggered, this, [this, duration] { choose(duration); });
    }
    setMenu(menu);
    setCurrent(AwakeDuration::untilTurnedOff);
}

void AwakeTimerMenu::setCurrent(AwakeDuration duration) {
    if (shown_ && duration == current_) return;
    shown_ = true;
    current_ = duration;
    setText(QString::fromStdString(awakeDurationShortText(duration)));
    auto label = title_ + " timer: " + QString::fromStdString(awakeDurationTitle(duration));
    setToolTip(label);
    setAccessibleName(label);
    for (auto* item : menu()->actions())
        item->setIcon(item->data().toLongLong() == static_cast<qlonglong>(duration) ? symbolIcon("checkmark")
                                                                                    : QIcon());
}

void AwakeTimerMenu::choose(AwakeDuration duration) {
    if (onChoose_) onChoose_(duration);
}

} // namespace kivo
