#pragma once

#include <QTimeZone>
#include <QWidget>

#include <chrono>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace kivo {

class DisplayController;
class KIVOSounds;
class ProgressIndicator;

// The Power page: a card for Keep Awake and one for Keep Awake +, each with its switch, its timer and,
// while a timer runs, the time it ends, and below them the display controller's status line. It keeps no
// state of its own: it redraws from the controller on every change and calls the controller only for
// what the user did, so a redraw never starts or stops anything and a refused change springs back.
class KeepAwakeSettingsView : public QWidget {
  public:
    // The controls of one card.
    struct Card {
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QCheckBox* toggle = nullptr;
        QComboBox* timer = nullptr;
        QLabel* endsAt = nullptr;
        // Only the Keep Awake + card has one.
        ProgressIndicator* progress = nullptr;
    };

    // `sounds`, when given, plays the toggle sound for the switches.
    KeepAwakeSettingsView(DisplayController& controller, KIVOSounds* sounds, QWidget* parent = nullptr);

    // "Ends at " and the time of day of `end` in the locale's short time format, in the zone.
    static QString endsAtText(std::chrono::system_clock::time_point end, const QLocale& locale, const QTimeZone& zone);

    // The zone the end times are shown in: the system's own unless set.
    void setTimeZone(const QTimeZone& zone);

    const Card& keepAwakeCard() const { return keepAwake_; }
    const Card& keepAwakePlusCard() const { return keepAwakePlus_; }
    // Hidden while the controller has nothing to say.
    QWidget* statusRow() const { return statusRow_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* warningLabel() const { return warning_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    Card makeCard(QVBoxLayout* stack, const char* symbol, const QString& title, const QString& subtitle,
                  const QString& timerName, bool withProgress);
    void redraw();

    DisplayController& controller_;
    QTimeZone zone_ = QTimeZone::systemTimeZone();
    Card keepAwake_;
    Card keepAwakePlus_;
    QWidget* warningRow_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* status_ = nullptr;
};

// The Power page for the main window's page host: the view in a vertical scroll area.
QWidget* makePowerPage(DisplayController& controller, KIVOSounds* sounds, QWidget* parent = nullptr);

} // namespace kivo
