/*
 * Builds the Mouse settings page as a column of cards. The cards are the device picker with
 * permission banners, pointer acceleration, sensitivity, scrolling speed and inversion, the
 * smooth-scrolling and turbo-click cards when the environment supplies them, HID diagnostics and
 * profile import/export, followed by a warning row and a message note. Each control calls a
 * MouseController setter and then redraw(). redraw() reads every value back from the controller
 * and the permissions model and sets the controls with their signals blocked, so a change the
 * controller refuses shows its old state again. An application-wide event filter records the last
 * card the user acted in, and a new warning is moved under that card and scrolled into view.
 */
#include "mouse/pages/MousePage.h"

#include "core/widgets/DisabledReason.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Picker.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "core/widgets/TitledRowLayout.h"
#include "mouse/MouseController.h"
#include "mouse/pages/MouseCardParts.h"
#include "mouse/pages/PointerSensitivityPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace kivo {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

std::string hex(const char* format, std::uint32_t value) {
    char buffer[16];
    // The formats used here, %04X and %08X, produce at most 8 hex digits for a 32-bit value, well
    // within 16 bytes; snprintf truncates rather than overrun in any case.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The banner's filled orange circle with an exclamation mark.
QPixmap alertMark(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 149, 0));
    // Inset by half a pixel so the antialiased edge stays inside the pixmap.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    // The stroke scales with the size (2 px at 16), and the round cap makes the single drawPoint
    // below appear as a dot.
    painter.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(size / 2.0, size * 0.25), QPointF(size / 2.0, size * 0.56));
    painter.drawPoint(QPointF(size / 2.0, size * 0.74));
    return pixmap;
}

QCheckBox* titledSwitch(const QString& title, QWidget* parent) {
    auto* toggle = new QCheckBox(parent);
    // The checkbox has no visible text; the title is shown by a separate label, and the accessible
    // name carries it for assistive tools.
    toggle->setAccessibleName(title);
    return toggle;
}

void showChecked(QCheckBox* toggle, bool checked) {
    // With signals blocked, setting the state from the controller does not fire the toggle
    // handler, which would call the setter and redraw again.
    QSignalBlocker blocker(toggle);
    toggle->setChecked(checked);
}

} // namespace

std::vector<MousePickerItem> mousePickerItems(const std::vector<MouseDevice>& devices, const std::string& selected,
                                              const MouseDeviceNames& memory) {
    std::vector<MousePickerItem> items;
    if (selected == allConnectedMiceID)
        items.push_back({allConnectedMiceID, devices.empty() ? "No mouse connected" : "Choose a mouse"});
    bool listed = false;
    for (const auto& device : devices) {
        // A device with detail "USB" and name "Mouse" reads "Mouse — USB"; one without detail
        // shows its name alone.
        items.push_back({device.id, device.detail.empty() ? device.name : device.name + " — " + device.detail});
        // Only the ID is compared, so a selected mouse that is connected gets no extra entry.
        listed = listed || device.id == selected;
    }
    if (selected != allConnectedMiceID && !listed) {
        // A name remembered empty says no more than no name at all.
        auto name = memory.lookup(selected).value_or("");
        // A selected mouse that is no longer connected still gets an entry, such as "Selected
        // mouse (disconnected)", so the picker can show the current choice.
        items.push_back({selected, (name.empty() ? std::string("Selected mouse") : name) + " (disconnected)"});
    }
    return items;
}

std::vector<std::string> mouseDiagnosticsLines(const MouseDevice& device) {
    // Three lines: the name, then transport and IDs (vendor 0x1A2B shows as "1A2B"), then
    // registry, location and acceleration.
    return {
        device.name,
        (device.transport.empty() ? std::string("Unknown transport") : device.transport) + " · VID " +
            hex("%04X", device.vendorID) + " · PID " + hex("%04X", device.productID),
        "Registry " + std::to_string(device.registryID) + " · Location " + hex("%08X", device.locationID) +
            " · Acceleration " + (device.accelerationAvailable ? "available" : "unavailable"),
    };
}

