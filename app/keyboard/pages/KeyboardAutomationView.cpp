/*
 * Builds the keyboard automation page: a card with the on-off switch, the keyboard picker, the
 * mode picker with its status line, the two layout pickers and two footnote lines, all filled from
 * KeyboardAutomationController by redraw. Each user action on the switch or a picker calls one
 * controller operation and then redraws. The controller's changed signal redraws the page too, and
 * page activity asks it for fresh layout and keyboard listings. Filling the widgets never calls
 * back into the controller, since redraw blocks signals and the pickers act only on activated,
 * which a programmatic change does not emit.
 */
#include "keyboard/pages/KeyboardAutomationView.h"

#include "core/widgets/DisabledReason.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Picker.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "keyboard/KeyboardAutomationController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kivo {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// One reason text, shown for the disabled switch and both layout pickers.
const QString layoutsUnlisted = KeyboardAutomationView::layoutsUnlistedReason;

// A footnote line led by a symbol, in the secondary tone, or in the warning tone.
QWidget* footnote(const char* symbolName, QLabel*& label, bool warning, QWidget* parent) {
    // The label is handed back through the reference so the caller can set its text; the row is
    // returned so the whole line can be shown or hidden.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new SymbolView(symbolName, 12, !warning, row);
    layout->addWidget(icon, 0, Qt::AlignTop);
    label = new QLabel(row);
    label->setWordWrap(true);
    label->setFont(footnoteFont(label->font()));
    if (warning) {
        setWarningTone(icon);
        setWarningTone(label);
    } else {
        setSecondaryTone(label);
    }
    layout->addWidget(label, 1);
    return row;
}

QComboBox* picker(const QString& accessibleName, QWidget* parent) { return new Picker(accessibleName, parent); }

using Entries = std::vector<std::pair<QString, QString>>;

// Shows the entries (text and value) and the current one. The entries are put in again only when they
// differ from the ones shown, so an open picker keeps its highlighted row through a redraw that leaves
// them alone.
void showEntries(QComboBox* combo, const Entries& entries, int current) {
    // Keeps clear, addItem and setCurrentIndex from emitting signals while the picker is filled.
    QSignalBlocker blocker(combo);
    // Rows are the same only when count, every text and every value match.
    bool same = combo->count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == entries[i].first && combo->itemData(i).toString() == entries[i].second;
    if (!same) {
        combo->clear();
        for (const auto& [entry, value] : entries) combo->addItem(entry, value);
    }
    // The index is set only when it differs.
    if (combo->currentIndex() != current) combo->setCurrentIndex(current);
}

// The text value of the chosen entry.
std::string chosenValue(QComboBox* combo, int index) { return combo->itemData(index).toString().toStdString(); }

} // namespace

