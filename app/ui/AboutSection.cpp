/*
 * Builds the About section: a column with the logo, the name, the version and an update-check
 * button, and beside it a banner offering an update. The banner enters by sliding in from the
 * right while fading in, and leaves by fading out. refresh reads the update controller on each of
 * its change signals. When whether a version is offered flips, moveBanner starts spring
 * transitions for opacity and offset from wherever the banner stands. A repeating timer feeds
 * those transitions into a graphics effect until both end, then settleBanner turns the effect off
 * and shows or hides the banner outright.
 */
#include "ui/AboutSection.h"

#include "core/widgets/DisabledReason.h"
#include "core/widgets/PageBlocks.h"

#include "core/services/UpdateController.h"
#include "core/widgets/SheenLabel.h"
#include "platform/services/Bundle.h"
#include "platform/services/DisplayOptions.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

namespace {
// The banner enters from this far to the right while fading in, on this spring, and leaves by fading.
constexpr double bannerSlidePoints = 16;
constexpr Spring bannerSpring{0.45, 1.0};
// One frame at 60 per second: the interval of the banner's frame timer.
constexpr double frameInterval = 1.0 / 60;

// A transition that holds one value from start to end, used for a banner at rest or one that
// leaves without sliding.
Transition standing(double value) { return Transition{.from = value, .to = value}; }

// The "arrow.down.circle" symbol: a ring with an arrow pointing down, in the button's text colour.
QIcon arrowDownCircle(const QColor& color) {
    // Painted once into a 32 by 32 pixmap; the ring is inset 3 pixels so the 2.4-wide round pen
    // stays inside the edge.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    // The shaft runs from 9 down to 22, the point where both strokes of the head meet.
    painter.drawLine(QPointF(16, 9), QPointF(16, 22));
    QPainterPath head;
    head.moveTo(10.5, 16.5);
    head.lineTo(16, 22);
    head.lineTo(21.5, 16.5);
    painter.drawPath(head);
    return QIcon(pixmap);
}
} // namespace

// Draws a widget faded and shifted to the right, leaving its place in the layout (and its geometry) as
// it is; the region it may shift into is repainted with it.
class SlideFadeEffect : public QGraphicsEffect {
  public:
    using QGraphicsEffect::QGraphicsEffect;

    double opacity() const { return opacity_; }
    double offset() const { return offset_; }
    void set(double opacity, double offset) {
        // Opacity is held to 0…1 and the offset to 0…bannerSlidePoints, the room boundingRectFor
        // reserves; set(2, -5) draws at opacity 1 and offset 0.
        opacity_ = std::clamp(opacity, 0.0, 1.0);
        offset_ = std::clamp(offset, 0.0, bannerSlidePoints);
        update();
    }

    // Widens the painted region by the whole slide on the right, so a pixmap drawn 16 points over
    // is not clipped and its old place is repainted.
    QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(0, 0, bannerSlidePoints, 0); }

  protected:
    void draw(QPainter* painter) override {
        QPoint origin;
        QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin);
        painter->save();
        // Multiplied into the painter's opacity rather than replacing it, so an opacity already
        // set on the painter still applies.
        painter->setOpacity(painter->opacity() * opacity_);
        painter->drawPixmap(QPointF(origin) + QPointF(offset_, 0), pixmap);
        painter->restore();
    }

  private:
    double opacity_ = 1;
    double offset_ = 0;
};

std::string versionText(const nlohmann::json& info) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto found = info.find(key);
        if (found == info.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    // Each key counts only when present and a string: {"CFBundleShortVersionString": "1.4",
    // "CFBundleVersion": 27} gives "Version 1.4" with no brackets, and an empty object gives
    // "Version –".
    std::string shown = "Version " + text("CFBundleShortVersionString").value_or("\u2013");
    if (auto build = text("CFBundleVersion")) shown += " (" + *build + ")";
    return shown;
}

const std::string& applicationVersionText() {
    // A function-local static: the bundle is read on the first call only.
    static const std::string text = versionText(platform::Bundle::main().info());
    return text;
}

