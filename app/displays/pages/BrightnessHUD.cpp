/*
 * Draws and drives the on-screen brightness indicator. BrightnessHUDView paints the rounded card
 * with its title, suns, track and ticks, and offers one accessible progress-bar element whose
 * value is the spoken percentage. BrightnessHUD builds the panel on its first show and places it
 * through screenOf_ and placeBrightnessHUD. It fades the panel in, sliding it too unless motion is
 * reduced, and posts on main_ a hide tagged with the show's generation. That hide fades the panel
 * out and orders it out after fadeOutDuration, unless a newer show has changed the generation
 * meanwhile. Each show and each order-out publishes the frame, visibility, alpha and level to the
 * overlay record.
 */
#include "displays/pages/BrightnessHUD.h"

#include "platform/services/DisplayOptions.h"
#include "platform/services/Overlays.h"
#include "platform/services/ScreenLayout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
constexpr int statusWindowLevel = 25;
// Joins all spaces, transient, full-screen auxiliary.
constexpr unsigned hudCollectionBehavior = 0x109;
constexpr double topMargin = 16;
constexpr double slideDistance = 6;

// One element, labelled, whose value is the level read as a percentage; what is drawn inside adds nothing.
class BrightnessHUDAccessible final : public QAccessibleWidget {
  public:
    // The role is ProgressBar, so a screen reader announces the value that text() returns for
    // QAccessible::Value.
    explicit BrightnessHUDAccessible(BrightnessHUDView* view) : QAccessibleWidget(view, QAccessible::ProgressBar) {}
    QString text(QAccessible::Text kind) const override {
        // The value comes from spokenLevel, the same string that setLevel sends in its
        // value-change event.
        if (kind == QAccessible::Value) return static_cast<const BrightnessHUDView*>(widget())->spokenLevel();
        return QAccessibleWidget::text(kind);
    }
    // No children, so the drawn title, suns and ticks are never separate accessible elements.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// Installed as a Qt factory: for any object that is not a BrightnessHUDView it returns null, and
// Qt then uses its own interfaces.
QAccessibleInterface* brightnessHUDAccessible(const QString&, QObject* object) {
    auto* view = dynamic_cast<BrightnessHUDView*>(object);
    return view ? new BrightnessHUDAccessible(view) : nullptr;
}

// Eight rays spaced 45° apart. Small sun (radius 2.5): rays run from 4.0 to 6.0 from the centre.
// Large sun (radius 3.5): from 6.0 to 9.0.
void drawSun(QPainter& painter, QPointF centre, double radius, bool large) {
    painter.drawEllipse(centre, radius, radius);
    const int rays = 8;
    for (int i = 0; i < rays; ++i) {
        double angle = i * M_PI / 4;
        double inner = radius + (large ? 2.5 : 1.5);
        double outer = inner + (large ? 3.0 : 2.0);
        painter.drawLine(QPointF(centre.x() + inner * std::cos(angle), centre.y() + inner * std::sin(angle)),
                         QPointF(centre.x() + outer * std::cos(angle), centre.y() + outer * std::sin(angle)));
    }
}
} // namespace

BrightnessHUDView::BrightnessHUDView(QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(BrightnessHUD::width), static_cast<int>(BrightnessHUD::height));
    // A function-local static runs the installation once per process, however many views are
    // built.
    static const bool accessible = [] {
        QAccessible::installFactory(brightnessHUDAccessible);
        return true;
    }();
    (void)accessible;
    setAccessibleName("Display brightness");
    setLevel(0);
}

// NaN counts as 0, then the level is clamped to 0…1. With barWidth 228: level 0.25 gives 57, level
// 1.4 gives 228.
double BrightnessHUDView::filledWidth(double barWidth, double level) {
    return barWidth * std::clamp(std::isnan(level) ? 0.0 : level, 0.0, 1.0);
}

