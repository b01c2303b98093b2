/*
 * Records a key combination or an extra mouse button for a bind. A click on the button calls
 * startRecording, which takes a hold from the environment's recording and installs this view as an
 * application-wide event filter. eventFilter sends key presses to handleKeyDown and extra mouse
 * buttons to handleOtherMouseDown, and an accepted press ends the recording with stopRecording
 * before reporting through onShortcut_ or onMouseButton_. setShortcut and setMouseButton only
 * change what is shown; refresh rebuilds the title and the remove button's visibility from the
 * bind, the recording state and showHint_.
 */
#include "core/widgets/ShortcutRecorderView.h"

#include "core/input/KeyCodes.h"
#include "core/widgets/PlatformKeys.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>
#include <bit>

namespace kivo {

// Posts an audio.beep event to the platform journal; this is the beep used when env_.beep is not
// set.
void systemBeep() {
    try {
        platform::postJournalEvent("audio.beep");
    } catch (const platform::MachineError&) {
        // A machine that cannot record it has no speaker either.
    }
}

namespace {
// F1 to F20, the only keys that may stand alone as a bind, with no modifier.
constexpr std::uint32_t functionKeys[] = {
    virtualKey::f1,  virtualKey::f2,  virtualKey::f3,  virtualKey::f4,  virtualKey::f5,
    virtualKey::f6,  virtualKey::f7,  virtualKey::f8,  virtualKey::f9,  virtualKey::f10,
    virtualKey::f11, virtualKey::f12, virtualKey::f13, virtualKey::f14, virtualKey::f15,
    virtualKey::f16, virtualKey::f17, virtualKey::f18, virtualKey::f19, virtualKey::f20,
};

bool isFunctionKey(std::uint32_t keyCode) {
    return std::find(std::begin(functionKeys), std::end(functionKeys), keyCode) != std::end(functionKeys);
}

// A filled circle with a cross cut out of it, in the secondary text colour.
QIcon crossInCircle(const QPalette& palette) {
    // A 16-point icon drawn at ratio 2 into a 32-pixel pixmap.
    const qreal size = 16, ratio = 2;
    QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(1, 1, size - 2, size - 2));
    QPainterPath cross;
    const qreal a = 5.2, b = size - 5.2, w = 1.6;
    QPainterPathStroker stroker;
    stroker.setWidth(w);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath lines;
    lines.moveTo(a, a);
    lines.lineTo(b, b);
    lines.moveTo(b, a);
    lines.lineTo(a, b);
    // Subtracting the stroked cross leaves it transparent, so the background shows through the
    // cross.
    painter.fillPath(circle.subtracted(stroker.createStroke(lines)), palette.color(QPalette::PlaceholderText));
    painter.end();
    return QIcon(pixmap);
}

std::string utf8(char32_t character) { return QString::fromUcs4(&character, 1).toStdString(); }
} // namespace

// Keys that only change others, Caps Lock among them. Pressed alone, one neither ends a recording
// nor beeps; it passes on.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

// Letters and the symbols Qt names by their character as they are, function keys and Forward Delete as
// the platform's private-use characters, anything else as Qt's printable text.
std::string charactersIgnoringModifiers(const QKeyEvent& event) {
    int key = event.key();
    // Qt names a letter by one code whatever the Shift state, so the case comes from the Shift
    // modifier: Shift+A gives "A", A alone gives "a".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        char letter = static_cast<char>('a' + (key - Qt::Key_A));
        if (event.modifiers() & Qt::ShiftModifier) letter = static_cast<char>(letter - 'a' + 'A');
        return std::string(1, letter);
    }
    // F1 to F35 map onto consecutive code points, so F3 gives the base plus 2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return utf8(0xF704 + static_cast<char32_t>(key - Qt::Key_F1));
    if (key == Qt::Key_Delete) return utf8(0xF728);
    // Qt's code for a printable ASCII symbol is the character itself, so Qt::Key_Comma yields ",".
    if (key >= 0x21 && key <= 0x7E) return std::string(1, static_cast<char>(key));
    if (key == Qt::Key_Space) return " ";
    auto text = event.text();
    // A text holding any unprintable character, or no text at all, gives an empty string.
    if (text.isEmpty() || std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isPrint(); })) return {};
    return text.toStdString();
}

