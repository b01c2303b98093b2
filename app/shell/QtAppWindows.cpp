#include "shell/QtAppWindows.h"
#include "core/input/ModifierFlags.h"
#include "core/widgets/PlatformKeys.h"
#include "platform/core/Machine.h"
#include "platform/services/Accessibility.h"
#include "platform/services/ScreenLayout.h"
#include "platform/services/Workspace.h"
#include "shell/QuitRules.h"
#include "shell/WindowOrder.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace kivo {

namespace {
// A sheet: a window-modal dialog shown on a window of the application, which it blocks.
bool isAttachedSheet(const QWidget* widget) {
    auto* dialog = qobject_cast<const QDialog*>(widget);
    return dialog && dialog->isWindow() && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal &&
           dialog->parentWidget();
}

// Where a sheet sits on its window: from the top centre of the window's frame to that of the sheet's, the
// horizontal part doubled so an odd width loses nothing.
constexpr const char* sheetPlaceProperty = "kivoSheetPlace";
QPoint sheetPlace(const QWidget* sheet) {
    auto frame = sheet->frameGeometry(), window = sheet->parentWidget()->window()->frameGeometry();
    return {2 * frame.x() + frame.width() - 2 * window.x() - window.width(), frame.y() - window.y()};
}

// The frame a window in full screen had before, which it takes again when it leaves full screen.
constexpr const char* frameBeforeFullScreenProperty = "kivoFrameBeforeFullScreen";
bool inFullScreen(const QWidget* widget) { return widget->property(frameBeforeFullScreenProperty).isValid(); }

// Puts the window's frame (the frame around it, as the machine's list holds it) at the given rectangle.
void setFrame(QWidget* widget, const QRect& frame) {
    auto current = widget->frameGeometry();
    widget->move(frame.topLeft());
    widget->resize(frame.width() - (current.width() - widget->width()),
                   frame.height() - (current.height() - widget->height()));
}
} // namespace

QtAppWindows::QtAppWindows() { QCoreApplication::instance()->installEventFilter(this); }

AppWindow QtAppWindows::describe(const QWidget* widget) {
    AppWindow window;
    window.id = reinterpret_cast<std::uintptr_t>(widget);
    window.identifier = widget->objectName().toStdString();
    auto flags = widget->windowFlags();
    auto type = flags & Qt::WindowType_Mask;
    window.panel = type == Qt::Popup || type == Qt::Tool || type == Qt::ToolTip || type == Qt::SplashScreen ||
                   type == Qt::Sheet || type == Qt::Drawer;
    window.titled = !(flags & Qt::FramelessWindowHint);
    window.dialog = type == Qt::Dialog || type == Qt::Sheet || widget->parentWidget() != nullptr;
    if (auto* parent = widget->parentWidget()) window.parent = reinterpret_cast<std::uintptr_t>(parent->window());
    window.level = (flags & Qt::WindowStaysOnTopHint) ? 3 : 0;
    window.miniaturized = widget->isMinimized();
    window.visible = widget->isVisible() && !window.miniaturized;
    return window;
}

std::vector<AppWindow> QtAppWindows::windows() const {
    std::vector<AppWindow> result;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isWindow() && !widget->property("kivoIgnoredWindow").toBool()) {
            result.push_back(describe(widget));
            result.back().number = numberOf(widget);
        }
    return result;
}

std::set<std::uint32_t> QtAppWindows::ordinaryWindowNumbers() const {
    std::set<std::uint32_t> numbers;
    for (const auto& window : windows())
        if (window.isOrdinary() && window.visible && window.number) numbers.insert(window.number);
    return numbers;
}

std::optional<std::uint32_t> QtAppWindows::keyWindowNumber() const {
    auto* active = QApplication::activePopupWidget();
    if (!active) active = QApplication::activeWindow();
    if (!active) return std::nullopt;
    if (auto number = numberOf(active)) return number;
    return std::nullopt;
}

