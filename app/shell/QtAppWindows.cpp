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
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unistd.h>

namespace kivo {

namespace {
// A sheet: a window-modal dialog shown on a window of the application, which it blocks.
bool isAttachedSheet(const QWidget* widget) {
    auto* dialog = qobject_cast<const QDialog*>(widget);
    return dialog && dialog->isWindow() && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal &&
           dialog->parentWidget();
}

// Whether kivo is the active application, as the machine has it now; not when that cannot be read.
bool applicationIsActive() {
    try {
        auto app = platform::workspace::runningApplication(getpid());
        return app && app->active;
    } catch (const platform::MachineError&) {
        return false;
    }
}

// The frame a window in full screen had before, which it takes again when it leaves full screen.
constexpr const char* frameBeforeFullScreenProperty = "kivoFrameBeforeFullScreen";
bool inFullScreen(const QWidget* widget) { return widget->property(frameBeforeFullScreenProperty).isValid(); }

// Set on a window once it has been on screen, by whatever path: from then on it has a place of its own.
constexpr const char* shownProperty = "kivoShownBefore";

// The frame around a window as it is now: on screen, the window system's own, which a move or resize still
// on its way to the widget has already reached.
QRect currentFrame(const QWidget* widget) {
    auto* handle = widget->windowHandle();
    return handle && handle->isVisible() ? handle->frameGeometry() : widget->frameGeometry();
}
QPoint frameTopLeft(const QWidget* widget) { return currentFrame(widget).topLeft(); }
// Its inside, which the frame the window system puts around it leaves where it is.
QRect currentInside(const QWidget* widget) {
    auto* handle = widget->windowHandle();
    return handle && handle->isVisible() ? handle->geometry() : widget->geometry();
}

// Puts the frame around the window at the point, by its frame: placed by its inside, a window on screen
// whose inside would start left of or above the origin lands a frame's margin further in, and a screen at
// negative coordinates needs exactly those places.
void placeFrame(QWidget* widget, QPoint topLeft) {
    if (auto* handle = widget->windowHandle(); handle && handle->isVisible())
        handle->setFramePosition(topLeft);
    else
        widget->move(topLeft);
}

// Where the window system puts a new window of that frame size: centred on the main screen's visible
// frame, below the menu bar; nothing when the machine names no main screen.
std::optional<QPoint> firstPlace(QSize size) {
    std::vector<platform::VisibleScreen> screens;
    try {
        screens = platform::readVisibleScreens();
    } catch (const platform::MachineError&) {
    }
    auto main = std::find_if(screens.begin(), screens.end(), [](const auto& screen) { return screen.main; });
    if (main == screens.end()) return std::nullopt;
    const auto& visible = main->visibleFrame;
    const double x = visible.x + std::max(0.0, (visible.width - size.width()) / 2);
    const double y = visible.y + std::max(0.0, (visible.height - size.height()) / 2);
    return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

// Resizes the window to the frame size given, its frame staying where it is.
void resizeFrame(QWidget* widget, QSize size) {
    const auto topLeft = frameTopLeft(widget);
    const auto frame = currentFrame(widget), inside = currentInside(widget);
    widget->resize(size.width() - (frame.width() - inside.width()), size.height() - (frame.height() - inside.height()));
    placeFrame(widget, topLeft);
}

// Puts the window's frame (the frame around it, as the machine's list holds it) at the given rectangle.
void setFrame(QWidget* widget, const QRect& frame) {
    placeFrame(widget, frame.topLeft());
    resizeFrame(widget, frame.size());
}
} // namespace

void QtAppWindows::showInPlace(QWidget* widget, bool normal) {
    // Never shown, it has no place yet: it opens where the window system puts a new window, centred on
    // the main screen's visible frame, below the menu bar.
    if (!widget->property(shownProperty).toBool()) {
        // Placed before it shows, by the size it will take, so it is never listed under the menu bar;
        // then exactly, by the frame the window system put around it.
        // A window that fits itself to its content (Settings takes its form's height) does so first: placed
        // by a size it only takes later, it would open off centre, or a few points high.
        widget->ensurePolished();
        QEvent fit(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(widget, &fit);
        const auto coming = widget->testAttribute(Qt::WA_Resized) ? widget->size() : widget->sizeHint();
        if (auto topLeft = firstPlace(coming)) widget->move(*topLeft);
        normal ? widget->showNormal() : widget->show();
        if (auto topLeft = firstPlace(currentFrame(widget).size())) placeFrame(widget, *topLeft);
        return;
    }
    const auto topLeft = frameTopLeft(widget);
    normal ? widget->showNormal() : widget->show();
    placeFrame(widget, topLeft);
}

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
    auto frame = currentFrame(widget);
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
        if (it->second.stale || !(it->second.entry == entry)) {
            platform::workspace::updateOwnWindow(it->second.number, entry);
            it->second.entry = entry;
            it->second.stale = false;
        }
    } catch (const platform::MachineError&) {
        // A machine that cannot be written keeps the list as it was; the window itself is unaffected.
    }
}

void QtAppWindows::relist(QWidget* widget) {
    // The write changed the machine's entry already: what it was last told no longer stands.
    if (auto it = listed_.find(widget); it != listed_.end()) it->second.stale = true;
    listLater(widget);
}

void QtAppWindows::listShownWindows() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) relist(widget);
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
    main_ = &main;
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
        // The machine's frame is the frame around the window.
        placeFrame(widget, QPoint(static_cast<int>(std::lround(a)), static_cast<int>(std::lround(b))));
        relist(widget);
    } else if (attribute == platform::axName::size && pair(a, b)) {
        // A size under the window's minimum leaves it at its minimum, which the list then shows.
        resizeFrame(widget, QSize(static_cast<int>(std::lround(a)), static_cast<int>(std::lround(b))));
        relist(widget);
    } else if (attribute == platform::axName::minimized && value.is_boolean()) {
        if (value.get<bool>()) {
            widget->showMinimized();
        } else {
            showInPlace(widget, true);
            carrySheets(widget);
        }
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
    const auto frame = currentFrame(widget);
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
            awaySheets_.push_back({sheet, window});
            sheet->hide();
        }
        return;
    }
    auto away = std::move(awaySheets_);
    awaySheets_.clear();
    for (auto& entry : away) {
        if (!entry.sheet || !entry.window) continue;
        if (entry.window != window) {
            awaySheets_.push_back(entry);
            continue;
        }
        // Back where it hangs on the window before it shows, so it never shows in its old place.
        carrying_ = true;
        entry.sheet->move(sheetTarget(entry.sheet, window));
        entry.sheet->show();
        carrying_ = false;
        placeSheet(entry.sheet);
        if (unhiding_) listLater(entry.sheet);
    }
}

