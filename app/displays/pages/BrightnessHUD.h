#pragma once

#include "common/Scheduler.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace kivo {

// The indicator's content: the title, two sun symbols and the level bar with its sixteen ticks.
class BrightnessHUDView final : public QWidget {
  public:
    explicit BrightnessHUDView(QWidget* parent = nullptr);
    void setLevel(double level);
    double level() const { return level_; }
    // The level as it is read out: its accessible value, a percentage in the user's locale.
    QString spokenLevel() const;
    // The width of the filled part of the track, for a bar of the given width.
    static double filledWidth(double barWidth, double level);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double level_ = 0;
};

// Where the indicator goes on a screen: centred, its top 16 points below the top of the visible frame
// (global points, y growing downwards).
struct HUDPlacement {
    double x = 0, y = 0;
    bool operator==(const HUDPlacement&) const = default;
};
struct HUDScreen {
    double frameX = 0, frameWidth = 0, visibleTop = 0;
};
HUDPlacement placeBrightnessHUD(const HUDScreen& screen);

// The on-screen brightness indicator: one frameless, non-activating tool window for the whole process
// that never takes focus or mouse events. It fades in, and fades out 1.3 s after the last show; each
// show carries a generation, so a late fade never hides a newer indicator. Its state is published to the
// machine's overlay records ("brightness-indicator": frame, level shown, alpha).
class BrightnessHUD {
  public:
    static constexpr double width = 306;
    static constexpr double height = 74;
    static constexpr Seconds hideDelay{1.3};
    static constexpr Seconds fadeInDuration{0.16};
    static constexpr Seconds fadeOutDuration{0.2};
    static constexpr const char* recordName = "brightness-indicator";

    // The hide runs on `main`. `screenOf` finds the screen of a display (the main screen when it shows
    // none); nothing: no screen at all.
    BrightnessHUD(Scheduler& main, std::function<std::optional<HUDScreen>(std::uint32_t displayID)> screenOf);
    ~BrightnessHUD();
    BrightnessHUD(const BrightnessHUD&) = delete;
    BrightnessHUD& operator=(const BrightnessHUD&) = delete;

    void show(std::uint32_t displayID, double level);
    void hide(std::uint64_t generation);

    QWidget* panel() const { return panel_; }
    BrightnessHUDView* content() const { return content_; }
    bool isShown() const { return shown_; }
    std::uint64_t generation() const { return generation_; }

  private:
    void publish();
    void fadeTo(double alpha, Seconds duration);
    // Stops the running fade and slide, so a newer show or hide is the only one that moves the panel.
    void stopAnimations();

    Scheduler& main_;
    std::function<std::optional<HUDScreen>(std::uint32_t)> screenOf_;
    QWidget* panel_ = nullptr;
    BrightnessHUDView* content_ = nullptr;
    TaskHandle pendingHide_;
    TaskHandle pendingOrderOut_;
    QPointer<QPropertyAnimation> fade_;
    QPointer<QPropertyAnimation> slide_;
    std::uint64_t generation_ = 0;
    bool shown_ = false;
    double alpha_ = 0;
    std::uint32_t displayID_ = 0;
    HUDPlacement placement_;
};

// The machine's screens, as the indicator looks them up.
std::optional<HUDScreen> machineScreenOf(std::uint32_t displayID);

} // namespace kivo
