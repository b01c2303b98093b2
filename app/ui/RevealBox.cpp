#include "ui/RevealBox.h"

#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
constexpr Seconds frameInterval{1.0 / 60};

double easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }
} // namespace

RevealBox::RevealBox(QWidget* content, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), content_(content), scheduler_(scheduler), frames_(scheduler) {
    content_->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QWidget::setVisible(false);
}

int RevealBox::fullHeight() const { return std::max(0, content_->sizeHint().height()); }

QSize RevealBox::sizeHint() const {
    return {content_->sizeHint().width(), static_cast<int>(std::lround(fullHeight() * progress_))};
}

QSize RevealBox::minimumSizeHint() const { return {content_->minimumSizeHint().width(), sizeHint().height()}; }

void RevealBox::setRevealed(bool revealed, bool animate) {
    if (revealed == revealed_ && (frames_.isRunning() || progress_ == (revealed ? 1.0 : 0.0))) return;
    revealed_ = revealed;
    if (!animate) {
        frames_.stop();
        show(revealed ? 1 : 0);
        return;
    }
    from_ = progress_;
    startedAt_ = scheduler_.clock().uptime();
    frames_.start(frameInterval, [this] { step(); });
    // The first frame is drawn now, so the box starts to move on this turn.
    show(progress_);
}

void RevealBox::step() {
    double target = revealed_ ? 1 : 0;
    // Turning round half-way takes the part of the duration that is left to cover.
    double span = std::max(std::abs(target - from_), 1e-9) * duration.count();
    double t = std::clamp((scheduler_.clock().uptime() - startedAt_).count() / span, 0.0, 1.0);
    if (t >= 1) {
        frames_.stop();
        show(target);
        return;
    }
    show(from_ + (target - from_) * easeInOut(t));
}

void RevealBox::show(double progress) {
    progress_ = progress;
    bool settled = progress == 0 || progress == 1;
    if (settled)
        content_->setGraphicsEffect(nullptr);
    else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(content_);
            content_->setGraphicsEffect(effect);
        }
        effect->setOpacity(progress);
    }
    setFixedHeight(static_cast<int>(std::lround(fullHeight() * progress)));
    QWidget::setVisible(progress > 0);
    placeContent();
    updateGeometry();
}

void RevealBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}

void RevealBox::placeContent() {
    // The content keeps its full height and hangs from the box's lower edge: it comes down from the top.
    int full = fullHeight();
    content_->setGeometry(0, height() - full, width(), full);
}

} // namespace kivo