void QtAppWindows::returnKeysAfter(QWidget* window) {
    if (describe(window).panel || !numberOf(window)) return;
    const bool ownedDialog = qobject_cast<QDialog*>(window) && window->parentWidget();
    // Only a window that had the keys hands them on (the toolkit may have taken them from it already).
    auto* active = QApplication::activeWindow();
    if (active && active != window && active->isVisible()) return;
    // A dialog's go back to the window it belongs to; another window's to kivo's frontmost window still on
    // screen, as the window system gives them.
    QPointer<QWidget> owner = ownedDialog ? window->parentWidget()->window() : nullptr;
    QPointer<QWidget> gone = window;
    // Once the toolkit has let go of the window; one that went off screen with it (minimized, hidden,
    // closed) takes nothing.
    QMetaObject::invokeMethod(
        this,
        [this, owner, gone, ownedDialog] {
            if (auto* key = QApplication::activeWindow(); key && key->isVisible()) return;
            QWidget* next = ownedDialog ? owner.data() : frontmostWindow(gone);
            if (!next || !next->isVisible() || next->isMinimized()) return;
            next->activateWindow();
            // The window that takes the keys comes in front, in the machine's list too, while kivo is the
            // application in front: one whose dialog ends while the user is in another application stays
            // where it is, and has the keys at kivo's next activation.
            if (applicationIsActive()) listWindow(next, true);
        },
        Qt::QueuedConnection);
}

QWidget* QtAppWindows::frontmostWindow(const QWidget* except) const {
    try {
        for (const auto& entry : platform::workspace::onScreenWindows()) {
            if (entry.ownerPid != getpid()) continue;
            for (const auto& [object, listed] : listed_) {
                if (listed.number != entry.number || object == except) continue;
                auto* widget = const_cast<QWidget*>(static_cast<const QWidget*>(object));
                if (widget->isVisible() && !widget->isMinimized() && !describe(widget).panel) return widget;
            }
        }
    } catch (const platform::MachineError&) {
    }
    return nullptr;
}

QWidget* QtAppWindows::windowAt(ScreenPoint point) const {
    try {
        for (const auto& entry : platform::workspace::onScreenWindows()) {
            if (entry.alpha && !(*entry.alpha > 0)) continue;
            if (point.x < entry.x || point.x >= entry.x + entry.width || point.y < entry.y ||
                point.y >= entry.y + entry.height)
                continue;
            if (entry.ownerPid != getpid()) return nullptr;
            for (const auto& [object, listed] : listed_) {
                if (listed.number != entry.number) continue;
                auto* widget = const_cast<QWidget*>(static_cast<const QWidget*>(object));
                if (!widget->isVisible() || widget->isMinimized()) return nullptr;
                return isAttachedSheet(widget) ? widget->parentWidget()->window() : widget;
            }
            return nullptr;
        }
    } catch (const platform::MachineError&) {
    }
    return nullptr;
}

