#include "windows/pages/ShortcutRecorderButton.h"

#include "core/input/KeyCodes.h"
#include "core/widgets/PlatformKeys.h"

#include <QKeyEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace kivo {

ShortcutRecorderButton::ShortcutRecorderButton(ShortcutRecorderEnvironment environment, Scheduler& mainQueue,
                                               QWidget* parent)
    : QPushButton(emptyTitle, parent), env_(std::move(environment)), main_(mainQueue) {
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] { startRecording(); });
}

// The hold lets the flag go; nobody is told of a recording that ends with its button.
ShortcutRecorderButton::~ShortcutRecorderButton() = default;

QString ShortcutRecorderButton::shortcutTitle() const {
    return shortcut_ ? QString::fromStdString(shortcut_->displayText()) : QString(emptyTitle);
}

QSize ShortcutRecorderButton::minimumSizeHint() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const auto metrics = fontMetrics();
    int widest = 0;
    for (const auto& title : {shortcutTitle(), QString(emptyTitle), QString::fromUtf8(recordingTitle), text()})
        widest = std::max(widest, metrics.horizontalAdvance(title));
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(widest, metrics.height()), this);
}

void ShortcutRecorderButton::supply(std::optional<Shortcut> shortcut, Handler onCapture) {
    shortcut_ = std::move(shortcut);
    if (!recording_) setText(shortcutTitle());
    updateGeometry();
    onCapture_ = std::move(onCapture);
}

void ShortcutRecorderButton::startRecording() {
    recording_ = true;
    setText(QString::fromUtf8(recordingTitle));
    if (!hold_.isHeld()) hold_ = env_.recording.hold();
    setFocus(Qt::OtherFocusReason);
}

void ShortcutRecorderButton::stopRecording(bool cancelled, const std::optional<Shortcut>& captured) {
    if (!recording_) return;
    recording_ = false;
    hold_.release();
    if (cancelled) {
        setText(shortcutTitle());
    } else {
        setText(captured ? QString::fromStdString(captured->displayText()) : QString(emptyTitle));
    }
    // The cell keeps the focus, so the keyboard user goes on from it: Tab reaches the next control.
    if (cancelled || !onCapture_) return;
    main_.post([self = QPointer<ShortcutRecorderButton>(this), onCapture = onCapture_, captured] {
        if (self) onCapture(captured);
    });
}

void ShortcutRecorderButton::beep() {
    if (env_.beep)
        env_.beep();
    else
        systemBeep();
}

void ShortcutRecorderButton::handleKey(std::optional<std::uint32_t> keyCode, std::uint32_t modifierFlags,
                                       const std::string& characters) {
    if (!recording_) return;
    if (keyCode == virtualKey::escape) return stopRecording(true);
    if (keyCode == virtualKey::deleteKey || keyCode == virtualKey::forwardDelete)
        return stopRecording(false, std::nullopt);
    const auto modifiers = modifierFlags & modifierFlag::mask;
    if (modifiers == 0) return beep();
    auto label = keyCode ? keyLabel(*keyCode, characters) : std::nullopt;
    if (!label || label->empty()) return beep();
    // Command-Q quits; it is never a window shortcut. With another modifier it is an ordinary key.
    if (modifiers == modifierFlag::command && (*label == "q" || *label == "Q")) return beep();
    stopRecording(false, Shortcut{*keyCode, modifiers, *label});
}

bool ShortcutRecorderButton::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The quit key is the application's, recording or not; an idle cell leaves it the settings and
        // close keys too, as every other control does.
        if (isApplicationQuitKey(*key) ||
            (!recording_ && (isKey(*key, platformSettingsKey()) || isKey(*key, platformCloseKey()) ||
                             key->matches(QKeySequence::Close))))
            return QPushButton::event(event);
        if (!isModifierKey(key->key())) {
            // Taken as an ordinary key press otherwise, recording or not: no application shortcut fires
            // from the cell.
            event->accept();
            return true;
        }
    }
    return QPushButton::event(event);
}

void ShortcutRecorderButton::keyPressEvent(QKeyEvent* event) {
    // Every key stops here. An idle cell starts a recording on Space or Return, as a click does, so the
    // keyboard alone can give an action its shortcut; it does nothing with any other key. Tab still moves
    // the focus on before a key press is delivered.
    event->accept();
    if (isModifierKey(event->key())) return;
    if (!recording_) {
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && !event->isAutoRepeat() &&
            (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
            startRecording();
        return;
    }
    // Reached here, the quit key quit nothing; like Command-Q it is never a window shortcut.
    if (isApplicationQuitKey(*event)) return beep();
    handleKey(virtualKeyCode(event->key(), event->modifiers()), modifierFlags(event->modifiers()),
              charactersIgnoringModifiers(*event));
}

void ShortcutRecorderButton::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void ShortcutRecorderButton::focusOutEvent(QFocusEvent* event) {
    stopRecording(true);
    QPushButton::focusOutEvent(event);
}

void ShortcutRecorderButton::hideEvent(QHideEvent* event) {
    // Qt sends no focus-out to a hidden button: without this the shortcuts would stay off.
    stopRecording(true);
    QPushButton::hideEvent(event);
}

} // namespace kivo