MousePage::MousePage(MousePageEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Every slot is recorded in items_, including null ones for optional cards that were not
    // built, but only non-null widgets go into the column.
    auto add = [&](QWidget* item) {
        items_.push_back(item);
        if (item) column->addWidget(item);
    };
    add(makeDeviceCard());
    add(makePointerCard());
    sensitivity_ = new PointerSensitivityPage(env_.mouse, env_.sounds, content);
    add(sensitivity_);
    add(makeScrollingCard());
    add(env_.smoothScrolling ? env_.smoothScrolling(content) : nullptr);
    add(env_.turboClick ? env_.turboClick(content) : nullptr);
    add(makeDiagnosticsCard());
    add(makeProfilesCard());
    warning_ = new QLabel(content);
    warning_->setTextFormat(Qt::PlainText);
    warning_->setFont(footnoteFont(font()));
    // The warning row is given the footnote font's pixel size, so its parts match the warning
    // text.
    warningRow_ = kivo::warningRow(warning_, QFontInfo(warning_->font()).pixelSize(), content);
    column->addWidget(warningRow_);
    column_ = column;
    // The card the user last pressed, typed or scrolled in: a warning its change brings shows under it.
    qApp->installEventFilter(this);
    messageRow_ = makeNote("info.circle", message_);
    column->addWidget(messageRow_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pageLayout(content));
    outer->addStretch(1);

    // Any change in the controller or the permissions redraws the whole page from their state.
    connect(&env_.mouse, &MouseController::changed, this, [this] { redraw(); });
    connect(&env_.permissions, &PermissionsModel::changed, this, [this] { redraw(); });
    pageActivity(
        this, env_.main, [this] { becameActive(); }, [this] { env_.mouse.stopInputRateMonitor(); });
    redraw();
}

QWidget* MousePage::makeDeviceCard() {
    auto* card = new MouseCard();
    auto* layout = card->stack(15, 10, 10);

    auto* headerRow = new QWidget(card);
    auto* heading = new QWidget(headerRow);
    auto* header = new QHBoxLayout(heading);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);
    auto* tile = new QLabel(heading);
    tile->setFixedSize(38, 38);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(symbolIcon("computermouse").pixmap(22, 22));
    tile->setStyleSheet("background: rgba(128, 128, 128, 0.18); border-radius: 11px;");
    header->addWidget(tile);
    auto* title = new QLabel("Mouse", heading);
    title->setFont(headlineFont(title->font()));
    // The one short word stays whole.
    title->setMinimumWidth(title->sizeHint().width());
    header->addWidget(title);
    picker_ = new Picker("Mouse", headerRow);
    auto* pickerLine = new QHBoxLayout();
    pickerLine->addWidget(picker_, 0, Qt::AlignRight | Qt::AlignVCenter);
    // On a narrow page the picker goes under the title rather than hide which mouse it shows.
    auto* rowLayout = new TitledRowLayout(heading, pickerLine, nullptr, headerRow);
    rowLayout->setSpacing(18);
    rowLayout->setControlsWhole(true);
    layout->addWidget(headerRow);

    inputMonitoringBanner_ =
        makeBanner("kivo needs Input Monitoring to control this mouse.", PermissionsModel::Kind::inputMonitoring, card);
    layout->addWidget(inputMonitoringBanner_.row);
    accessibilityBanner_ =
        makeBanner("kivo needs Accessibility to control this mouse.", PermissionsModel::Kind::accessibility, card);
    layout->addWidget(accessibilityBanner_.row);

    // Choosing a mouse remembers it; a choice the controller refuses (one is in progress) springs back.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // The picker stores each mouse ID as item data, so the chosen entry's ID goes to the
        // controller. The redraw that follows shows the controller's actual selection.
        env_.mouse.selectMouse(picker_->itemData(index).toString().toStdString(), true);
        redraw();
    });
    return card;
}