bool isApplicationQuitKey(const QKeyEvent& event) { return isKey(event, platformQuitKey()); }

namespace {
// Tab or Shift+Tab alone: the keys that move the focus.
bool isNavigationKey(const QKeyEvent& event) {
    // Shift and the keypad flag are ignored, so Shift+Tab and Backtab count; Tab with Ctrl or Alt
    // does not.
    const auto modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    return modifiers == Qt::NoModifier && (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab);
}
} // namespace

namespace {
// At least 200 points wide where there is room; on a narrow page it gives way, its title cut with an
// ellipsis.
class RecorderButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override {
        auto hint = QPushButton::sizeHint();
        return {std::max(hint.width(), 200), hint.height()};
    }
    QSize minimumSizeHint() const override {
        // This starts from QPushButton's own hint, not the 200-point one. With a title 150 points
        // wide and "X…" 20 wide, the minimum is 130 points under that hint.
        auto hint = QPushButton::sizeHint();
        auto metrics = fontMetrics();
        int cut = metrics.horizontalAdvance(text()) - metrics.horizontalAdvance(QStringLiteral("X\u2026"));
        return {hint.width() - std::max(0, cut), hint.height()};
    }

  protected:
    // Return starts a recording as Space does, so the keyboard alone reaches every recorder.
    void keyPressEvent(QKeyEvent* event) override {
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            event->accept();
            // An auto-repeated Return is still taken but starts nothing, so holding the key does
            // not toggle the recording on and off.
            if (!event->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // The title is elided to the contents rect less the icon and a 4-point gap, never to less
        // than zero.
        int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width() -
                   (option.icon.isNull() ? 0 : option.iconSize.width() + 4);
        option.text = fontMetrics().elidedText(option.text, Qt::ElideRight, std::max(0, room));
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};
} // namespace

ShortcutRecorderView::ShortcutRecorderView(ShortcutRecorderEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)), button_(new RecorderButton(this)), remove_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    remove_->setAutoRaise(true);
    remove_->setIcon(crossInCircle(palette()));
    remove_->setToolTip("Remove bind");
    remove_->setAccessibleName("Remove bind");
    row->addWidget(remove_, 0, Qt::AlignVCenter);
    row->addStretch();
    connect(button_, &QPushButton::clicked, this, [this] { startRecording(); });
    // This reports an empty bind without touching the recording; refresh hides this button while
    // recording.
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (onShortcut_) onShortcut_(std::nullopt);
    });
    refresh();
}

// Ending a recording in progress removes the application filter and releases the hold before the
// view goes.
ShortcutRecorderView::~ShortcutRecorderView() { stopRecording(); }

void ShortcutRecorderView::setShortcut(std::optional<Shortcut> shortcut) {
    shortcut_ = std::move(shortcut);
    refresh();
}

void ShortcutRecorderView::setMouseButton(std::optional<int> button) {
    mouseButton_ = button;
    refresh();
}

void ShortcutRecorderView::setOnShortcut(std::function<void(const std::optional<Shortcut>&)> onShortcut) {
    onShortcut_ = std::move(onShortcut);
}

void ShortcutRecorderView::setOnMouseButton(std::function<void(int)> onMouseButton) {
    onMouseButton_ = std::move(onMouseButton);
}

QString ShortcutRecorderView::title() const {
    // The hint replaces the recording prompt after a bare key and stays until the recording ends.
    // A mouse button wins over a key shortcut, and buttons count from zero, so button 2 shows as
    // "Mouse button 3".
    if (isRecording() && showHint_) return QString::fromUtf8("Add ⌘, ⌥, ⌃ or ⇧ — or use an F key");
    if (isRecording()) return QString::fromUtf8("Press a key or mouse button…");
    if (mouseButton_) return QString("Mouse button %1").arg(*mouseButton_ + 1);
    if (shortcut_) return QString::fromStdString(shortcut_->displayText());
    return "Set bind";
}

void ShortcutRecorderView::refresh() {
    button_->setText(title());
    remove_->setVisible(!isRecording() && (shortcut_ || mouseButton_));
}

