/*
 * Builds the modal permission setup dialog: a heading, one row per permission, a restart footnote,
 * the "Don't ask at launch" checkbox and the button row. The constructor fixes each row's kind
 * before makeRow, because makeRow reads it for the title and for the settings address its button
 * opens. update() runs once at the end of construction and again on every changed() of the model.
 * Each time it rewrites every title, status, symbol and visibility from the model and the stored
 * defaults, then emits contentChanged(). describe() reads the widgets back, so it reports what is
 * on screen rather than the model.
 */
#include "ui/PermissionsSheet.h"

#include "core/widgets/Symbols.h"

#include "core/widgets/PageBlocks.h"
#include "core/widgets/SoundToggle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {
using Kind = PermissionsModel::Kind;

// The row's state symbol: a green circle with a check mark when granted, an orange one with an
// exclamation mark otherwise.
class StateSymbol : public QWidget {
  public:
    // The fixed 20 by 20 size gives paintEvent a circle of 18 points once it is inset by one point
    // on each side.
    explicit StateSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }
    // An unchanged state returns early, so repeated updates neither reset the property nor
    // schedule a repaint. The state is also published as the dynamic property "granted", alongside
    // granted().
    void setGranted(bool granted) {
        if (granted == granted_) return;
        granted_ = granted;
        setProperty("granted", granted);
        QWidget::update();
    }
    bool granted() const { return granted_; }

  protected:
    // Every mark is placed relative to the circle's centre, so it stays centred whatever the
    // widget's size.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(granted_ ? QColor(52, 199, 89) : QColor(255, 149, 0));
        painter.drawEllipse(circle);
        // Round caps matter for the exclamation mark: drawPoint with this pen gives a round dot as
        // wide as the 2.2-point stroke.
        QPen mark(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(mark);
        auto c = circle.center();
        if (granted_) {
            QPainterPath check;
            check.moveTo(c + QPointF(-4.5, 0.5));
            check.lineTo(c + QPointF(-1.2, 3.8));
            check.lineTo(c + QPointF(4.8, -3.5));
            // The brush still holds the circle's colour; without clearing it, drawPath would fill
            // the check mark's outline as well as stroke it.
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(check);
        } else {
            painter.drawLine(c + QPointF(0, -5), c + QPointF(0, 1.2));
            painter.drawPoint(c + QPointF(0, 4.6));
        }
    }

  private:
    bool granted_ = false;
};

} // namespace

