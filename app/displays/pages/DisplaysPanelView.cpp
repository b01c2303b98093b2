/*
 * Builds the Displays page: one DisplayCard per display, an empty state, a lasting warning and a
 * transient message row. DisplaysPanelView redraws on every DisplayController::changed signal. It
 * reads names again only when the display list changed, creates cards for new ids, removes cards
 * for ids that are gone, puts the cards in the controller's order and redraws each one with a
 * shared Context of names. A card calls controller operations only from clicked, activated and
 * slider changes, and then resyncs from its stored record and context. Its redraws set pickers and
 * checkboxes with their signals blocked. The free helpers compute badges, the identifier line,
 * control fractions and resolution choices.
 */
#include "displays/pages/DisplaysPanelView.h"

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/CapsuleSliderRow.h"
#include "core/widgets/KeptFocus.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Picker.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "displays/DisplayController.h"
#include "displays/DisplayNames.h"
#include "displays/pages/BrightnessSliderRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kivo {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

QHBoxLayout* rowLayout(int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

using Options = std::vector<std::pair<QString, QVariant>>;

// Refills a picker only when its options changed, so a redraw leaves an open list alone; then selects
// the index (-1: nothing). Emits nothing.
void setOptions(QComboBox* combo, const Options& options, int selected) {
    // While blocked, clear, addItem and setCurrentIndex emit no signals, so refilling a picker
    // never reaches its activated handler.
    QSignalBlocker blocker(combo);
    // Every text and tag is compared pair by pair. Any difference rebuilds the whole list; an
    // identical list is left alone and only the selection moves.
    bool same = combo->count() == static_cast<int>(options.size());
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == options[i].first && combo->itemData(i) == options[i].second;
    if (!same) {
        combo->clear();
        for (const auto& [text, tag] : options) combo->addItem(text, tag);
    }
    // An index of -1 shows no selection, which is what indexOfTag returns for a missing tag.
    combo->setCurrentIndex(selected);
}

// Returns the first entry with an equal tag, or -1 when none matches.
int indexOfTag(const Options& options, const QVariant& tag) {
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].second == tag) return static_cast<int>(i);
    return -1;
}

QComboBox* picker(const QString& accessibleName, QWidget* parent) { return new Picker(accessibleName, parent); }

// The input sources a picker offers besides the current one: MCCS input values.
const std::vector<std::pair<const char*, std::int64_t>>& inputSources() {
    // Built once on the first call. The current input is added ahead of these entries in
    // redrawDetails.
    static const std::vector<std::pair<const char*, std::int64_t>> sources = {
        {"DisplayPort 1", 15}, {"DisplayPort 2", 16}, {"HDMI 1", 17}, {"HDMI 2", 18}};
    return sources;
}

// The values written for power on and off. In redrawDetails a reading counts as on only when it
// equals ddcPowerOnValue.
constexpr std::int64_t ddcPowerOnValue = 1;
constexpr std::int64_t ddcPowerOffValue = 4;

} // namespace

std::vector<std::string> displayBadges(const DisplayRecord& display, const std::set<std::uint32_t>& extendedCapableIDs,
                                       const std::set<std::uint32_t>& softwareBrightnessIDs,
                                       const std::map<std::uint32_t, DDCControlsReport>& ddcReports) {
    // Exactly one source badge comes first, chosen in this order. A built-in display with extended
    // range gets "Combined XDR", then "EDR/XDR". An external display in the software set with an
    // available DDC report gets "Software", then "DDC".
    const bool extended = extendedCapableIDs.count(display.id) > 0;
    std::vector<std::string> badges;
    if (display.builtin && extended)
        badges.push_back("Combined XDR");
    else if (softwareBrightnessIDs.count(display.id))
        badges.push_back("Software");
    else if (display.builtin)
        badges.push_back("Apple brightness");
    else
        badges.push_back("Hardware");
    if (extended) badges.push_back("EDR/XDR");
    // Only the report's available flag matters here, while the DDC section in redrawDetails also
    // needs at least one control.
    if (auto report = ddcReports.find(display.id); report != ddcReports.end() && report->second.available)
        badges.push_back("DDC");
    return badges;
}

