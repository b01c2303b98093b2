#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/widgets/AnimatedLogo.h"
#include "core/widgets/LogoMotion.h"
#include "platform/core/Journal.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <string>

class QLabel;
class QPushButton;

namespace kivo {

class SheenLabel;
class SlideFadeEffect;
class UpdateController;

// "Version 1.4 (27)" from an information file: the short version ("–" when it is missing or not text)
// and, when the build is text, the build in brackets.
std::string versionText(const nlohmann::json& info);
// The main bundle's, computed once per process.
const std::string& applicationVersionText();

// The first section of the Settings form: the animated logo, the name and version, and a "Check for
// Updates…" button or, once an update is known, a banner that offers it. Showing it starts the
// rate-limited background check.
class AboutSection : public QWidget {
  public:
    // Without an update controller, updates count as off. Changes of the reduce-motion option are
    // followed on the main queue.
    AboutSection(UpdateController* updates, Scheduler& main, ReduceMotion reduceMotion, QWidget* parent = nullptr);

    AnimatedLogo* logo() const { return logo_; }
    SheenLabel* nameLabel() const { return name_; }
    SheenLabel* versionLabel() const { return version_; }
    QPushButton* checkButton() const { return check_; }
    QWidget* banner() const { return banner_; }
    QLabel* bannerText() const { return bannerText_; }
    QPushButton* updateButton() const { return update_; }
    // How the banner is drawn now: its opacity and how far right of its place it stands, in points.
    double bannerOpacity() const;
    double bannerOffset() const;
    // Whether the banner is entering or leaving: its frame timer runs.
    bool isBannerMoving() const { return bannerFrames_.isRunning(); }
    // Whether any of its movements (logo, sheens, banner) runs or waits.
    bool isAnimating() const;

    // Shows the update controller's state.
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void moveBanner();
    void settleBanner();
    void bannerFrame();

    UpdateController* updates_;
    Scheduler& main_;
    ReduceMotion reduceMotion_;
    AnimatedLogo* logo_;
    SheenLabel* name_;
    SheenLabel* version_;
    QPushButton* check_;
    QWidget* banner_;
    QLabel* bannerText_;
    QPushButton* update_;
    SlideFadeEffect* bannerEffect_;
    // Whether an update is offered: the banner's target, which it may still be moving towards.
    bool bannerOffered_ = false;
    Transition bannerOpacity_;
    Transition bannerOffset_;
    RepeatingTimer bannerFrames_{main_};
    platform::JournalSubscription motionSubscription_;
};

} // namespace kivo