QPoint QtAppWindows::sheetTarget(const QWidget* sheet, const QWidget* window) {
    // From the window's inside as it is now, wherever the toolkit first put the dialog: the frame the window
    // system puts around the window, not yet there as it first shows, leaves its centre and the top of its
    // inside where they are.
    const auto inside = currentInside(window);
    return {inside.x() + (inside.width() - currentFrame(sheet).width()) / 2, inside.y()};
}

void QtAppWindows::placeSheet(QWidget* sheet) {
    const auto target = sheetTarget(sheet, sheet->parentWidget()->window());
    if (frameTopLeft(sheet) == target) return;
    carrying_ = true;
    placeFrame(sheet, target);
    carrying_ = false;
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
    for (auto* widget : QApplication::topLevelWidgets())
        if (isAttachedSheet(widget) && widget->parentWidget()->window() == window) placeSheet(widget);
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
        if (widget) {
            showInPlace(widget, false);
            carrySheets(widget);
        }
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
        if (widget) {
            showInPlace(widget, true);
            // Its sheets came back as it was shown, before it was back in place.
            carrySheets(widget);
        }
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

void QtAppWindows::bringForward(QWidget* window) {
    QWidget* key = window;
    window->raise();
    listWindow(window, true);
    // Its sheets stay in front of it, and the last one has the keys.
    for (auto* sheet : sheetsOf(window)) {
        if (!sheet->isVisible()) continue;
        sheet->raise();
        listWindow(sheet, true);
        key = sheet;
    }
    key->activateWindow();
}

void QtAppWindows::keyWindowAt(ScreenPoint click) {
    auto* clicked = windowAt(click);
    if (!clicked) return;
    // A dialog that blocks every window keeps the keys a click on another would take.
    if (auto* modal = QApplication::activeModalWidget();
        modal && modal != clicked && modal->windowModality() == Qt::ApplicationModal)
        return;
    bringForward(clicked);
}

void QtAppWindows::showInFront(QWidget* widget, bool normal) {
    showInPlace(widget, normal);
    bringForward(widget);
}

void QtAppWindows::closePopups(std::optional<ScreenPoint> click) {
    while (auto* popup = QApplication::activePopupWidget()) {
        // A click inside one leaves it open, and those under it.
        if (click && QRectF(currentFrame(popup)).contains(QPointF(click->x, click->y))) return;
        popup->close();
        if (QApplication::activePopupWidget() == popup) return;
    }
}

void QtAppWindows::followPopupClicks() {
    if (!main_ || popupClicks_.isActive()) return;
    popupClicks_ = platform::subscribeJournal("input.mouse", *main_, [this](const platform::JournalEvent& event) {
        platform::InputEvent input;
        try {
            input = platform::InputEvent::fromJSON(event.data);
        } catch (const std::invalid_argument&) {
            return;
        }
        if (isMouseDown(input.type)) closePopups(ScreenPoint{input.x, input.y});
    });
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
            // A sheet hangs on its window: it goes where the window goes, and stays at its place on it
            // whatever moves or resizes it.
            carrySheets(widget);
            if (!carrying_ && isAttachedSheet(widget)) placeSheet(widget);
        }
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowTitleChange:
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // A sheet opens at its place on its window, wherever the toolkit would put the dialog: in place
            // before it is listed, it never shows anywhere else.
            if (event->type() == QEvent::Show && !carrying_ && isAttachedSheet(widget)) placeSheet(widget);
            if (event->type() == QEvent::Show && widget->isWindow()) widget->setProperty(shownProperty, true);
            // A window that is shown comes in front of the others.
            if (widget->isWindow() && !unhiding_) listWindow(widget, event->type() == QEvent::Show);
            // Once on screen, a window has the frame the window system put around it, which may not have
            // been known as it showed: its sheets take their place again.
            if (event->type() == QEvent::Show && widget->isWindow())
                QMetaObject::invokeMethod(
                    this,
                    [this, window = QPointer<QWidget>(widget)] {
                        if (!window) return;
                        if (isAttachedSheet(window))
                            placeSheet(window);
                        else
                            carrySheets(window);
                    },
                    Qt::QueuedConnection);
            if (event->type() == QEvent::Hide && widget->isWindow()) returnKeysAfter(widget);
            if (widget->isWindow() && widget->windowType() == Qt::Popup) {
                if (event->type() == QEvent::Show) followPopupClicks();
                // The last popup gone, clicks elsewhere close nothing.
                if (event->type() == QEvent::Hide)
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            if (!QApplication::activePopupWidget()) popupClicks_.reset();
                        },
                        Qt::QueuedConnection);
            }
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
