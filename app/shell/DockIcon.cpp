/*
 * Picks the light or dark icon picture from the bundle's resources, sets it as the application's
 * window icon and posts the appearance to the journal; start repeats both on every appearance
 * change until stop drops the connection.
 */
#include "shell/DockIcon.h"

#include "platform/core/Journal.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <filesystem>

namespace kivo {

DockIcon::DockIcon(AppearanceController& appearance, const platform::Bundle& bundle, QObject* parent)
    : QObject(parent), appearance_(appearance), bundle_(bundle) {}

void DockIcon::start() {
    // A bundle that names its own icon keeps it: then only the journal post follows appearance
    // changes.
    followsAppearance_ = !bundle_.infoString("CFBundleIconName");
    if (followsAppearance_) update();
    publish();
    // Dropping any earlier connection first means a second start never posts twice for one change.
    disconnect(connection_);
    connection_ = connect(&appearance_, &AppearanceController::appearanceChanged, this, [this] {
        if (followsAppearance_) update();
        publish();
    });
}

void DockIcon::stop() { disconnect(connection_); }

void DockIcon::update() {
    std::string name = appearance_.isDark() ? "AppIconDark" : "AppIcon";
    if (current_ == name) return;
    auto file = bundle_.resourcesPath() / (name + ".png");
    QImage image;
    // A missing or unreadable picture leaves the icon as it is.
    if (!std::filesystem::is_regular_file(file) || !image.load(QString::fromStdString(file.string()))) return;
    current_ = name;
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void DockIcon::publish() const {
    platform::tryPostJournalEvent(
        "ui.appearance",
        {{"dark", appearance_.isDark()}, {"dockIcon", current_ ? nlohmann::json(*current_) : nlohmann::json(nullptr)}});
}

} // namespace kivo