std::string displayIdentifierLine(const DisplayRecord& display) {
    char vendor[16];
    char model[16];
    // %04X pads to at least four uppercase hex digits: 0x1A2 gives "01A2".
    std::snprintf(vendor, sizeof vendor, "%04X", display.vendor);
    std::snprintf(model, sizeof model, "%04X", display.model);
    // Example: "ID 3 · VID 01A2 · PID 00F0 · Serial 7 · Origin 1440, 0".
    return "ID " + std::to_string(display.id) + " · VID " + vendor + " · PID " + model + " · Serial " +
           std::to_string(display.serial) + " · Origin " + std::to_string(display.originX) + ", " +
           std::to_string(display.originY);
}

double deviceControlFraction(const DDCControlReading& reading) {
    // A max below 1 gives 0 instead of a division by zero. For current 30 and max 100 the result
    // is 0.3; current 120 is clamped to 1.
    if (reading.max < 1) return 0;
    return std::clamp(static_cast<double>(reading.current) / static_cast<double>(reading.max), 0.0, 1.0);
}

namespace {
// A tool button whose title is cut with an ellipsis when the card is narrower than the title.
class DisclosureButton : public QToolButton {
  public:
    explicit DisclosureButton(QWidget* parent) : QToolButton(parent) {
        // A tool button keeps its size by default; this one may narrow down to its longest word, taking
        // more lines as it does.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QSize minimumSizeHint() const override {
        auto metrics = fontMetrics();
        int longest = 0;
        for (const auto& word : text().split(' ', Qt::SkipEmptyParts))
            longest = std::max(longest, metrics.horizontalAdvance(word));
        // Minimum width = chrome plus the widest single word, so a narrow card wraps the title
        // rather than squeezing a word. The height is that of one line.
        return {chrome() + longest, sizeHint().height()};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Each line after the first adds one lineSpacing: three lines give sizeHint height + 2 ×
        // lineSpacing.
        return sizeHint().height() + (static_cast<int>(lines(width).size()) - 1) * fontMetrics().lineSpacing();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // The paint uses the wrapped lines joined by newlines, not the stored one-line text.
        option.text = lines(width()).join('\n');
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }

  private:
    // What the button takes besides its text: the arrow, the gaps and the margins.
    int chrome() const { return sizeHint().width() - fontMetrics().horizontalAdvance(text()); }
    // The text broken between its words into lines that fit a button this wide.
    QStringList lines(int width) const {
        // Greedy wrapping: a word joins the current line when that line, a space and the word fit
        // in room; otherwise it starts a new line. A word wider than room still gets a line of its
        // own.
        const int room = width - chrome();
        auto metrics = fontMetrics();
        QStringList result;
        for (const auto& word : text().split(' ', Qt::SkipEmptyParts)) {
            if (!result.isEmpty() && metrics.horizontalAdvance(result.back() + ' ' + word) <= room)
                result.back() += ' ' + word;
            else
                result.push_back(word);
        }
        // Empty text still yields one empty line, so heightForWidth never adds a negative number
        // of lines.
        if (result.isEmpty()) result.push_back(QString());
        return result;
    }
};
} // namespace

std::vector<DisplayMode> resolutionChoices(const DisplayRecord& display) {
    std::vector<DisplayMode> choices;
    // An unusable mode is kept when it is the current one, so the picker can still select what the
    // display shows.
    for (const auto& mode : display.modes)
        if (mode.usable || mode.id == display.currentModeID) choices.push_back(mode);
    // The stable sort orders by width, then height, then refresh rate, each descending. For
    // example, 1920×1080@60, 2560×1440@60 and 1920×1080@120 sort as 2560×1440@60, 1920×1080@120,
    // 1920×1080@60; equal modes keep their list order.
    std::stable_sort(choices.begin(), choices.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (a.width != b.width) return a.width > b.width;
        if (a.height != b.height) return a.height > b.height;
        return a.refreshRate > b.refreshRate;
    });
    return choices;
}