AboutSection::AboutSection(UpdateController* updates, Scheduler& main, ReduceMotion reduceMotion, QWidget* parent)
    : QWidget(parent), updates_(updates), main_(main), reduceMotion_(reduceMotion) {
    setObjectName("about");
    auto* row = new QHBoxLayout(this);
    row->setSpacing(28);
    row->setContentsMargins(0, 14, 0, 14);
    // Stretches on both ends of the row keep the logo column and the banner centred together.
    row->addStretch(1);

    auto* left = new QVBoxLayout();
    left->setSpacing(10);
    left->setAlignment(Qt::AlignHCenter);
    logo_ = new AnimatedLogo(main, reduceMotion, this);
    logo_->setFixedSize(92, 92);
    left->addWidget(logo_, 0, Qt::AlignHCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(3);
    name_ = new SheenLabel("kivo Free", 0, main, reduceMotion, this);
    auto nameFont = name_->font();
    nameFont.setPointSizeF(22);
    nameFont.setBold(true);
    name_->setFont(nameFont);
    name_->setAlignment(Qt::AlignHCenter);
    names->addWidget(name_, 0, Qt::AlignHCenter);
    version_ = new SheenLabel(QString::fromStdString(applicationVersionText()), 0.18, main, reduceMotion, this);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version_->setForegroundRole(QPalette::PlaceholderText);
    version_->setFont(monospacedDigits(calloutFont(version_->font())));
    version_->setAlignment(Qt::AlignHCenter);
    names->addWidget(version_, 0, Qt::AlignHCenter);
    left->addLayout(names);
    check_ = new QPushButton("Check for Updates\u2026", this);
    auto small = check_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    check_->setFont(small);
    left->addSpacing(2);
    left->addWidget(check_, 0, Qt::AlignHCenter);
    row->addLayout(left);

    banner_ = new QWidget(this);
    // Starts hidden; only settleBanner and moveBanner show it, once an update is offered.
    banner_->hide();
    // A fixed width makes the word-wrapped text wrap at 170 rather than widening the row.
    banner_->setFixedWidth(170);
    auto* right = new QVBoxLayout(banner_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(10);
    bannerText_ = new QLabel(banner_);
    bannerText_->setWordWrap(true);
    auto headline = bannerText_->font();
    headline.setBold(true);
    bannerText_->setFont(headline);
    right->addWidget(bannerText_);
    update_ = new QPushButton("Update", banner_);
    update_->setDefault(true);
    update_->setIcon(arrowDownCircle(update_->palette().color(QPalette::ButtonText)));
    update_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    right->addWidget(update_);
    bannerEffect_ = new SlideFadeEffect(banner_);
    // Only a moving banner is drawn through the effect.
    bannerEffect_->setEnabled(false);
    banner_->setGraphicsEffect(bannerEffect_);
    row->addWidget(banner_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    if (updates_) {
        // Without a controller neither button is connected, and refresh hides the check button.
        connect(check_, &QPushButton::clicked, this, [this] { updates_->checkForUpdates(); });
        connect(update_, &QPushButton::clicked, this, [this] { updates_->checkForUpdates(); });
        connect(updates_, &UpdateController::changed, this, [this] { refresh(); });
    }
    // The option is changed outside kivo; the sheens follow it at once, the logo at its next movement.
    motionSubscription_ = platform::subscribeJournal(platform::accessibilityOptionsChangedEvent, main, [this](auto&) {
        name_->refreshMotion();
        version_->refreshMotion();
        // Turning reduce-motion on in the middle of a movement jumps the banner to its target.
        if (reduceMotion_()) settleBanner();
    });
    // Runs during construction, while the section is not yet visible, so a version already known
    // settles the banner shown at once.
    refresh();
}

double AboutSection::bannerOpacity() const {
    // A settled banner is drawn without the effect, so it counts as fully opaque at no offset.
    if (banner_->isHidden()) return 0;
    return bannerEffect_->isEnabled() ? bannerEffect_->opacity() : 1;
}

double AboutSection::bannerOffset() const { return bannerEffect_->isEnabled() ? bannerEffect_->offset() : 0; }

bool AboutSection::isAnimating() const {
    return logo_->isAnimating() || name_->isAnimating() || version_->isAnimating() || isBannerMoving();
}

void AboutSection::refresh() {
    bool on = updates_ && updates_->controller();
    const auto available = on ? updates_->availableVersion() : std::nullopt;
    bool canCheck = on && updates_->canCheckForUpdates();
    // The check button gives way to the banner as soon as a version is offered.
    check_->setHidden(!on || available.has_value());
    // While a check runs, the updater takes no other.
    const QString checking = "kivo is checking for updates.";
    setEnabledSayingWhy(check_, canCheck, checking);
    // A leaving banner keeps its text while it fades.
    if (available) bannerText_->setText(QString::fromStdString("Version " + *available + " is out"));
    setEnabledSayingWhy(update_, canCheck, checking);
    // Only a change in whether a version is offered moves the banner; a new version while one is
    // shown only changes the text.
    if (available.has_value() != bannerOffered_) {
        bannerOffered_ = available.has_value();
        moveBanner();
    }
}

void AboutSection::moveBanner() {
    // Unseen or with reduced motion there is nothing to animate: the banner jumps to its target.
    if (!isVisible() || reduceMotion_()) {
        settleBanner();
        return;
    }
    double at = main_.clock().uptime().count();
    // Starts from where the banner is drawn now, with the velocity its current transition has at
    // this moment, so a reversal mid-entry turns smoothly.
    Motion opacity{bannerOpacity(), bannerOpacity_.at(at).velocity};
    Motion offset{bannerOffset(), bannerOffset_.at(at).velocity};
    // A hidden banner about to enter starts transparent, bannerSlidePoints to the right, at rest.
    if (bannerOffered_ && banner_->isHidden()) {
        opacity = {0, 0};
        offset = {bannerSlidePoints, 0};
        banner_->show();
    }
    auto towards = [&](Motion from, double to) {
        return Transition{
            .start = at, .from = from.value, .fromVelocity = from.velocity, .to = to, .spring = bannerSpring};
    };
    bannerOpacity_ = towards(opacity, bannerOffered_ ? 1 : 0);
    // Leaving, it only fades, wherever it stands.
    bannerOffset_ = bannerOffered_ ? towards(offset, 0) : standing(offset.value);
    // Enabled with the starting values before the first frame, so a freshly shown banner does not
    // appear at full opacity.
    bannerEffect_->setEnabled(true);
    bannerEffect_->set(opacity.value, offset.value);
    // A running timer is kept; its next frame reads the transitions just replaced.
    if (!bannerFrames_.isRunning()) bannerFrames_.start(Seconds(frameInterval), [this] { bannerFrame(); });
}

void AboutSection::bannerFrame() {
    double at = main_.clock().uptime().count();
    // Settles only once both transitions have ended; when leaving, the offset stands still, so the
    // fade decides.
    if (at >= bannerOpacity_.endTime() && at >= bannerOffset_.endTime()) {
        settleBanner();
        return;
    }
    bannerEffect_->set(bannerOpacity_.at(at).value, bannerOffset_.at(at).value);
}

void AboutSection::settleBanner() {
    bannerFrames_.stop();
    bannerOpacity_ = standing(bannerOffered_ ? 1 : 0);
    bannerOffset_ = standing(0);
    bannerEffect_->setEnabled(false);
    bannerEffect_->set(1, 0);
    // With nothing offered the banner ends hidden, which bannerOpacity reports as 0.
    banner_->setHidden(!bannerOffered_);
}

void AboutSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every showing, not only the first, asks the controller to probe for update information.
    if (updates_) updates_->probeForUpdateInformation();
}

void AboutSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden section never animates: the banner is put at its target, ready for the next
    // showing.
    settleBanner();
}

} // namespace kivo
