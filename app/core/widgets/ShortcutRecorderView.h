#pragma once

#include "core/input/Shortcut.h"
#include "core/input/ShortcutRecordingFlag.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QKeyEvent;
class QPushButton;
class QToolButton;

namespace kivo {

// The platform's system beep: an "audio.beep" event in the machine's journal.
void systemBeep();

// Shared by the recorders. A modifier key alone only changes flags: no key press of its own to record.
bool isModifierKey(int qtKey);
// The characters a key types ignoring every modifier but Shift, as the platform reports them.
std::string charactersIgnoringModifiers(const QKeyEvent& event);
// The platform's quit key, which is the application's in every window: no recorder takes it, recording
// or idle, so kivo quits from a recorder as from any control, and none records it as a binding.
bool isApplicationQuitKey(const QKeyEvent& event);

struct ShortcutRecorderEnvironment {
    ShortcutRecordingFlag& recording; // held while this recorder records
    std::function<void()> beep;       // a refused key; systemBeep when empty
};

// Records a shortcut or an extra mouse button and hands it to its owner through two callbacks; the owner
// keeps the binding and shows it back with setShortcut and setMouseButton. A button starts recording;
// while recording, every key press and extra mouse button of the application comes here (nothing else
// gets it, application shortcuts included); while idle, keys pass on. Recording stops on a recorded
// binding, on Delete or Forward Delete (binding removed), on Escape, on a second press of the button, and
// when the recorder is hidden or destroyed.
class ShortcutRecorderView : public QWidget {
  public:
    explicit ShortcutRecorderView(ShortcutRecorderEnvironment environment, QWidget* parent = nullptr);
    ~ShortcutRecorderView() override;

    void setShortcut(std::optional<Shortcut> shortcut);
    void setMouseButton(std::optional<int> button);
    // A recorded shortcut, or nothing to remove the binding.
    void setOnShortcut(std::function<void(const std::optional<Shortcut>&)> onShortcut);
    // A recorded mouse button number (2 and up).
    void setOnMouseButton(std::function<void(int)> onMouseButton);

    const std::optional<Shortcut>& shortcut() const { return shortcut_; }
    const std::optional<int>& mouseButton() const { return mouseButton_; }
    bool isRecording() const { return recording_.isHeld(); }
    bool showsHint() const { return showHint_; }
    QString title() const;

    QPushButton* recordButton() const { return button_; }
    QToolButton* removeButton() const { return remove_; }

    // A toggle: stops when this recorder records, starts otherwise.
    void startRecording();
    void stopRecording();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // True when the event is swallowed.
    bool handleKeyDown(const QKeyEvent& event);
    bool handleOtherMouseDown(int button);
    void beep();
    void refresh();

    ShortcutRecorderEnvironment env_;
    std::optional<Shortcut> shortcut_;
    std::optional<int> mouseButton_;
    std::function<void(const std::optional<Shortcut>&)> onShortcut_;
    std::function<void(int)> onMouseButton_;
    ShortcutRecordingFlag::Hold recording_;
    bool showHint_ = false;
    QPushButton* button_;
    QToolButton* remove_;
};

} // namespace kivo