DeviceLevelRow::DeviceLevelRow(const QString& title, KIVOSounds* sounds, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, this);
    label->setFixedWidth(90);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    // The slider maps 0…1 onto CapsuleSliderRow::resolution steps. Arrow keys move 1% of that
    // range and page keys 10%.
    slider_ = new ValueSlider(linearScale(0, 1, CapsuleSliderRow::resolution), sounds, this);
    slider_->setSingleStep(CapsuleSliderRow::resolution / 100);
    slider_->setPageStep(CapsuleSliderRow::resolution / 10);
    slider_->setAccessibleName(title);
    layout->addWidget(slider_, 1, Qt::AlignVCenter);
    percent_ = new QLabel(this);
    percent_->setFixedWidth(42);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of one width, so the text does not shift while the slider moves.
    auto digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(label->font().pointSizeF());
    percent_->setFont(digits);
    layout->addWidget(percent_, 0, Qt::AlignVCenter);
}

void DeviceLevelRow::setFraction(double fraction) {
    slider_->showValue(fraction);
    // Rounds to the nearest whole percent: 0.456 shows "46%".
    percent_->setText(QString::number(std::lround(fraction * 100)) + "%");
}

DisplayCard::DisplayCard(DisplayController& controller, DisplayRecord display, KIVOSounds* sounds, OpenURL openURL,
                         QWidget* parent)
    : GlassSurface(parent, 18), controller_(controller), display_(std::move(display)), sounds_(sounds),
      openURL_(std::move(openURL)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(12);

    auto* header = rowLayout(12);
    icon_ = new SymbolTile(display_.builtin ? "laptopcomputer" : "display", 38, 11, this);
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    name_->setFont(scaledFont(name_->font(), 1.0, QFont::DemiBold));
    titles->addWidget(name_);
    badges_ = new QWidget(this);
    auto* badgeRow = new QHBoxLayout(badges_);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(5);
    // The stretch is added before any badge exists. Badges are later inserted at indices 0…n−1,
    // ahead of it, so they line up on the left.
    badgeRow->addStretch(1);
    titles->addWidget(badges_);
    header->addLayout(titles);
    header->addStretch(1);
    power_ = new QCheckBox(this);
    header->addWidget(power_, 0, Qt::AlignVCenter);
    layout_->addLayout(header);

    brightnessControl_ = new QCheckBox("Brightness control", this);
    brightnessControl_->setFont(scaledFont(brightnessControl_->font(), 0.92, QFont::Normal));
    layout_->addWidget(brightnessControl_);

    disclosure_ = new DisclosureButton(this);
    disclosure_->setText("Resolution, mirroring and device controls");
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    layout_->addWidget(disclosure_);
    // buildDetails creates details_, so it must run before details_ is added to the layout.
    buildDetails(sounds);
    layout_->addWidget(details_);
    // Hidden until redraw decides from the power state and the disclosure.
    details_->hide();

    // Only what the user does calls an operation: clicked and activated never come from a redraw.
    connectSoundToggle(power_, this, sounds, [this](bool on) {
        // After the operation, resync redraws from display_ and context_, so the card shows
        // whatever the controller now reports.
        controller_.setDisplayEnabled(display_, on);
        resync();
    });
    connectSoundToggle(brightnessControl_, this, sounds, [this](bool on) {
        controller_.setBrightnessControlEnabled(on, display_);
        resync();
    });
    // Opening or closing only changes the arrow and resyncs; redraw then shows or hides details_.
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
        disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        resync();
    });
}