KeyboardAutomationView::KeyboardAutomationView(KeyboardAutomationController& controller, Scheduler& mainQueue,
                                               KIVOSounds* sounds, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    auto* card = new GlassSurface(nullptr, 18);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(15, 12, 15, 12);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(new SymbolTile("keyboard", 38, 11, card));
    auto* heading = new QLabel("Switch keyboard layout", card);
    auto headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    header->addWidget(heading);
    header->addStretch(1);
    header->addSpacing(6);
    enabled_ = new QCheckBox(card);
    enabled_->setAccessibleName("Switch keyboard layout");
    header->addWidget(enabled_);
    layout->addLayout(header);

    devices_ = picker("External keyboard device", card);
    layout->addWidget(new LabeledRow("External keyboard device", devices_, card));
    deviceMessageRow_ = footnote("info.circle", deviceMessage_, false, card);
    layout->addWidget(deviceMessageRow_);

    modes_ = picker("Switch based on", card);
    // Filled once; redraw sets only the index, which relies on the order of
    // allKeyboardSwitchModes.
    for (auto mode : allKeyboardSwitchModes()) modes_->addItem(text(title(mode)), text(rawValue(mode)));
    layout->addWidget(new LabeledRow("Switch based on", modes_, card));
    statusRow_ = footnote("keyboard.badge.ellipsis", status_, false, card);
    layout->addWidget(statusRow_);

    disconnectedLayout_ = picker("Built-in keyboard layout", card);
    disconnectedRow_ = new LabeledRow("When disconnected", disconnectedLayout_, card);
    layout->addWidget(disconnectedRow_);
    connectedLayout_ = picker("External keyboard layout", card);
    connectedRow_ = new LabeledRow("When connected", connectedLayout_, card);
    layout->addWidget(connectedRow_);
    messageRow_ = footnote("info.circle", message_, true, card);
    layout->addWidget(messageRow_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    outer->addWidget(pageLayout(card));
    outer->addStretch(1);

    // Only what the user does calls an operation: clicked and activated never come from a redraw.
    connectSoundToggle(enabled_, this, sounds, [this](bool on) {
        controller_.setEnabled(on);
        redraw();
    });
    connect(devices_, &QComboBox::activated, this, [this](int index) {
        controller_.selectDevice(chosenValue(devices_, index));
        redraw();
    });
    connect(modes_, &QComboBox::activated, this, [this](int index) {
        // An unknown value leaves the mode as it is, yet the page is still redrawn.
        if (auto mode = keyboardSwitchModeFromRaw(chosenValue(modes_, index))) controller_.setSwitchMode(*mode);
        redraw();
    });
    connect(disconnectedLayout_, &QComboBox::activated, this, [this](int index) {
        controller_.setSourceID(chosenValue(disconnectedLayout_, index), false);
        redraw();
    });
    connect(connectedLayout_, &QComboBox::activated, this, [this](int index) {
        controller_.setSourceID(chosenValue(connectedLayout_, index), true);
        redraw();
    });
    // Any controller change redraws the whole page.
    connect(&controller_, &KeyboardAutomationController::changed, this, [this] { redraw(); });

    pageActivity(this, mainQueue, [this] {
        // Their results come back through changed.
        controller_.refreshSources();
        controller_.refreshDevices();
    });
    redraw();
}

QString KeyboardAutomationView::statusText(const KeyboardAutomationController& controller) {
    auto connected = controller.monitoredKeyboardConnected();
    // Only an explicit false report; an empty value, meaning nothing reported yet, compares
    // unequal to false.
    if (connected == false) return "Selected external keyboard is disconnected.";
    if (controller.switchMode() == KeyboardSwitchMode::keyboardInUse) {
        auto active = controller.activeExternalKeyboard();
        if (!active) return "Waiting for a physical key press…";
        return *active ? "Last key: external keyboard." : "Last key: built-in keyboard.";
    }
    // In connection mode an empty value reads as still checking. Example: connected true gives
    // "External keyboard connected.", no report gives "Checking keyboard connection…".
    return connected ? "External keyboard connected." : "Checking keyboard connection…";
}

void KeyboardAutomationView::fillLayoutPicker(QComboBox* picker, const std::string& selected) {
    Entries entries{{"Choose a layout", QString()}};
    // Stays 0 when the saved layout is not listed, so it shows as "Choose a layout".
    int current = 0;
    for (const auto& source : controller_.sources()) {
        entries.emplace_back(text(source.name), text(source.id));
        if (source.id == selected) current = static_cast<int>(entries.size()) - 1;
    }
    showEntries(picker, entries, current);
    // Disabled, with the reason, while the controller is not available.
    setEnabledSayingWhy(picker, controller_.available(), layoutsUnlisted);
}

void KeyboardAutomationView::redraw() {
    const auto& c = controller_;
    {
        QSignalBlocker blocker(enabled_);
        enabled_->setChecked(c.enabled());
        // Once on, it can always be turned off.
        setEnabledSayingWhy(enabled_, c.enabled() || c.available(), layoutsUnlisted);
    }
    {
        Entries entries{{"Choose a keyboard", QString()}};
        int current = 0;
        bool listed = false;
        for (const auto& device : c.devices()) {
            // A nameless keyboard shows its key.
            entries.emplace_back(text(device.name.empty() ? device.id : device.name), text(device.id));
            if (device.id == c.selectedDeviceID()) {
                current = static_cast<int>(entries.size()) - 1;
                listed = true;
            }
        }
        // A chosen keyboard missing from the list gets one extra entry with the disconnected
        // label, so the choice stays visible and selected. Example: devices A and B with C chosen
        // give Choose, A, B, then "Name (disconnected)" at index 3.
        if (!c.selectedDeviceID().empty() && !listed) {
            entries.emplace_back(text(c.disconnectedDeviceLabel()), text(c.selectedDeviceID()));
            current = static_cast<int>(entries.size()) - 1;
        }
        showEntries(devices_, entries, current);
    }
    deviceMessage_->setText(text(c.deviceMessage()));
    deviceMessageRow_->setVisible(!c.deviceMessage().empty());
    {
        QSignalBlocker blocker(modes_);
        // Index 1 is keyboardInUse and 0 connection, the order the picker was filled in.
        modes_->setCurrentIndex(c.switchMode() == KeyboardSwitchMode::keyboardInUse ? 1 : 0);
    }
    status_->setText(statusText(c));
    // The status line is shown only while the automation is on.
    statusRow_->setVisible(c.enabled());
    const bool inUse = c.switchMode() == KeyboardSwitchMode::keyboardInUse;
    // In keyboardInUse mode the rows name the keyboard typed on rather than the connection state.
    disconnectedRow_->titleLabel()->setText(inUse ? "Built-in keyboard" : "When disconnected");
    connectedRow_->titleLabel()->setText(inUse ? "External keyboard" : "When connected");
    fillLayoutPicker(disconnectedLayout_, c.disconnectedSourceID());
    fillLayoutPicker(connectedLayout_, c.connectedSourceID());
    message_->setText(text(c.message()));
    messageRow_->setVisible(!c.message().empty());
}

QWidget* makeKeyboardPage(KeyboardAutomationController& controller, Scheduler& mainQueue, KIVOSounds* sounds,
                          QWidget* parent) {
    // The view is created without a parent and handed to pageScrollArea with the page's parent.
    return pageScrollArea(new KeyboardAutomationView(controller, mainQueue, sounds), parent);
}

} // namespace kivo
