#include "ui/MenuBarPanel.h"

#include "core/widgets/PageBlocks.h"
#include "platform/services/UserDefaults.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kivo {

MenuBarPanel::MenuBarPanel(const Controllers& controllers, std::function<void()> openMainWindow,
                           std::function<void()> quit, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), controllers_(controllers),
      openMainWindow_(std::move(openMainWindow)), quit_(std::move(quit)) {
    setObjectName("menuBarPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(320);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new GlassSurface(this, 14);
    outer->addWidget(surface);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    auto* title = new QLabel("kivo", surface);
    auto font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    layout->addWidget(title);

    auto* buttons = new QHBoxLayout();
    open_ = new QPushButton("Open kivo", surface);
    quitButton_ = new QPushButton("Quit", surface);
    buttons->addWidget(open_);
    buttons->addStretch(1);
    buttons->addWidget(quitButton_);
    layout->addLayout(buttons);

    connect(open_, &QPushButton::clicked, this, [this] {
        hide();
        if (openMainWindow_) openMainWindow_();
    });
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        hide();
        if (quit_) quit_();
    });
}

void MenuBarPanel::popUp(const QPoint& anchor) {
    adjustSize();
    QPoint position(anchor.x() - width() / 2, anchor.y());
    if (auto* screen = QGuiApplication::screenAt(anchor)) {
        auto area = screen->availableGeometry();
        position.setX(std::clamp(position.x(), area.left(), std::max(area.left(), area.right() - width())));
        position.setY(std::clamp(position.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(position);
    show();
    raise();
    activateWindow();
}

} // namespace kivo