void ShortcutRecorderView::startRecording() {
    // A left click on the button still reaches it while recording, since the filter passes left
    // clicks, so a second click cancels here.
    if (isRecording()) {
        stopRecording();
        return;
    }
    recording_ = env_.recording.hold();
    // Sees every event of the application before its receiver does, as a local event monitor would.
    qApp->installEventFilter(this);
    refresh();
}

void ShortcutRecorderView::stopRecording() {
    // Does nothing when no recording is running, so the destructor, hideEvent and each handler may
    // all call it.
    if (!isRecording()) return;
    qApp->removeEventFilter(this);
    recording_.release();
    // Cleared so that the next recording starts with the plain prompt.
    showHint_ = false;
    refresh();
}

void ShortcutRecorderView::hideEvent(QHideEvent* event) {
    // Qt sends no focus-out to a hidden recorder: without this the shortcuts would stay off.
    stopRecording();
    QWidget::hideEvent(event);
}

void ShortcutRecorderView::beep() {
    if (env_.beep)
        env_.beep();
    else
        systemBeep();
}

bool ShortcutRecorderView::eventFilter(QObject* watched, QEvent* event) {
    if (!isRecording()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Taken as an ordinary key press, so no application shortcut fires while recording.
        auto* key = static_cast<QKeyEvent*>(event);
        // Modifiers, the quit key and Tab stay open to shortcuts, so quitting still works and Tab
        // can move the focus.
        if (isModifierKey(key->key()) || isApplicationQuitKey(*key) || isNavigationKey(*key)) return false;
        event->accept();
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isModifierKey(key->key()) || isApplicationQuitKey(*key)) return false;
        // Tab and Shift+Tab are the keyboard's way around: the recording ends and the focus moves on.
        if (isNavigationKey(*key)) {
            stopRecording();
            return false;
        }
        // handleKeyDown returns true on every path, so no key press reaches its receiver while
        // recording.
        return handleKeyDown(*key);
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto button = static_cast<QMouseEvent*>(event)->button();
        // The primary and secondary buttons are no extra buttons: they work the controls as always.
        if (button == Qt::LeftButton || button == Qt::RightButton || button == Qt::NoButton) return false;
        // countr_zero turns the button flag into its bit index: the middle button's 0x4 gives 2,
        // and the next button's 0x8 gives 3.
        return handleOtherMouseDown(std::countr_zero(static_cast<unsigned>(button)));
    }
    default: return false;
    }
}

bool ShortcutRecorderView::handleOtherMouseDown(int button) {
    // Indexes 0 and 1 are the left and right buttons, which are never bound.
    if (button < 2) return false;
    auto onMouseButton = onMouseButton_;
    stopRecording();
    // The owner may replace or delete this recorder from its callback: nothing touches it after.
    if (onMouseButton) onMouseButton(button);
    return true;
}

bool ShortcutRecorderView::handleKeyDown(const QKeyEvent& event) {
    auto keyCode = virtualKeyCode(event.key(), event.modifiers());
    // Delete or Forward Delete clears the bind. The callback is copied before stopRecording for
    // the same reason as with a mouse button.
    if (keyCode == virtualKey::deleteKey || keyCode == virtualKey::forwardDelete) {
        auto onShortcut = onShortcut_;
        stopRecording();
        if (onShortcut) onShortcut(std::nullopt);
        return true;
    }
    // Escape cancels and leaves the bind as it was.
    if (keyCode == virtualKey::escape) {
        stopRecording();
        return true;
    }
    auto label = keyCode ? keyLabel(*keyCode, charactersIgnoringModifiers(event)) : std::nullopt;
    // A key with no code or no label is refused with a beep, and the recording goes on.
    if (!label || label->empty()) {
        beep();
        return true;
    }
    auto modifiers = modifierFlags(event.modifiers()) & modifierFlag::mask;
    // A bare key other than F1 to F20 is refused: the beep sounds and the title turns to the hint
    // while recording goes on. F5 alone is accepted.
    if (modifiers == 0 && !isFunctionKey(*keyCode)) {
        beep();
        showHint_ = true;
        refresh();
        return true;
    }
    auto onShortcut = onShortcut_;
    stopRecording();
    // For Ctrl+K, the recording ends and the callback gets K's code, the Ctrl flag and K's label.
    if (onShortcut) onShortcut(Shortcut{*keyCode, modifiers, *label});
    return true;
}

} // namespace kivo