void BrightnessHUDView::setLevel(double level) {
    level_ = level;
    // The event is built only while an accessibility client is listening.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, spokenLevel());
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QString BrightnessHUDView::spokenLevel() const {
    // Uses the same NaN and clamp rules as filledWidth. Level 0.456 rounds 45.6 to 46, followed by
    // the locale's percent sign.
    double level = std::isnan(level_) ? 0.0 : std::clamp(level_, 0.0, 1.0);
    return QLocale().toString(std::round(level * 100)) + QLocale().percent();
}

void BrightnessHUDView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    // A half-pixel inset keeps the 1-pixel antialiased stroke inside the widget's bounds.
    QRectF surface = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath rounded;
    rounded.addRoundedRect(surface, 27, 27);
    painter.fillPath(rounded, palette().color(QPalette::Window));
    QColor stroke = primary;
    stroke.setAlphaF(0.15f);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(rounded);

    // Title, then the row of symbol, bar and symbol: padding 18 across and 13 down, spacing 9.
    QFont headline = font();
    headline.setBold(true);
    painter.setFont(headline);
    painter.setPen(primary);
    QFontMetricsF metrics(headline);
    const double left = 18, right = width() - 18.0;
    painter.drawText(QPointF(left, 13 + metrics.ascent()), "Display");
    // Row centre = top padding + title line height + spacing 9 + 6. With a 16-point line that is
    // 13 + 16 + 9 + 6 = 44.
    const double rowCentre = 13 + metrics.height() + 9 + 6;
    painter.setBrush(primary);
    drawSun(painter, QPointF(left + 5, rowCentre), 2.5, false);
    drawSun(painter, QPointF(right - 7, rowCentre), 3.5, true);

    // The bar fills the space between the suns (10 for the small one, 14 for the large one, each
    // plus spacing 9). At width 306: barLeft 37, barRight 265, barWidth 228.
    const double barLeft = left + 10 + 9, barRight = right - 14 - 9, barWidth = barRight - barLeft;
    const double trackTop = rowCentre - 4.5;
    QColor track = primary;
    track.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(barLeft, trackTop, barWidth, 4), 2, 2);
    painter.setBrush(primary);
    painter.drawRoundedRect(QRectF(barLeft, trackTop, filledWidth(barWidth, level_), 4), 2, 2);
    QColor tick = primary;
    tick.setAlphaF(0.16f);
    painter.setBrush(tick);
    for (int i = 0; i < 16; ++i) {
        // The first and last tick centres sit 1.25 inside the bar's ends, with 15 equal gaps
        // between them; for barWidth 228 each gap is 15.03.
        double x = barLeft + 1.25 + i * (barWidth - 2.5) / 15.0;
        painter.drawEllipse(QPointF(x, trackTop + 4 + 5 + 1.25), 1.25, 1.25);
    }
}

HUDPlacement placeBrightnessHUD(const HUDScreen& screen) {
    // Example: frameX 0, frameWidth 1440, visibleTop 25 gives x = 720 − 153 = 567 and y = 41.
    return {screen.frameX + screen.frameWidth / 2 - BrightnessHUD::width / 2, screen.visibleTop + topMargin};
}