void DisplayCard::buildDetails(KIVOSounds* sounds) {
    details_ = new QWidget(this);
    auto* layout = new QVBoxLayout(details_);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);

    resolution_ = picker("Resolution", details_);
    layout->addWidget(new LabeledRow("Resolution", resolution_, details_));
    mirror_ = picker("Mirror", details_);
    layout->addWidget(new LabeledRow("Mirror", mirror_, details_));

    auto* rotationRow = rowLayout(8);
    rotationRow->addWidget(new QLabel("Rotation", details_));
    rotationRow->addStretch(1);
    rotation_ = secondaryLabel("", 1.0, details_);
    rotationRow->addWidget(rotation_);
    settingsButton_ = new QPushButton("Open Display Settings", details_);
    rotationRow->addWidget(settingsButton_);
    layout->addLayout(rotationRow);

    ddc_ = new QWidget(details_);
    auto* ddc = new QVBoxLayout(ddc_);
    ddc->setContentsMargins(0, 0, 0, 0);
    ddc->setSpacing(12);
    ddc->addWidget(new Divider(0, ddc_));
    auto* title = new QLabel("DDC controls", ddc_);
    title->setFont(scaledFont(title->font(), 0.92, QFont::DemiBold));
    ddc->addWidget(title);
    contrast_ = new DeviceLevelRow("Contrast", sounds, ddc_);
    ddc->addWidget(contrast_);
    volume_ = new DeviceLevelRow("Volume", sounds, ddc_);
    ddc->addWidget(volume_);
    input_ = picker("Input source", ddc_);
    inputRow_ = new LabeledRow("Input source", input_, ddc_);
    ddc->addWidget(inputRow_);
    displayPower_ = new QCheckBox("Display power", ddc_);
    ddc->addWidget(displayPower_);
    note_ = secondaryLabel({}, 0.85, ddc_);
    note_->setWordWrap(true);
    ddc->addWidget(note_);
    layout->addWidget(ddc_);

    identifiers_ = new QLabel(details_);
    identifiers_->setTextFormat(Qt::PlainText);
    auto mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(identifiers_->font().pointSizeF() * 0.85);
    identifiers_->setFont(mono);
    setSecondaryTone(identifiers_);
    identifiers_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A narrow page breaks the line between its parts rather than cutting it.
    identifiers_->setWordWrap(true);
    layout->addWidget(identifiers_);

    connect(resolution_, &QComboBox::activated, this, [this](int index) {
        auto mode = resolution_->itemData(index).toInt();
        // The item data is the mode id. Choosing the current mode again calls nothing, while an
        // unset currentModeID compares unequal, so the mode is set.
        if (display_.currentModeID != mode) controller_.setDisplayMode(display_, mode);
        resync();
    });
    connect(mirror_, &QComboBox::activated, this, [this](int index) {
        auto source = mirror_->itemData(index).toUInt();
        // Tag 0 is the "Extended desktop" entry, so choosing it passes 0 to setMirroring.
        if (display_.mirrorOf != source) controller_.setMirroring(display_, source);
        resync();
    });
    connect(settingsButton_, &QPushButton::clicked, this, [this] { openDisplaySettings(openURL_); });
    for (auto [row, name] : {std::pair{contrast_, "contrast"}, std::pair{volume_, "volume"}}) {
        // Each slider change goes straight to the controller under the control's name, without a
        // resync, so a drag is not redrawn on every step.
        row->slider()->onChange = [this, name = std::string(name)](double level) {
            controller_.setDeviceControlLevel(display_, name, level);
        };
    }
    connect(input_, &QComboBox::activated, this, [this](int index) {
        auto value = input_->itemData(index).toLongLong();
        // The current input is offered twice (as itself and by name): choosing it again changes nothing.
        if (value != input_->itemData(0).toLongLong()) controller_.setDeviceControl(display_, "input", value);
        resync();
    });
    connectSoundToggle(displayPower_, this, sounds, [this](bool on) {
        // Writes the power value for on or off; the resync then reads the report back.
        controller_.setDeviceControl(display_, "power", on ? ddcPowerOnValue : ddcPowerOffValue);
        resync();
    });
}