// The environment holds the model and the defaults by reference, so both must outlive the sheet.
// The actions and the sound pointer are moved in.
PermissionsSheet::PermissionsSheet(PermissionsSheetEnvironment environment, QWidget* parent)
    : QDialog(parent), env_(std::move(environment)) {
    setObjectName("permissionsSheet");
    setWindowTitle("Permissions");
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(440);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* heading = new QWidget(this);
    auto* headingLayout = new QHBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(8);
    headingLayout->addWidget(new SymbolView("hand.raised", 22, false, heading));
    auto* title = new QLabel("Permissions", heading);
    auto font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setBold(true);
    title->setFont(font);
    headingLayout->addWidget(title);
    headingLayout->addStretch(1);
    layout->addWidget(heading);

    auto* intro =
        secondaryLabel("kivo needs these to manage windows, the mouse, the keyboard and the notch.", 1.0, this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // Slot 0 is Accessibility and slot 1 is Input Monitoring, the same order openSettingsButton
    // indexes by.
    rows_[0].kind = Kind::accessibility;
    rows_[1].kind = Kind::inputMonitoring;
    for (auto& row : rows_) layout->addWidget(makeRow(row, this));

    footnote_ = secondaryLabel("After allowing Input Monitoring, restart kivo: macOS applies it only to a new launch.",
                               1.0, this);
    footnote_->setWordWrap(true);
    layout->addWidget(footnote_);

    declineRow_ = new QWidget(this);
    auto* declineRow = new QHBoxLayout(declineRow_);
    declineRow->setContentsMargins(0, 0, 0, 0);
    decline_ = new QCheckBox("Don't ask at launch", declineRow_);
    // The handler only stores the new value. update() later shows the stored value again with the
    // checkbox's signals blocked, so showing it writes nothing back.
    connectSoundToggle(decline_, this, env_.sounds, [this](bool declined) {
        env_.defaults.set(declinedKey, platform::DefaultValue::boolean(declined));
    });
    declineRow->addWidget(decline_);
    declineRow->addStretch(1);
    layout->addWidget(declineRow_);

    auto* buttons = new QHBoxLayout();
    checkAgain_ = new QPushButton("Check again", this);
    checkAgain_->setAutoDefault(false);
    connect(checkAgain_, &QPushButton::clicked, this, [this] { checkAgain(); });
    restart_ = new QPushButton("Restart kivo", this);
    restart_->setAutoDefault(false);
    // With no relaunch action set, the button does nothing.
    connect(restart_, &QPushButton::clicked, this, [this] {
        if (env_.actions.relaunch) env_.actions.relaunch();
    });
    // Done is the default button, so Return closes the sheet with accept(). The other buttons turn
    // auto-default off so focus never makes them the default.
    done_ = new QPushButton("Done", this);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(checkAgain_);
    buttons->addWidget(restart_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    layout->addLayout(buttons);

    // The connection is tied to the sheet, so it ends when the sheet is destroyed.
    connect(&env_.model, &PermissionsModel::changed, this, [this] { update(); });
    update();
}

// Stores the row's widgets in `row` so that update() and describe() can reach them later. The kind
// is captured by value, so the button's handler does not depend on the row staying where it is.
QWidget* PermissionsSheet::makeRow(Row& row, QWidget* parent) {
    auto* surface = new GlassSurface(parent, 12);
    auto* layout = new QHBoxLayout(surface);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    auto* symbol = new StateSymbol(surface);
    row.symbol = symbol;
    layout->addWidget(symbol);
    row.title = new QLabel(title(row.kind), surface);
    auto font = row.title->font();
    font.setBold(true);
    row.title->setFont(font);
    layout->addWidget(row.title);
    layout->addSpacing(8);
    layout->addStretch(1);
    row.status = secondaryLabel("", 1.0, surface);
    layout->addWidget(row.status);
    row.openSettings = new QPushButton("Open Settings", surface);
    row.openSettings->setAutoDefault(false);
    row.openSettings->setAccessibleName("Open " + row.title->text() + " settings");
    auto kind = row.kind;
    connect(row.openSettings, &QPushButton::clicked, this, [this, kind] {
        // The return value of openURL is ignored, and a missing action makes the button do
        // nothing.
        if (env_.actions.openURL) env_.actions.openURL(PermissionsModel::permissionSettingsURL(kind));
    });
    layout->addWidget(row.openSettings);
    return surface;
}

// The system version is asked on every call, so a title set when the version was unreadable is
// corrected at the next update. An empty version action falls back to the platform default.
QString PermissionsSheet::title(Kind kind) const {
    if (kind == Kind::inputMonitoring) return "Input Monitoring";
    const int major =
        env_.actions.systemMajorVersion ? env_.actions.systemMajorVersion() : platform::defaultSystemMajorVersion();
    // For example, a major version of 26 gives "Accessibility", and 27 gives "Device Control and
    // Data Access".
    return major <= 26 ? "Accessibility" : "Device Control and Data Access";
}

// Status per row: granted shows "Active". Input Monitoring that is not granted but waits for a
// restart shows "Restart kivo". Anything else shows "Inactive". The Accessibility row therefore
// never shows the restart text.
void PermissionsSheet::update() {
    const auto& model = env_.model;
    const bool inputMonitoring = model.inputMonitoringGranted();
    for (auto& row : rows_) {
        row.title->setText(title(row.kind));
        bool granted = row.kind == Kind::accessibility ? model.deviceControlGranted() : inputMonitoring;
        static_cast<StateSymbol*>(row.symbol)->setGranted(granted);
        if (granted)
            row.status->setText("Active");
        else if (row.kind == Kind::inputMonitoring && model.inputMonitoringNeedsRestart())
            row.status->setText("Restart kivo");
        else
            row.status->setText("Inactive");
    }
    // The footnote and the restart button follow Input Monitoring alone. The decline row stays
    // while any permission is missing.
    footnote_->setHidden(inputMonitoring);
    restart_->setHidden(inputMonitoring);
    declineRow_->setHidden(model.allGranted());
    {
        // The blocker silences every signal of the checkbox while the stored value is shown. A
        // missing value shows it unchecked.
        QSignalBlocker quiet(decline_);
        decline_->setChecked(env_.defaults.boolean(declinedKey).value_or(false));
    }
    // Emitted on every update, even when nothing shown has changed.
    emit contentChanged();
}

// The model is refreshed before the features re-check, so they decide against its new state.
void PermissionsSheet::checkAgain() {
    env_.model.refresh();
    if (env_.actions.recheckFeatures) env_.actions.recheckFeatures();
}

QPushButton* PermissionsSheet::openSettingsButton(Kind kind) const {
    // Any kind other than Accessibility maps to the Input Monitoring row.
    return rows_[kind == Kind::accessibility ? 0 : 1].openSettings;
}

nlohmann::json PermissionsSheet::describe() const {
    auto rows = nlohmann::json::array();
    for (const auto& row : rows_)
        rows.push_back({{"title", row.title->text().toStdString()},
                        {"status", row.status->text().toStdString()},
                        {"granted", static_cast<const StateSymbol*>(row.symbol)->granted()}});
    return {{"rows", rows},
            {"footnote", !footnote_->isHidden()},
            {"restartButton", !restart_->isHidden()},
            {"declineCheckbox", !declineRow_->isHidden()}};
}

// Asks for 500 points of width and the dialog layout's own height. The 440-point minimum still
// lets it be narrower.
QSize PermissionsSheet::sizeHint() const { return {500, QDialog::sizeHint().height()}; }

} // namespace kivo
