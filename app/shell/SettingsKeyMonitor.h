#pragma once

#include <QObject>

#include <functional>

namespace kivo {

class ShortcutRecordingFlag;

// The platform's settings key, in every window of kivo and in the panel: it opens the Settings window
// wherever the keyboard focus is, a shortcut cell that is not recording included. A cell that records
// takes it as the key to record.
class SettingsKeyMonitor : public QObject {
  public:
    SettingsKeyMonitor(std::function<void()> openSettings, const ShortcutRecordingFlag& recording,
                       QObject* parent = nullptr);
    ~SettingsKeyMonitor() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> openSettings_;
    const ShortcutRecordingFlag& recording_;
};

} // namespace kivo
