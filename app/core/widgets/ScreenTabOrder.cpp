#include "core/widgets/ScreenTabOrder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>

#include <algorithm>

namespace kivo {

namespace {

bool isStop(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy(); }

// The shown children of `parent` as they read: rows from the top, each row from the leading edge. A child
// joins a row when it starts above the middle of the row's first child.
std::vector<QWidget*> childrenOnScreen(QWidget* parent) {
    std::vector<QWidget*> children;
    for (auto* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow() && !child->isHidden()) children.push_back(child);
    }
    std::stable_sort(children.begin(), children.end(),
                     [](QWidget* a, QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    const bool rightToLeft = parent->layoutDirection() == Qt::RightToLeft;
    auto rowStart = children.begin();
    while (rowStart != children.end()) {
        const int middle = (*rowStart)->geometry().center().y();
        // The first child is in its row whatever its height: one with none yet lies below its own middle.
        auto rowEnd = std::find_if(std::next(rowStart), children.end(),
                                   [middle](QWidget* child) { return child->geometry().top() > middle; });
        std::stable_sort(rowStart, rowEnd, [rightToLeft](QWidget* a, QWidget* b) {
            return rightToLeft ? a->geometry().right() > b->geometry().right()
                               : a->geometry().left() < b->geometry().left();
        });
        rowStart = rowEnd;
    }
    return children;
}

void collectStops(QWidget* parent, std::vector<QWidget*>& stops) {
    for (auto* child : childrenOnScreen(parent)) {
        if (isStop(child))
            stops.push_back(child);
        else
            collectStops(child, stops);
    }
}

bool isKeyboardStep(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // As QWidget takes them: Ctrl+Tab and Alt+Tab belong to other uses.
    return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

} // namespace

std::vector<QWidget*> tabStopsOnScreen(QWidget* root) {
    std::vector<QWidget*> stops;
    collectStops(root, stops);
    return stops;
}

ScreenTabOrder::ScreenTabOrder(QWidget* root) : QObject(root), root_(root) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
    focusChanged(QApplication::focusWidget());
}

void ScreenTabOrder::apply() {
    // A page made again a moment ago (a theme switch, a card that came) may not have its geometry yet: its
    // pending layouts run first, or its new controls would be ordered where they were made, not where
    // they stand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto stops = tabStopsOnScreen(root_);
    for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void ScreenTabOrder::focusChanged(QWidget* now) {
    if (tabbing_ && now && root_->isAncestorOf(now))
        // A page's scroll area brings what Tab reaches inside it into view, but not a stop reached from
        // outside the page.
        for (auto* parent = now->parentWidget(); parent && parent != root_->parentWidget();
             parent = parent->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(parent)) area->ensureWidgetVisible(now);
    if (watched_ == now) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = nullptr;
    // Tab from anywhere in the window may come into root.
    if (now && now->window() == root_->window()) {
        watched_ = now;
        now->installEventFilter(this);
    }
}

bool ScreenTabOrder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && isKeyboardStep(event) && root_->isVisible()) {
        apply();
        // The focus moves while the key is handled, after this returns; the flag is down again on the next
        // turn of the event loop.
        tabbing_ = true;
        QMetaObject::invokeMethod(
            this, [this] { tabbing_ = false; }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void followScreenTabOrder(QWidget* root) { new ScreenTabOrder(root); }

} // namespace kivo