MousePage::Banner MousePage::makeBanner(const QString& message, PermissionsModel::Kind kind, QWidget* parent) {
    Banner banner;
    banner.row = new QWidget(parent);
    auto* layout = new QHBoxLayout(banner.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* mark = new QLabel(banner.row);
    mark->setPixmap(alertMark(16));
    // The mark has an empty accessible name; the text beside it carries the message.
    mark->setAccessibleName(QString());
    layout->addWidget(mark);
    banner.text = secondaryText(message, calloutFont(font()), banner.row);
    layout->addWidget(banner.text, 1);
    layout->addSpacing(6);
    banner.openSettings = new QPushButton("Open Settings", banner.row);
    // Not an auto-default button, so Return does not press it.
    banner.openSettings->setAutoDefault(false);
    layout->addWidget(banner.openSettings);
    connect(banner.openSettings, &QPushButton::clicked, this, [this, kind] {
        // Without an openURL callback in the environment, the button does nothing.
        if (env_.openURL) env_.openURL(PermissionsModel::permissionSettingsURL(kind));
    });
    return banner;
}

QWidget* MousePage::makePointerCard() {
    auto* card = new MouseCard();
    auto* layout = card->stack(15, 15, 12);
    layout->addWidget(new SymbolLabel("cursorarrow.motionlines", "Pointer", headlineFont(font()), card));
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel("Disable macOS acceleration", card));
    row->addStretch(1);
    acceleration_ = titledSwitch("Disable macOS acceleration", card);
    row->addWidget(acceleration_);
    layout->addLayout(row);
    // Refused while a change is in progress: the redraw puts the switch back.
    connectSoundToggle(acceleration_, this, env_.sounds, [this](bool on) {
        env_.mouse.setDisableSystemAcceleration(on);
        redraw();
    });
    return card;
}

SettingSliderRow* MousePage::makeSliderRow(const QString& title, std::function<void(double)> setter, QWidget* parent) {
    // The wheel speeds have no reset button, and their value takes 42 points.
    return new SettingSliderRow(
        title, QString(), linearScale(0.25, 3.0, 100), std::nullopt,
        [this, setter = std::move(setter)](double value) {
            setter(value);
            redraw();
        },
        env_.sounds, parent, 42);
}

QWidget* MousePage::makeScrollingCard() {
    auto* card = new MouseCard();
    auto* layout = card->stack(15, 15, 12);
    layout->addWidget(new SymbolLabel("scroll", "Scrolling", headlineFont(font()), card));
    auto& mouse = env_.mouse;
    vertical_ = makeSliderRow(
        "Vertical speed", [&mouse](double value) { mouse.setVerticalScrollSpeed(value); }, card);
    layout->addWidget(vertical_);
    invertVertical_ = titledSwitch("Invert vertical scrolling", card);
    layout->addWidget(new LabeledRow("Invert vertical scrolling", invertVertical_, card));
    horizontal_ = makeSliderRow(
        "Horizontal speed", [&mouse](double value) { mouse.setHorizontalScrollSpeed(value); }, card);
    layout->addWidget(horizontal_);
    invertHorizontal_ = titledSwitch("Invert horizontal scrolling", card);
    layout->addWidget(new LabeledRow("Invert horizontal scrolling", invertHorizontal_, card));
    connectSoundToggle(invertVertical_, this, env_.sounds, [this](bool on) {
        env_.mouse.setInvertVerticalScroll(on);
        redraw();
    });
    connectSoundToggle(invertHorizontal_, this, env_.sounds, [this](bool on) {
        env_.mouse.setInvertHorizontalScroll(on);
        redraw();
    });
    return card;
}