std::uint32_t QtAppWindows::numberOf(const QWidget* widget) const {
    auto it = listed_.find(widget);
    return it == listed_.end() ? 0 : it->second.number;
}

void QtAppWindows::listWindow(QWidget* widget, bool front) {
    auto described = describe(widget);
    if (described.panel || widget->property("kivoIgnoredWindow").toBool()) return;
    auto frame = widget->frameGeometry();
    // Minimized, it stays visible to Qt and reads as minimized to the machine, as every other window does.
    platform::OwnWindow entry{widget->windowTitle().toStdString(),
                              described.level,
                              widget->isVisible(),
                              static_cast<double>(frame.x()),
                              static_cast<double>(frame.y()),
                              static_cast<double>(frame.width()),
                              static_cast<double>(frame.height()),
                              described.miniaturized,
                              inFullScreen(widget)};
    try {
        auto it = listed_.find(widget);
        if (it == listed_.end()) {
            if (!entry.onScreen) return;
            listed_[widget] = {platform::workspace::addOwnWindow(entry), entry};
            connect(widget, &QObject::destroyed, this, [this](QObject* gone) { forgetWindow(gone); });
            return;
        }
        // In front first: a window coming back on screen shows in its new place, never for a moment in its old.
        if (front) platform::workspace::orderOwnWindowFront(it->second.number);
        if (!(it->second.entry == entry)) {
            platform::workspace::updateOwnWindow(it->second.number, entry);
            it->second.entry = entry;
        }
    } catch (const platform::MachineError&) {
        // A machine that cannot be written keeps the list as it was; the window itself is unaffected.
    }
}

void QtAppWindows::listLater(QWidget* widget) {
    if (std::find(pending_.begin(), pending_.end(), widget) == pending_.end()) pending_.emplace_back(widget);
    if (listQueued_) return;
    listQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { listPending(); }, Qt::QueuedConnection);
}

void QtAppWindows::listPending() {
    listQueued_ = false;
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& widget : pending)
        if (widget) listWindow(widget, false);
}

void QtAppWindows::followAccessibility(Scheduler& main) {
    accessibilityWrites_ = platform::subscribeJournal(
        "ax.write", main, [this](const platform::JournalEvent& event) { followWrite(event); });
    // Hidden by another process (a window action's "hide"), the application hides its windows as it does
    // when it hides itself.
    hiddenChanges_ = platform::subscribeJournal("workspace.hidden", main, [this](const platform::JournalEvent& event) {
        if (event.data.value("pid", 0) != getpid()) return;
        if (event.data.value("hidden", false))
            hideApplication();
        else
            unhideApplication();
    });
}

void QtAppWindows::followWrite(const platform::JournalEvent& event) {
    const auto& data = event.data;
    if (data.value("pid", 0) != getpid() || data.value("code", -1) != 0) return;
    auto number = data.value("window", 0u);
    QWidget* widget = nullptr;
    for (const auto& [object, listed] : listed_)
        if (listed.number == number) widget = const_cast<QWidget*>(static_cast<const QWidget*>(object));
    if (!widget) return;
    auto attribute = data.value("attribute", std::string());
    const auto& value = data.contains("value") ? data["value"] : nlohmann::json();
    auto pair = [&](double& a, double& b) {
        if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) return false;
        a = value[0].get<double>();
        b = value[1].get<double>();
        return true;
    };
    double a = 0, b = 0;
    if (attribute == platform::axName::position && pair(a, b)) {
        // The machine's frame is the frame around the window, as move() takes it.
        widget->move(static_cast<int>(std::lround(a)), static_cast<int>(std::lround(b)));
    } else if (attribute == platform::axName::size && pair(a, b)) {
        auto frame = widget->frameGeometry();
        widget->resize(static_cast<int>(std::lround(a)) - (frame.width() - widget->width()),
                       static_cast<int>(std::lround(b)) - (frame.height() - widget->height()));
    } else if (attribute == platform::axName::minimized && value.is_boolean()) {
        value.get<bool>() ? widget->showMinimized() : widget->showNormal();
    } else if (attribute == platform::axName::fullScreen && value.is_boolean()) {
        setFullScreen(widget, value.get<bool>());
    } else if (attribute == platform::axName::press) {
        // A sheet holds its window until it is answered: the window's close button does nothing meanwhile,
        // as the window system's own close of a window that a modal dialog blocks.
        if (hasSheet(widget)) return;
        widget->close();
    }
}