std::optional<HUDScreen> machineScreenOf(std::uint32_t displayID) {
    try {
        auto screens = platform::readVisibleScreens();
        if (screens.empty()) return std::nullopt;
        auto chosen = std::find_if(screens.begin(), screens.end(), [&](const platform::VisibleScreen& screen) {
            return screen.screen.number == displayID;
        });
        // The main screen comes first.
        const auto& screen = chosen != screens.end() ? *chosen : screens.front();
        return HUDScreen{screen.frame.x, screen.frame.width, screen.visibleFrame.y};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

BrightnessHUD::BrightnessHUD(Scheduler& main, std::function<std::optional<HUDScreen>(std::uint32_t)> screenOf)
    : main_(main), screenOf_(std::move(screenOf)) {}

// Both pending tasks capture this, so they are cancelled before the panel goes. Deleting the panel
// also deletes its child view and animations.
BrightnessHUD::~BrightnessHUD() {
    pendingHide_.cancel();
    pendingOrderOut_.cancel();
    delete panel_;
}

void BrightnessHUD::show(std::uint32_t displayID, double level) {
    auto screen = screenOf_ ? screenOf_(displayID) : std::nullopt;
    // With no screen, nothing changes: not the panel, not the generation and not the published
    // record.
    if (!screen) return;
    placement_ = placeBrightnessHUD(*screen);
    displayID_ = displayID;
    if (!panel_) {
        // Built once on the first show. These flags keep it from activating the app, taking focus
        // or receiving mouse events.
        panel_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
        panel_->setAttribute(Qt::WA_ShowWithoutActivating);
        panel_->setAttribute(Qt::WA_TranslucentBackground);
        panel_->setFocusPolicy(Qt::NoFocus);
        panel_->setFixedSize(static_cast<int>(width), static_cast<int>(height));
        content_ = new BrightnessHUDView(panel_);
    }
    content_->setLevel(level);
    pendingHide_.cancel();
    pendingOrderOut_.cancel();
    // Any earlier hide or order-out that still runs now sees a stale generation and returns.
    ++generation_;
    if (shown_) {
        // Back to full opacity at once, even half way through a fade-out.
        stopAnimations();
        // The panel moves at once, because the new show may be for another display.
        panel_->move(static_cast<int>(placement_.x), static_cast<int>(placement_.y));
        fadeTo(1, Seconds(0));
    } else {
        bool still = false;
        try {
            // If reading the setting fails, still stays false and the slide runs.
            still = platform::reduceMotion();
        } catch (const std::exception&) {
        }
        // It slides 6 points down into place while it fades in, unless motion is to be reduced.
        panel_->move(static_cast<int>(placement_.x), static_cast<int>(placement_.y - (still ? 0 : slideDistance)));
        panel_->setWindowOpacity(0);
        panel_->show();
        shown_ = true;
        // Clears any leftover animation. DeleteWhenStopped deletes a stopped animation, and the
        // QPointer fields then read null.
        stopAnimations();
        if (!still) {
            slide_ = new QPropertyAnimation(panel_, "pos", panel_);
            slide_->setDuration(static_cast<int>(fadeInDuration.count() * 1000));
            slide_->setEndValue(QPoint(static_cast<int>(placement_.x), static_cast<int>(placement_.y)));
            slide_->start(QAbstractAnimation::DeleteWhenStopped);
        }
        fadeTo(1, fadeInDuration);
    }
    publish();
    auto generation = generation_;
    pendingHide_ = main_.postAfter(hideDelay, [this, generation] { hide(generation); });
}

void BrightnessHUD::hide(std::uint64_t generation) {
    if (generation != generation_) return;
    // The handle has fired, so it is dropped.
    pendingHide_ = {};
    if (!panel_ || !shown_) return;
    fadeTo(0, fadeOutDuration);
    // The panel is ordered out only after the fade ends; the generation check inside covers a show
    // that came during the fade.
    pendingOrderOut_ = main_.postAfter(fadeOutDuration, [this, generation] {
        // A show during the fade brought the panel back: it stays.
        if (generation != generation_) return;
        panel_->hide();
        shown_ = false;
        publish();
    });
}

void BrightnessHUD::fadeTo(double alpha, Seconds duration) {
    // alpha_ holds the target, not the current opacity, so publish reports where the fade is
    // heading.
    alpha_ = alpha;
    if (fade_) fade_->stop();
    // A zero duration sets the opacity immediately; a show on an already-shown panel uses this.
    if (duration.count() <= 0) {
        panel_->setWindowOpacity(alpha);
        return;
    }
    fade_ = new QPropertyAnimation(panel_, "windowOpacity", panel_);
    fade_->setDuration(static_cast<int>(duration.count() * 1000));
    fade_->setEndValue(alpha);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void BrightnessHUD::stopAnimations() {
    if (fade_) fade_->stop();
    if (slide_) slide_->stop();
}

void BrightnessHUD::publish() {
    platform::OverlayWindow window;
    window.displayID = displayID_;
    window.x = placement_.x;
    window.y = placement_.y;
    window.width = width;
    window.height = height;
    window.level = statusWindowLevel;
    window.collectionBehavior = hudCollectionBehavior;
    window.visible = shown_;
    window.ignoresMouseEvents = true;
    // A panel that is not shown is reported with alpha 0, whatever alpha_ holds.
    window.alpha = shown_ ? alpha_ : 0.0;
    window.value = content_ ? content_->level() : 0.0;
    try {
        platform::publishOverlayWindow(recordName, window);
    } catch (const std::exception&) {
        // The record is for scripts to watch; the indicator itself is shown all the same.
    }
}

} // namespace kivo
