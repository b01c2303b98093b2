#include "ui/MainWindowRoot.h"

#include "core/widgets/Appearance.h"
#include "core/widgets/PageBlocks.h"
#include "platform/core/Journal.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kivo {

MainWindowRoot::MainWindowRoot(const Controllers& controllers, Scheduler& main, PermissionsSheetActions sheetActions,
                               QWidget* parent)
    : QWidget(parent), controllers_(controllers), sheetActions_(std::move(sheetActions)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new GlassWindowBackground(this);
    outer->addWidget(background);
    auto* backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea(background);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    backgroundLayout->addWidget(scroll);

    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(12);
    auto* heading = new QLabel("kivo", content);
    auto font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.8);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* about =
        new QLabel("Displays and power, windows and the Dock, mouse and keyboard, from the menu bar.", content);
    about->setWordWrap(true);
    layout->addWidget(new GlassGroupBox("Welcome", about, content));
    layout->addStretch(1);
    auto* page = pageLayout(content);
    scroll->setWidget(page);
    applyGlassContainer(scroll->viewport());
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);

    applyThemeSettings();
    QPointer<MainWindowRoot> self(this);
    defaultsObservation_ = platform::UserDefaults::standard().observe([self, main = &main](const std::string& key) {
        if (key != "theme" && key != "glassOpacity") return;
        main->post([self] {
            if (self) self->applyThemeSettings();
        });
    });
}

void MainWindowRoot::applyThemeSettings() {
    auto& defaults = platform::UserDefaults::standard();
    setTheme(this, appThemeFromRaw(defaults.string("theme").value_or("standard")).value_or(AppTheme::standard));
    setGlassOpacity(this, defaults.number("glassOpacity").value_or(0.0));
}

void MainWindowRoot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) offerPermissionSetup();
}

void MainWindowRoot::offerPermissionSetup() {
    auto* model = controllers_.permissions;
    if (!model) return;
    model->refresh();
    if (model->allGranted()) return;
    if (platform::UserDefaults::standard().boolean(PermissionsSheet::declinedKey).value_or(false) ||
        permissionSetupOffered_)
        return;
    permissionSetupOffered_ = true;
    showPermissions();
}

void MainWindowRoot::showPermissions() {
    if (!controllers_.permissions) return;
    if (!sheet_) {
        sheet_ = new PermissionsSheet(
            PermissionsSheetEnvironment{*controllers_.permissions, platform::UserDefaults::standard(), sheetActions_},
            this);
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet_, &PermissionsSheet::contentChanged, this, [this] { reportSheet(true); });
        connect(sheet_, &QDialog::finished, this, [this] { reportSheet(false); });
    }
    sheet_->open();
    reportSheet(true);
}

PermissionsSheet* MainWindowRoot::permissionsSheet() const { return sheet_; }

// The sheet's state goes into the machine's journal ("ui.sheet"), where a person or a test following
// kivo from outside sees what it shows.
void MainWindowRoot::reportSheet(bool visible) {
    if (!sheet_ || (visible && !sheet_->isVisible())) return;
    try {
        auto data = sheet_->describe();
        data["sheet"] = "permissions";
        data["visible"] = visible;
        platform::postJournalEvent("ui.sheet", data);
    } catch (const std::exception&) {
        // A machine that cannot be written does not keep the sheet from working.
    }
}

} // namespace kivo
