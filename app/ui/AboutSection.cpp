#include "ui/AboutSection.h"

#include "core/services/UpdateController.h"
#include "core/widgets/SheenLabel.h"
#include "platform/services/DisplayOptions.h"
#include "platform/services/Bundle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {
// The "arrow.down.circle" symbol: a ring with an arrow pointing down, in the button's text colour.
QIcon arrowDownCircle(const QColor& color) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    painter.drawLine(QPointF(16, 9), QPointF(16, 22));
    QPainterPath head;
    head.moveTo(10.5, 16.5);
    head.lineTo(16, 22);
    head.lineTo(21.5, 16.5);
    painter.drawPath(head);
    return QIcon(pixmap);
}
} // namespace

std::string versionText(const nlohmann::json& info) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto found = info.find(key);
        if (found == info.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    std::string shown = "Version " + text("CFBundleShortVersionString").value_or("\u2013");
    if (auto build = text("CFBundleVersion")) shown += " (" + *build + ")";
    return shown;
}

const std::string& applicationVersionText() {
    static const std::string text = versionText(platform::Bundle::main().info());
    return text;
}

AboutSection::AboutSection(UpdateController* updates, Scheduler& main, ReduceMotion reduceMotion, QWidget* parent)
    : QWidget(parent), updates_(updates) {
    setObjectName("about");
    auto* row = new QHBoxLayout(this);
    row->setSpacing(28);
    row->setContentsMargins(0, 14, 0, 14);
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
    row->addWidget(banner_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    if (updates_) {
        connect(check_, &QPushButton::clicked, this, [this] { updates_->checkForUpdates(); });
        connect(update_, &QPushButton::clicked, this, [this] { updates_->checkForUpdates(); });
        connect(updates_, &UpdateController::changed, this, [this] { refresh(); });
    }
    // The option is changed outside kivo; the sheens follow it at once, the logo at its next movement.
    motionSubscription_ = platform::subscribeJournal(platform::accessibilityOptionsChangedEvent, main, [this](auto&) {
        name_->refreshMotion();
        version_->refreshMotion();
    });
    refresh();
}

bool AboutSection::isAnimating() const {
    return logo_->isAnimating() || name_->isAnimating() || version_->isAnimating();
}

void AboutSection::refresh() {
    bool on = updates_ && updates_->controller();
    const auto available = on ? updates_->availableVersion() : std::nullopt;
    bool canCheck = on && updates_->canCheckForUpdates();
    check_->setHidden(!on || available.has_value());
    check_->setEnabled(canCheck);
    banner_->setHidden(!available);
    bannerText_->setText(available ? QString::fromStdString("Version " + *available + " is out") : QString());
    update_->setEnabled(canCheck);
}

void AboutSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (updates_) updates_->probeForUpdateInformation();
}

} // namespace kivo