void QtAppWindows::setFullScreen(QWidget* widget, bool on) {
    if (on == inFullScreen(widget)) return;
    if (!on) {
        auto before = widget->property(frameBeforeFullScreenProperty).toRect();
        widget->setProperty(frameBeforeFullScreenProperty, QVariant());
        setFrame(widget, before);
        listLater(widget);
        return;
    }
    // The machine's screen, not the toolkit's: the one that holds the window's centre, else the main one.
    std::vector<platform::VisibleScreen> screens;
    try {
        screens = platform::readVisibleScreens();
    } catch (const platform::MachineError&) {
    }
    if (screens.empty()) return;
    const auto frame = widget->frameGeometry();
    const auto centre = QRectF(frame).center();
    const auto* screen = &screens.front();
    for (const auto& candidate : screens)
        if (QRectF(candidate.frame.x, candidate.frame.y, candidate.frame.width, candidate.frame.height)
                .contains(centre)) {
            screen = &candidate;
            break;
        }
    widget->setProperty(frameBeforeFullScreenProperty, frame);
    setFrame(widget,
             QRect(static_cast<int>(std::lround(screen->frame.x)), static_cast<int>(std::lround(screen->frame.y)),
                   static_cast<int>(std::lround(screen->frame.width)),
                   static_cast<int>(std::lround(screen->frame.height))));
    listLater(widget);
}

void QtAppWindows::forgetWindow(QObject* widget) {
    auto it = listed_.find(widget);
    if (it == listed_.end()) return;
    auto number = it->second.number;
    listed_.erase(it);
    try {
        platform::workspace::removeOwnWindow(number);
    } catch (const platform::MachineError&) {
    }
}

void QtAppWindows::orderBelow(std::uintptr_t id, std::uint32_t otherNumber) {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (reinterpret_cast<std::uintptr_t>(widget) != id) continue;
        // Qt cannot stack a window under another application's; the window server's list is where the
        // order lives.
        if (auto number = numberOf(widget)) {
            try {
                platform::workspace::orderWindowBelow(number, otherNumber);
            } catch (const platform::MachineError&) {
            }
        }
    }
}

void QtAppWindows::close(std::uintptr_t id) {
    for (auto* widget : QApplication::topLevelWidgets())
        if (reinterpret_cast<std::uintptr_t>(widget) == id) {
            // Closed by the application itself, the window takes its sheets with it.
            endSheetsOf(widget);
            widget->close();
        }
}

std::vector<QWidget*> QtAppWindows::sheetsOf(const QWidget* window) const {
    std::vector<QWidget*> sheets;
    for (auto* widget : QApplication::topLevelWidgets())
        if (isAttachedSheet(widget) && widget->parentWidget()->window() == window) sheets.push_back(widget);
    for (const auto& away : awaySheets_)
        if (away.sheet && away.window == window) sheets.push_back(away.sheet);
    return sheets;
}

bool QtAppWindows::hasSheet(const QWidget* window) const { return !sheetsOf(window).empty(); }

void QtAppWindows::endSheetsOf(const QWidget* window) {
    for (auto* sheet : sheetsOf(window)) {
        std::erase_if(awaySheets_, [&](const AwaySheet& away) { return away.sheet == sheet; });
        auto* dialog = static_cast<QDialog*>(sheet);
        dialog->reject();
        dialog->hide();
    }
}