QWidget* MousePage::makeDiagnosticsCard() {
    auto* card = new MouseCard();
    auto* layout = card->stack(15, 15, 0);
    diagnosticsToggle_ = new QToolButton(card);
    diagnosticsToggle_->setText("HID diagnostics");
    diagnosticsToggle_->setAutoRaise(true);
    diagnosticsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    diagnosticsToggle_->setArrowType(Qt::RightArrow);
    layout->addWidget(diagnosticsToggle_);
    diagnosticsContent_ = new QWidget(card);
    auto* content = new QVBoxLayout(diagnosticsContent_);
    content->setContentsMargins(0, 8, 0, 0);
    content->setSpacing(8);
    diagnosticsContent_->setVisible(false);
    layout->addWidget(diagnosticsContent_);
    // A disclosure, not a checkable button: its open state shows in the arrow alone.
    connect(diagnosticsToggle_, &QToolButton::clicked, this, [this] {
        // Checked before the change: a hidden content means this click opens it.
        const bool open = diagnosticsContent_->isHidden();
        diagnosticsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        diagnosticsContent_->setVisible(open);
    });
    return card;
}

QWidget* MousePage::makeProfilesCard() {
    auto* card = new MouseCard();
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(new SymbolLabel("square.and.arrow.up.on.square", "Profiles", headlineFont(font()), card));
    layout->addStretch(1);
    import_ = new QPushButton(QString::fromUtf8("Import…"), card);
    import_->setAutoDefault(false);
    layout->addWidget(import_);
    export_ = new QPushButton(QString::fromUtf8("Export…"), card);
    export_->setAutoDefault(false);
    layout->addWidget(export_);
    connect(import_, &QPushButton::clicked, this, [this] { env_.mouse.importProfiles(); });
    connect(export_, &QPushButton::clicked, this, [this] { env_.mouse.exportProfiles(); });
    return card;
}

bool MousePage::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Only presses, keys and wheel turns count as acting in a card. The filter always returns
    // false, so every event still reaches its target.
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Events for widgets outside this page are ignored.
    if (!widget || !isAncestorOf(widget)) return false;
    for (auto* item : items_)
        if (item && (item == widget || item->isAncestorOf(widget))) actedItem_ = item;
    return false;
}

void MousePage::showWarningByActedItem() {
    // Until the user acts in a card, the warning row keeps the position it had when the page was
    // built, below the cards.
    if (!actedItem_) return;
    column_->removeWidget(warningRow_);
    // The row is removed first so indexOf counts without it; a card at index 2 then gets the row
    // at index 3.
    column_->insertWidget(column_->indexOf(actedItem_) + 1, warningRow_);
    // Scrolled into view once the page has its new height, so the warning is seen beside its control.
    env_.main.post([page = QPointer<MousePage>(this)] {
        if (!page) return;
        // Pending layout requests are delivered now, so the row has its new geometry before it is
        // scrolled to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Walks up to the nearest enclosing QScrollArea and scrolls only that one.
        for (auto* widget = page->parentWidget(); widget; widget = widget->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(widget)) {
                area->ensureWidgetVisible(page->warningRow_);
                break;
            }
    });
}

QWidget* MousePage::makeNote(const std::string& symbol, QLabel*& label) {
    // Created without a parent; adding it to the column reparents it.
    auto* note = new SymbolLabel(symbol, QString(), footnoteFont(font()), nullptr, true);
    // The out-parameter hands the text label to the caller, such as message_, for later updates.
    label = note->textLabel();
    return note;
}

std::vector<QWidget*> MousePage::items() const { return items_; }

