#pragma once

#include "common/Scheduler.h"
#include "core/input/Shortcut.h"
#include "core/widgets/ShortcutRecorderView.h"

#include <QPushButton>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kivo {

// The shortcut cell of a window action: shows the action's shortcut, or "Add shortcut"; a click starts
// recording ("Press keys…"), after which the next key press with a modifier becomes the new shortcut,
// Delete or Forward Delete removes it and Escape cancels. It records only while it has the keyboard
// focus, and while it has the focus it takes every key, application shortcuts included; an idle cell
// does nothing with them.
// Recording also ends when the focus moves away or the button is hidden or destroyed. While it records
// it holds the application's recording flag, so global shortcuts stay off.
class ShortcutRecorderButton : public QPushButton {
  public:
    using Handler = std::function<void(const std::optional<Shortcut>&)>;
    static constexpr const char* emptyTitle = "Add shortcut";
    static constexpr const char* recordingTitle = "Press keys…";

    // The recorded shortcut goes to the handler on a later turn of the main queue, after the end of the
    // recording has reached the flag's observers: the window manager has its hot keys back before it
    // judges the new shortcut, so a refusal's message is not wiped by that refresh.
    ShortcutRecorderButton(ShortcutRecorderEnvironment environment, Scheduler& mainQueue, QWidget* parent = nullptr);
    ~ShortcutRecorderButton() override;

    // What the page supplies on every redraw: the action's current shortcut and where a recording goes.
    // The title follows the shortcut unless a recording runs.
    void supply(std::optional<Shortcut> shortcut, Handler onCapture);

    const std::optional<Shortcut>& shortcut() const { return shortcut_; }
    bool recording() const { return recording_; }

    // A click; a click while recording keeps recording.
    void startRecording();
    // Ends a recording: cancelled, or with the captured shortcut (nothing after Delete), which goes to
    // the handler unless the button is gone by then. The title shows the captured shortcut until the
    // page supplies the current one.
    void stopRecording(bool cancelled, const std::optional<Shortcut>& captured = std::nullopt);
    // A key press while recording: the key's virtual code (nothing for a key the platform lacks), its
    // modifier flags and the characters it types ignoring modifiers.
    void handleKey(std::optional<std::uint32_t> keyCode, std::uint32_t modifierFlags, const std::string& characters);

    // Never narrower than the widest of its titles (the shortcut, "Add shortcut", "Press keys…"), so no
    // title is cut and the cell keeps its width as a recording starts and ends.
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QString shortcutTitle() const;
    void beep();

    ShortcutRecorderEnvironment env_;
    Scheduler& main_;
    std::optional<Shortcut> shortcut_;
    Handler onCapture_;
    bool recording_ = false;
    ShortcutRecordingFlag::Hold hold_;
};

} // namespace kivo
