#include "ui/AwakeTimerMenu.h"

#include "core/widgets/Symbols.h"

#include <QMenu>

namespace kivo {

std::string awakeDurationShortText(AwakeDuration duration) {
    switch (duration) {
    case AwakeDuration::untilTurnedOff: return "\u221E";
    case AwakeDuration::fifteenMinutes: return "15m";
    case AwakeDuration::thirtyMinutes: return "30m";
    case AwakeDuration::oneHour: return "1h";
    case AwakeDuration::twoHours: return "2h";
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
    for (auto duration : allAwakeDurations) {
        auto* item = menu->addAction(QString::fromUtf8(kivo::title(duration)));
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
    auto label = title_ + " timer: " + QString::fromUtf8(kivo::title(duration));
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