QStringList MousePage::diagnosticsTexts() const {
    QStringList texts;
    // findChildren searches recursively, so the labels of every device block are included.
    for (auto* label : diagnosticsContent_->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

void MousePage::becameActive() {
    auto& mouse = env_.mouse;
    mouse.bumpRevision();
    mouse.retryProfileLoad();
    mouse.applyConfiguration();
    // Without a permission the scan would find nothing useful; the banner says why.
    if (!mouse.permission()) mouse.refreshDevices();
    mouse.startInputRateMonitor();
}

void MousePage::redraw() {
    const auto& mouse = env_.mouse;
    redrawPicker();
    // The picker is disabled while the controller is working, with a reason shown for why.
    setEnabledSayingWhy(picker_, !mouse.isWorking(), "kivo is applying the mouse settings.");
    const auto& permissions = env_.permissions;
    inputMonitoringBanner_.row->setVisible(
        !(permissions.eventMonitoringGranted() && permissions.hidMonitoringGranted()));
    accessibilityBanner_.row->setVisible(mouse.permission() == MouseController::Permission::accessibility);

    const auto tuning = mouse.currentProfile().defaultConfiguration.tuning;
    showChecked(acceleration_, tuning.disableSystemAcceleration);
    for (auto [row, value] :
         {std::pair{vertical_, tuning.verticalScrollSpeed}, std::pair{horizontal_, tuning.horizontalScrollSpeed}}) {
        // The two-digit text serves both as the visible value and as the accessibility value.
        row->show(value, twoFractionDigits(value), twoFractionDigits(value));
    }
    showChecked(invertVertical_, tuning.invertVerticalScroll);
    showChecked(invertHorizontal_, tuning.invertHorizontalScroll);

    redrawDiagnostics();
    // Conditions that last: each stays on show for as long as it holds.
    std::string warning = mouse.profileWarning();
    // When both warnings are present, they are joined with a single space.
    if (!mouse.servicesWarning().empty()) warning += (warning.empty() ? "" : " ") + mouse.servicesWarning();
    // The warning counts as new only if the row was hidden or its text changed, so redraws with
    // the same warning leave the row where it is.
    const bool newWarning = !warning.empty() && (warningRow_->isHidden() || warning_->text() != text(warning));
    warning_->setText(text(warning));
    warningRow_->setVisible(!warning.empty());
    if (newWarning) showWarningByActedItem();
    message_->setText(text(mouse.message()));
    messageRow_->setVisible(!mouse.message().empty());
}

void MousePage::redrawPicker() {
    const auto& mouse = env_.mouse;
    const auto items = mousePickerItems(mouse.devices(), mouse.selectedMouseID(), mouse.memory());
    // Blocks the picker's signals so that clearing, refilling and setting the index do not emit
    // index-change signals.
    QSignalBlocker blocker(picker_);
    // Refilled only when the entries changed, so an open list is not disturbed by every sample.
    bool same = picker_->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < picker_->count(); ++i)
        same = picker_->itemData(i).toString() == text(items[i].key) && picker_->itemText(i) == text(items[i].text);
    if (!same) {
        picker_->clear();
        for (const auto& item : items) picker_->addItem(text(item.text), text(item.key));
    }
    // mousePickerItems always includes the selected ID, either as the placeholder, a connected
    // device or a disconnected entry, so findData finds it.
    picker_->setCurrentIndex(picker_->findData(text(mouse.selectedMouseID())));
}

void MousePage::redrawDiagnostics() {
    const auto& devices = env_.mouse.devices();
    // The blocks are rebuilt only on the first call or when the device list differs from the one
    // last shown.
    if (diagnosticsBuilt_ && devices == diagnosedDevices_) return;
    diagnosticsBuilt_ = true;
    diagnosedDevices_ = devices;
    auto* layout = diagnosticsContent_->layout();
    // Empties the layout one item at a time, deleting each widget and its layout item, until
    // takeAt returns null.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (devices.empty())
        layout->addWidget(secondaryText("No external mouse detected.", captionFont(font()), diagnosticsContent_));
    for (const auto& device : devices) {
        auto* block = new QWidget(diagnosticsContent_);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto texts = mouseDiagnosticsLines(device);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            lines->addWidget(secondaryText(
                text(texts[i]), i == 0 ? headlineFont(subheadlineFont(font())) : captionFont(font()), block));
        }
        layout->addWidget(block);
    }
}

QWidget* makeMousePage(MousePageEnvironment environment, QWidget* parent) {
    return pageScrollArea(new MousePage(std::move(environment)), parent);
}

} // namespace kivo
