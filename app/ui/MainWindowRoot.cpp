#include "ui/MainWindowRoot.h"

#include "core/widgets/Appearance.h"
#include "core/widgets/PageBlocks.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

MainWindowRoot::MainWindowRoot(const Controllers& controllers, Scheduler& main, QWidget* parent)
    : QWidget(parent), controllers_(controllers) {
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

} // namespace kivo