void QtAppWindows::followWindowState(QWidget* window) {
    if (qobject_cast<QDialog*>(window) && window->parentWidget()) return;
    if (!window->isVisible() || window->isMinimized()) {
        // Minimized or hidden, the window takes its sheets off screen with it.
        for (auto* sheet : sheetsOf(window)) {
            if (!sheet->isVisible()) continue;
            // Where it is now is where it comes back: the place taken as it first showed may predate the
            // frame the window system put around it.
            sheet->setProperty(sheetPlaceProperty, sheetPlace(sheet));
            awaySheets_.push_back({sheet, window});
            sheet->hide();
        }
        return;
    }
    auto away = std::move(awaySheets_);
    awaySheets_.clear();
    const auto frame = window->frameGeometry();
    for (auto& entry : away) {
        if (!entry.sheet || !entry.window) continue;
        if (entry.window != window) {
            awaySheets_.push_back(entry);
            continue;
        }
        // Back where it hangs on the window before it shows, so it never shows in its old place.
        auto place = entry.sheet->property(sheetPlaceProperty);
        carrying_ = true;
        if (place.isValid()) entry.sheet->move(sheetTarget(entry.sheet, place.toPoint(), frame));
        entry.sheet->show();
        carrying_ = false;
        if (unhiding_) listLater(entry.sheet);
    }
}

void QtAppWindows::returnKeysAfter(QWidget* dialog) {
    if (!qobject_cast<QDialog*>(dialog) || !dialog->parentWidget()) return;
    // Only a dialog that had the keys hands them on.
    auto* active = QApplication::activeWindow();
    if (active && active != dialog && active->isVisible()) return;
    QPointer<QWidget> window = dialog->parentWidget()->window();
    // Once the toolkit has let go of the dialog; a window that went off screen with it (minimized, hidden,
    // closed) takes nothing.
    QMetaObject::invokeMethod(
        this,
        [window] {
            if (!window || !window->isVisible() || window->isMinimized()) return;
            if (auto* key = QApplication::activeWindow(); key && key->isVisible()) return;
            window->activateWindow();
        },
        Qt::QueuedConnection);
}

QPoint QtAppWindows::sheetTarget(const QWidget* sheet, QPoint place, const QRect& windowFrame) {
    return {(place.x() + 2 * windowFrame.x() + windowFrame.width() - sheet->frameGeometry().width()) / 2,
            windowFrame.y() + place.y()};
}

void QtAppWindows::endAttachedSheets() {
    std::vector<QWidget*> sheets;
    for (auto* widget : QApplication::topLevelWidgets())
        if (isAttachedSheet(widget)) sheets.push_back(widget);
    // Those away with a minimized or hidden window are attached all the same.
    for (const auto& away : awaySheets_)
        if (away.sheet) sheets.push_back(away.sheet);
    awaySheets_.clear();
    for (auto* sheet : sheets) {
        auto* dialog = static_cast<QDialog*>(sheet);
        dialog->reject();
        dialog->hide();
    }
}

void QtAppWindows::carrySheets(QWidget* window) {
    if (!window->isVisible()) return;
    auto frame = window->frameGeometry();
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (!isAttachedSheet(widget) || widget->parentWidget()->window() != window) continue;
        auto place = widget->property(sheetPlaceProperty);
        if (!place.isValid()) continue;
        auto target = sheetTarget(widget, place.toPoint(), frame);
        // Its place stays as it was: a half point lost to an odd width would otherwise add up.
        carrying_ = true;
        if (widget->frameGeometry().topLeft() != target) widget->move(target);
        carrying_ = false;
    }
}

void QtAppWindows::hideApplication() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        // A sheet goes with its window, and comes back with it.
        if (!widget->isVisible() || isAttachedSheet(widget)) continue;
        hiddenByApplication_.emplace_back(widget);
        widget->hide();
    }
}

void QtAppWindows::unhideApplication() {
    auto hidden = std::move(hiddenByApplication_);
    hiddenByApplication_.clear();
    // The activation that unhides raises them in one step, in their order; shown one by one they would
    // each come forward on their own first. Unhidden without an activation, they are listed on the next turn.
    unhiding_ = true;
    for (auto& widget : hidden)
        if (widget) widget->show();
    unhiding_ = false;
    for (auto& widget : hidden)
        if (widget) listLater(widget);
}