// Only direct-child labels that are not hidden are read; redraw compares these texts to skip a
// rebuild when nothing changed.
QStringList DisplayCard::badgeTexts() const {
    QStringList texts;
    for (auto* label : badges_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (!label->isHidden()) texts << label->text();
    return texts;
}

bool DisplayCard::showsBrightnessRow() const { return brightnessRowShown_; }

void DisplayCard::showBrightnessRow(bool shown) {
    // Without a row, or with no change, nothing happens, so repeated redraws never restart a
    // running motion.
    if (!brightnessRow_ || shown == brightnessRowShown_) return;
    brightnessRowShown_ = shown;
    // A stopped group emits no finished, so its settle does not run; this motion's settle decides
    // the row's final state instead.
    if (brightnessRowMotion_) brightnessRowMotion_->stop();
    auto* row = brightnessRow_;
    // Settling removes the opacity effect, lifts the height cap and sets the final visibility,
    // both at the end of a motion and immediately when off screen.
    auto settle = [row, shown] {
        row->setGraphicsEffect(nullptr);
        row->setMaximumHeight(QWIDGETSIZE_MAX);
        row->setVisible(shown);
    };
    // Off screen there is nothing to watch: the row comes and goes at once.
    if (!isVisible()) return settle();

    auto* fade = new QGraphicsOpacityEffect(row);
    row->setGraphicsEffect(fade);
    // The row is shown even when it is going away, so the fade-out can be seen.
    row->show();
    // If sizeHint is 28 high, showing animates the maximum height from 0 to 28 and the opacity
    // from 0 to 1 over 200 ms; hiding runs the reverse.
    const int height = row->sizeHint().height();
    auto* motion = new QParallelAnimationGroup(this);
    auto* opacity = new QPropertyAnimation(fade, "opacity", motion);
    auto* slide = new QPropertyAnimation(row, "maximumHeight", motion);
    opacity->setStartValue(shown ? 0.0 : 1.0);
    opacity->setEndValue(shown ? 1.0 : 0.0);
    slide->setStartValue(shown ? 0 : height);
    slide->setEndValue(shown ? height : 0);
    for (auto* animation : {opacity, slide}) {
        animation->setDuration(200);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    // Stopped by a newer change, the newer motion settles the row instead.
    connect(motion, &QAbstractAnimation::finished, row, settle);
    brightnessRowMotion_ = motion;
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

// Redraws from the stored record and context; the operation handlers call it after the controller
// acts.
void DisplayCard::resync() { redraw(display_, context_); }

void DisplayCard::redraw(const DisplayRecord& display, const Context& context) {
    display_ = display;
    context_ = context;
    const auto& c = controller_;
    const bool on = c.isDisplayOn(display_);
    auto named = context_.names.find(display_.id);
    // A name from the page's Context comes first; otherwise the name is built from the record
    // alone.
    const auto name = qtext(named != context_.names.end() ? named->second : displayName(display_));

    icon_->setName(display_.builtin ? "laptopcomputer" : "display");
    name_->setText(name);
    QStringList badges;
    for (const auto& badge : displayBadges(display_, c.extendedCapableIDs(), c.softwareBrightnessIDs(), c.ddcReports()))
        badges << qtext(badge);
    // Badges are rebuilt only when their texts differ. The old labels are deleted and the new ones
    // are inserted ahead of the stretch.
    if (badges != badgeTexts()) {
        for (auto* label : badges_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) delete label;
        auto* row = static_cast<QHBoxLayout*>(badges_->layout());
        for (int i = 0; i < badges.size(); ++i) {
            auto* badge = new CapsuleLabel(badges[i], badges_);
            badge->setFont(scaledFont(badge->font(), 0.72, QFont::Medium));
            badge->setContentsMargins(6, 2, 6, 2);
            row->insertWidget(i, badge);
        }
    }

    {
        QSignalBlocker blocker(power_);
        power_->setChecked(on);
        power_->setAccessibleName(name);
        // A display that cannot be turned off (no other display shows a picture) says why; one that is off
        // can always come back.
        const auto refusal = c.turnOffRefusal(display_);
        // Enabled only when displays can be switched and no refusal applies. With no refusal the
        // tooltip and description are set to empty text, clearing any earlier reason.
        setControlEnabled(power_, c.canSwitchDisplays() && !refusal);
        const auto reason = qtext(refusal.value_or(std::string()));
        power_->setToolTip(reason);
        power_->setAccessibleDescription(reason);
    }

    // Keyed by identityKey rather than id: the control is on unless that key is in the disabled
    // set.
    const bool controlOn = !c.brightnessDisabledKeys().count(display_.identityKey());
    {
        QSignalBlocker blocker(brightnessControl_);
        brightnessControl_->setChecked(controlOn);
        brightnessControl_->setAccessibleName(qtext("Brightness control for ") + name);
    }
    brightnessControl_->setVisible(on);

    const auto levels = c.brightness();
    auto level = levels.find(display_.id);
    // A slider needs a display that is on, control switched on and a published level. The row is
    // created once, hidden, just above the disclosure; later redraws refresh it through
    // setDisplay.
    const bool slider = on && controlOn && level != levels.end();
    if (slider && !brightnessRow_) {
        brightnessRow_ = new BrightnessSliderRow(controller_, display_, level->second, false, sounds_, this);
        brightnessRow_->hide();
        layout_->insertWidget(layout_->indexOf(disclosure_), brightnessRow_);
    } else if (slider) {
        brightnessRow_->setDisplay(display_, level->second);
    }
    // For a card that has no row, hiding returns at once.
    showBrightnessRow(slider);

    disclosure_->setVisible(on);
    details_->setVisible(on && disclosure_->isChecked());
    // redrawDetails is skipped while the display is off.
    if (on) redrawDetails(context_);
}

void DisplayCard::redrawDetails(const Context& context) {
    const auto& c = controller_;

    Options modes;
    for (const auto& mode : resolutionChoices(display_))
        modes.emplace_back(qtext(mode.label(QLocale().decimalPoint().toStdString())), QVariant(mode.id));
    // resolutionChoices keeps the current mode, so a set currentModeID finds its entry. With no
    // current mode, nothing is selected.
    setOptions(resolution_, modes, display_.currentModeID ? indexOfTag(modes, QVariant(*display_.currentModeID)) : -1);

    // Tag 0 stands for no mirroring, so a mirrorOf of 0 selects this entry.
    Options mirrors{{"Extended desktop", QVariant(0u)}};
    for (const auto& other : c.displays()) {
        // A display that mirrors this one, directly or through others, cannot be its source.
        if (!other.online || other.id == display_.id || closesMirrorCycle(c.displays(), display_.id, other.id))
            continue;
        auto named = context.names.find(other.id);
        mirrors.emplace_back(qtext("Mirror " + (named != context.names.end() ? named->second : displayName(other))),
                             QVariant(other.id));
    }
    setOptions(mirror_, mirrors, indexOfTag(mirrors, QVariant(display_.mirrorOf)));

    // Whole degrees only: 89.6 shows "90°".
    rotation_->setText(QString::number(std::lround(display_.rotation)) + "°");

    const auto reports = c.ddcReports();
    auto report = reports.find(display_.id);
    // The section needs a report that is available and has at least one control.
    const bool ddc = report != reports.end() && report->second.available && !report->second.controls.empty();
    ddc_->setVisible(ddc);
    if (ddc) {
        const auto& controls = report->second.controls;
        const bool another = c.hasAnotherVisibleDisplay(display_);
        for (auto [row, name] : {std::pair{contrast_, "contrast"}, std::pair{volume_, "volume"}}) {
            auto reading = controls.find(name);
            // Each level row appears only when the report has that control.
            row->setVisible(reading != controls.end());
            if (reading != controls.end()) row->setFraction(deviceControlFraction(reading->second));
        }
        auto input = controls.find("input");
        inputRow_->setVisible(input != controls.end());
        if (input != controls.end()) {
            auto current = input->second.current;
            // The current value comes first, in uppercase hex: current 17 shows "Current (0x11)".
            // The fixed sources follow, so the current input can appear twice, and index 0 is
            // always selected.
            Options sources{
                {"Current (0x" + QString::number(current, 16).toUpper() + ")", QVariant(qlonglong(current))}};
            for (const auto& [title, value] : inputSources()) sources.emplace_back(title, QVariant(qlonglong(value)));
            setOptions(input_, sources, 0);
            // Input can change only while another display is visible.
            setControlEnabled(input_, another);
        }
        auto power = controls.find("power");
        displayPower_->setVisible(power != controls.end());
        const bool powerOn = power != controls.end() && power->second.current == ddcPowerOnValue;
        if (power != controls.end()) {
            QSignalBlocker blocker(displayPower_);
            displayPower_->setChecked(powerOn);
            // Disabled only while power is on and no other display is visible; turning a display
            // in standby on stays possible.
            setControlEnabled(displayPower_, !(powerOn && !another));
        }
        // A monitor in standby (put there by kivo or by its own button) shows no picture of its own, so
        // another display's is not what it waits for.
        const bool standby = power != controls.end() && !powerOn;
        note_->setText(standby ? "This display is in standby; turn its power on first."
                               : "Keep another display enabled to change this display's input or power.");
        // The note appears when no other display is visible and there is an input control or power
        // is on. Its text depends on whether a power control reads as not on.
        note_->setVisible(!another && (input != controls.end() || powerOn));
    }

    identifiers_->setText(qtext(displayIdentifierLine(display_)));
}

DisplaysPanelView::DisplaysPanelView(DisplayController& controller, Scheduler& mainQueue, KIVOSounds* sounds,
                                     OpenURL openURL, QWidget* parent)
    : QWidget(parent), controller_(controller), sounds_(sounds), openURL_(std::move(openURL)) {
    auto* content = new QWidget();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // The outer stack is also the footer: the message row moves between it and cardsLayout_.
    footLayout_ = stack;

    auto* cards = new QWidget(content);
    cardsLayout_ = new QVBoxLayout(cards);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(12);
    empty_ = new QWidget(cards);
    auto* empty = new QVBoxLayout(empty_);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(8);
    empty->addWidget(new SymbolView("display", 40, true, empty_), 0, Qt::AlignHCenter);
    auto* title = new QLabel("No displays", empty_);
    title->setFont(scaledFont(title->font(), 1.3, QFont::DemiBold));
    empty->addWidget(title, 0, Qt::AlignHCenter);
    empty->addWidget(secondaryLabel("No displays are available.", 1.0, empty_), 0, Qt::AlignHCenter);
    // empty_ is the first item in cardsLayout_, but cards are inserted at indices 0…n−1, so it
    // ends up below them.
    cardsLayout_->addWidget(empty_);
    stack->addWidget(cards);

    // A warning stays for as long as its state holds; the message below is transient.
    warning_ = secondaryLabel("", 0.85, content);
    warning_->setForegroundRole(QPalette::WindowText);
    warningRow_ = kivo::warningRow(warning_, 12, content);
    stack->addWidget(warningRow_);

    messageRow_ = new QWidget(content);
    auto* message = new QHBoxLayout(messageRow_);
    message->setContentsMargins(0, 0, 0, 0);
    message->setSpacing(6);
    message->addWidget(new SymbolView("info.circle", 12, true, messageRow_), 0, Qt::AlignTop);
    message_ = secondaryLabel("", 0.85, messageRow_);
    message_->setWordWrap(true);
    message->addWidget(message_, 1);
    stack->addWidget(messageRow_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pageLayout(content));
    outer->addStretch(1);

    // Every controller change redraws the whole page; the cards themselves skip work when nothing
    // changed.
    connect(&controller_, &DisplayController::changed, this, [this] { redraw(); });
    pageActivity(this, mainQueue, [this] { controller_.refreshDisplays(true); });
    redraw();
}

std::vector<DisplayCard*> DisplaysPanelView::cards() const {
    std::vector<DisplayCard*> list;
    // at() throws for a missing id, so order_ and cards_ must hold the same ids.
    for (auto id : order_) list.push_back(cards_.at(id));
    return list;
}

DisplayCard* DisplaysPanelView::card(std::uint32_t displayID) const {
    auto found = cards_.find(displayID);
    return found != cards_.end() ? found->second : nullptr;
}

void DisplaysPanelView::redraw() {
    const auto& displays = controller_.displays();
    // Names come from the window system; read them again only when the list changed, not on every level.
    if (displays != namedDisplays_) {
        auto screens = currentScreenNames();
        names_.clear();
        for (const auto& display : displays) names_[display.id] = displayName(display, screens);
        namedDisplays_ = displays;
    }
    DisplayCard::Context context{names_};

    std::vector<std::uint32_t> order;
    for (const auto& display : displays) {
        order.push_back(display.id);
        // A new card starts without a parent. A new id always changes order, so the reorder step
        // below always inserts it into the layout.
        if (!cards_.count(display.id)) cards_[display.id] = new DisplayCard(controller_, display, sounds_, openURL_);
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(order.begin(), order.end(), it->first) != order.end()) {
            ++it;
            continue;
        }
        // Later: the card may be the sender of the change that removed it.
        it->second->hide();
        cardsLayout_->removeWidget(it->second);
        it->second->deleteLater();
        it = cards_.erase(it);
    }
    if (order != order_) {
        // The cards' places count cards only: the message goes back under its card once they are in order.
        cardsLayout_->removeWidget(messageRow_);
        footLayout_->addWidget(messageRow_);
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto* card = cards_.at(order[i]);
            cardsLayout_->removeWidget(card);
            // Removing and then inserting at i moves a card that is already in the layout to its
            // new place.
            cardsLayout_->insertWidget(static_cast<int>(i), card);
        }
        order_ = order;
    }
    // Every card is redrawn with the same context, then all are shown; new cards were hidden until
    // now.
    for (const auto& display : displays) cards_.at(display.id)->redraw(display, context);
    for (auto id : order_) cards_.at(id)->show();
    empty_->setVisible(displays.empty());

    // Only what answers this page: Keep Awake's states and answers are the Power page's.
    const auto warningText = controller_.displayWarning();
    warning_->setText(qtext(warningText));
    warningRow_->setVisible(!warningText.empty());
    // Only a message the controller files under the Displays page is shown here; any other leaves
    // the text empty.
    const bool ours = controller_.messagePage() == MessagePage::displays;
    message_->setText(ours ? qtext(controller_.message()) : QString());
    placeMessage();
    // The row stays hidden while the message is empty, even when it belongs to this page.
    messageRow_->setVisible(ours && !controller_.message().empty());
}

void DisplaysPanelView::placeMessage() {
    const auto about = controller_.messageDisplayID();
    auto* beside = about ? card(*about) : nullptr;
    // Returns early when the row is already right after its card, or already in the footer when
    // there is no card, so no relayout happens.
    if (beside ? cardsLayout_->indexOf(messageRow_) == cardsLayout_->indexOf(beside) + 1
               : footLayout_->indexOf(messageRow_) >= 0)
        return;
    // The row is removed from both layouts; only the one that holds it changes.
    cardsLayout_->removeWidget(messageRow_);
    footLayout_->removeWidget(messageRow_);
    if (beside)
        cardsLayout_->insertWidget(cardsLayout_->indexOf(beside) + 1, messageRow_);
    else
        footLayout_->addWidget(messageRow_);
}

QWidget* makeDisplaysPage(DisplayController& controller, Scheduler& mainQueue, KIVOSounds* sounds, OpenURL openURL,
                          QWidget* parent) {
    // The page is wrapped in pageScrollArea, which is given the parent.
    return pageScrollArea(new DisplaysPanelView(controller, mainQueue, sounds, std::move(openURL)), parent);
}

} // namespace kivo
