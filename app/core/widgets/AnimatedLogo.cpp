/*
 * Draws and animates the brick logo. Each brick's Transition gives its progress at a moment on the
 * main scheduler's clock, and paintEvent turns that progress into opacity and a drop offset, with
 * a hover ripple adding lift. setBuilt retargets every brick from where it is now, velocity
 * included, so a click during a build turns smoothly into a fall. A single repeating timer
 * repaints while any brick moves or a ripple runs, then stops itself; hiding stops every timer and
 * resets the logo to unbuilt.
 */
#include "core/widgets/AnimatedLogo.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kivo {

namespace {
// Sixty repaints a second, about 16.7 ms apart.
constexpr double frameInterval = 1.0 / 60;
} // namespace

AnimatedLogo::AnimatedLogo(Scheduler& main, ReduceMotion reduceMotion, QWidget* parent)
    : QWidget(parent), main_(main), reduceMotion_(std::move(reduceMotion)) {
    setAccessibleName("kivo");
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    double start = now();
    // Every brick rests at 0, so nothing is drawn until the first build.
    for (auto& brick : bricks_) brick = Transition{.start = start, .from = 0, .to = 0};
}

double AnimatedLogo::now() const { return main_.clock().uptime().count(); }

bool AnimatedLogo::isAnimating() const {
    return frames_.isRunning() || rebuild_.isRunning() || firstBuild_.isRunning();
}

void AnimatedLogo::setBuilt(bool built, Movement movement) {
    isBuilt_ = built;
    double start = now();
    for (int i = 0; i < logoBrickCount; ++i) {
        // Starting from the sampled value and velocity lets a new movement continue the current
        // one without a jump.
        auto current = bricks_[i].at(start);
        Transition next{
            .start = start, .from = current.value, .fromVelocity = current.velocity, .to = built ? 1.0 : 0.0};
        if (movement == Movement::none) {
            // With from equal to to, the brick stands at its target at once.
            next.from = next.to;
            next.fromVelocity = 0;
        } else if (movement == Movement::fall) {
            next.curve = Transition::Curve::easeIn;
            next.duration = clickFallSeconds;
        } else if (built) {
            // Only a build staggers the bricks by rank; a fall moves them all together with no
            // delay.
            next.delay = buildDelay(buildRanks()[i]);
        }
        bricks_[i] = next;
    }
    // A jump needs no frames; the single update below repaints it.
    if (movement != Movement::none) startFrames();
    update();
}

void AnimatedLogo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (isBuilt_) return;
    if (reduceMotion_()) {
        setBuilt(true, Movement::none);
        return;
    }
    // On the next turn, so that the bricks drop in from above with their delays.
    firstBuild_.start(Seconds(0), [this] { setBuilt(true, Movement::build); });
}

void AnimatedLogo::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    firstBuild_.stop();
    rebuild_.stop();
    frames_.stop();
    waveStart_.reset();
    pressed_ = false;
    // The next appearance builds the cube again.
    setBuilt(false, Movement::none);
}

void AnimatedLogo::click() {
    // isBuilt_ turns true as soon as a build begins, so a click during the build already sends the
    // bricks falling.
    if (!isBuilt_ || reduceMotion_()) return;
    setBuilt(false, Movement::fall);
    rebuild_.start(Seconds(rebuildDelaySeconds), [this] { setBuilt(true, Movement::build); });
}

void AnimatedLogo::hoverChanged(bool hovered) {
    // Only entering while built starts a ripple; entering while unbuilt just records the hover, so
    // no ripple comes until the pointer leaves and enters again.
    if (hovered && !isHovered_ && isBuilt_) {
        isHovered_ = true;
        // With reduce motion on, the hover is recorded but waveCount does not advance.
        if (reduceMotion_()) return;
        ++waveCount_;
        // A new ripple starts over from the bricks' places.
        waveStart_ = now();
        startFrames();
        return;
    }
    isHovered_ = hovered;
}

void AnimatedLogo::startFrames() {
    if (!frames_.isRunning()) frames_.start(Seconds(frameInterval), [this] { frame(); });
}

void AnimatedLogo::frame() {
    update();
    double at = now();
    bool moving = false;
    for (const auto& brick : bricks_) moving = moving || at < brick.endTime();
    // The ripple ends once the brick at the last rank, brick count minus one, has finished its
    // lift.
    if (waveStart_ && at - *waveStart_ >= waveEndTime(logoBrickCount - 1)) waveStart_.reset();
    if (!moving && !waveStart_) frames_.stop();
}

void AnimatedLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The logo fills the largest centred square, so a 120 by 92 widget draws it 92 wide, 14 in
    // from each side.
    double side = std::min(width(), height());
    LogoRect square{(width() - side) / 2, (height() - side) / 2, side, side};
    QColor primary = palette().color(QPalette::WindowText);
    double at = now();
    for (int i = 0; i < logoBrickCount; ++i) {
        double progress = bricks_[i].at(at).value;
        // Opacity is clamped, but the offset below uses the raw progress, so an overshooting curve
        // still moves the brick.
        double opacity = std::clamp(progress, 0.0, 1.0);
        if (opacity <= 0) continue;
        double lift = waveStart_ ? waveLift(waveRanks()[i], at - *waveStart_) : 0;
        // At progress 0 a brick sits a full brickDropFraction of the side above its place; at
        // progress 1 only the ripple's lift moves it.
        double dy = (-brickDropFraction * (1 - progress) - lift) * side;
        auto corners = logoBricks()[i].corners(square);
        QPainterPath path;
        path.moveTo(corners[0].x, corners[0].y + dy);
        for (int c = 1; c < 4; ++c) path.lineTo(corners[c].x, corners[c].y + dy);
        path.closeSubpath();
        painter.setOpacity(opacity);
        painter.fillPath(path, primary);
    }
}

void AnimatedLogo::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
}

void AnimatedLogo::mouseReleaseEvent(QMouseEvent* event) {
    // The whole square is the hit area.
    bool inside = rect().contains(event->position().toPoint());
    // A click needs a left press and a left release inside the widget; any release clears the
    // press.
    if (event->button() == Qt::LeftButton && pressed_ && inside) click();
    pressed_ = false;
}

void AnimatedLogo::enterEvent(QEnterEvent*) { hoverChanged(true); }
void AnimatedLogo::leaveEvent(QEvent*) { hoverChanged(false); }

} // namespace kivo
