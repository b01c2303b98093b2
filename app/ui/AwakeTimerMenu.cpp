#include "ui/AwakeTimerMenu.h"

#include "core/widgets/Symbols.h"

#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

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

// Drawn as the style draws it, without the menu arrow: the label alone says it opens a menu. (A style
// sheet would hide the arrow too, but then the button keeps the colours it had when the sheet was set
// and no longer follows the appearance.)
void AwakeTimerMenu::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.features &= ~QStyleOptionToolButton::HasMenu;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

void AwakeTimerMenu::choose(AwakeDuration duration) {
    if (onChoose_) onChoose_(duration);
}

} // namespace kivo