void QtAppWindows::raiseWindows() {
    std::vector<std::uint32_t> list;
    try {
        for (const auto& entry : platform::workspace::onScreenWindows())
            if (entry.ownerPid == getpid()) list.push_back(entry.number);
    } catch (const platform::MachineError&) {
        // Without the list the windows come forward in the toolkit's order, dialogs still after their windows.
    }
    // A minimized window the machine has put back on screen (a click on its Dock tile) comes back.
    std::vector<QPointer<QWidget>> restored;
    for (const auto& [object, listed] : listed_) {
        auto* widget = const_cast<QWidget*>(static_cast<const QWidget*>(object));
        if (widget->isMinimized() && std::find(list.begin(), list.end(), listed.number) != list.end())
            restored.emplace_back(widget);
    }
    for (auto& widget : restored)
        if (widget) widget->showNormal();
    auto order = raiseOrder(windows(), list, reinterpret_cast<std::uintptr_t>(QApplication::activeModalWidget()));
    QWidget* key = nullptr;
    for (auto id : order)
        for (auto* widget : QApplication::topLevelWidgets())
            if (reinterpret_cast<std::uintptr_t>(widget) == id) {
                widget->raise();
                listWindow(widget, true);
                key = widget;
            }
    // The frontmost takes the keys: the dialog that has to be answered, when there is one.
    if (key) key->activateWindow();
}

std::uint32_t QtAppWindows::modifierFlagsOf(const QKeyEvent* event) {
    std::uint32_t flags = 0;
    auto modifiers = event->modifiers();
    if (modifiers & Qt::MetaModifier) flags |= modifierFlag::command;
    if (modifiers & Qt::ControlModifier) flags |= modifierFlag::control;
    if (modifiers & Qt::AltModifier) flags |= modifierFlag::option;
    if (modifiers & Qt::ShiftModifier) flags |= modifierFlag::shift;
    if (modifiers & Qt::KeypadModifier) flags |= modifierFlag::numericPad;
    // X11 reports Caps Lock only in the native state (LockMask).
    if (QGuiApplication::platformName() == "xcb" && (event->nativeModifiers() & 0x2)) flags |= modifierFlag::capsLock;
    return flags;
}

bool QtAppWindows::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // A drag or a layout pass sends many; the machine's list needs the last.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
            auto* widget = static_cast<QWidget*>(watched);
            listLater(widget);
            // A sheet hangs on its window: it goes where the window goes, and where it is put is its place.
            carrySheets(widget);
            if (!carrying_ && isAttachedSheet(widget)) widget->setProperty(sheetPlaceProperty, sheetPlace(widget));
        }
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowTitleChange:
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // A window that is shown comes in front of the others.
            if (widget->isWindow() && !unhiding_) listWindow(widget, event->type() == QEvent::Show);
            if (event->type() == QEvent::Show && !carrying_ && isAttachedSheet(widget))
                widget->setProperty(sheetPlaceProperty, sheetPlace(widget));
            if (event->type() == QEvent::Hide && widget->isWindow()) returnKeysAfter(widget);
            if (widget->isWindow() && event->type() != QEvent::WindowTitleChange) followWindowState(widget);
        }
        break;
    default: break;
    }
    if (!delegate_) return false;
    if (event->type() == QEvent::Close) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && QApplication::topLevelWidgets().contains(widget))
            delegate_->windowWillClose(describe(widget));
    } else if (quitKeyMonitor_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The platform's quit key, wherever the focus is: a shortcut cell or the panel takes it no more
        // than the main window does.
        if (isKey(*key, platformQuitKey())) {
            if (event->type() == QEvent::ShortcutOverride) {
                // Claims the key so no menu shortcut takes it; the key press that follows quits.
                event->accept();
                return true;
            }
            if (!key->isAutoRepeat()) delegate_->quitApplication();
            return true;
        }
    }
    return false;
}

} // namespace kivo
