/*
 * Turns each updater result into a message box and passes it to present. present closes any box
 * still open, makes the new one delete itself on close and keeps it in a guarded pointer. It shows
 * the box with open() rather than exec(), so no call here waits for the user.
 */
#include "shell/QtUpdateUserDriver.h"

#include "platform/services/Bundle.h"

#include <QMessageBox>
#include <QPushButton>

namespace kivo {

// current_ is a QPointer, null once a box has deleted itself on close, so only a box still open is
// deleted here.
QtUpdateUserDriver::~QtUpdateUserDriver() { delete current_; }

QMessageBox* QtUpdateUserDriver::present(QMessageBox* box) {
    // A new result replaces a window still open from an earlier one.
    if (current_) current_->close();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Software Update");
    // The box being replaced deletes itself on close; its finished reply still runs, with the
    // install button unclicked.
    current_ = box;
    box->open();
    box->raise();
    box->activateWindow();
    return box;
}

void QtUpdateUserDriver::showUpdateFound(const UpdateItem& item, std::function<void(bool install)> reply) {
    auto* box = new QMessageBox(QMessageBox::Information, "", "");
    box->setText(QString::fromStdString("kivo " + item.displayVersion + " is available."));
    // The "–" stands in when the bundle has no short version string.
    auto installed = platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("–");
    box->setInformativeText(
        QString::fromStdString("You have " + installed + ". kivo restarts once the new version is installed."));
    auto* install = box->addButton(installButtonText, QMessageBox::AcceptRole);
    box->addButton(laterButtonText, QMessageBox::RejectRole);
    box->setDefaultButton(install);
    // Closing the window in any way but the install button leaves the release for later.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, install, reply = std::move(reply)] { reply(box->clickedButton() == install); });
    present(box);
}

void QtUpdateUserDriver::showUpdateNotFound() {
    auto version = platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("–");
    auto* box = new QMessageBox(QMessageBox::Information, "", "You're up to date.");
    box->setInformativeText(QString::fromStdString("kivo " + version + " is the newest version."));
    present(box);
}

void QtUpdateUserDriver::showUpdaterError(const std::string& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, "", "The update failed.");
    box->setInformativeText(QString::fromStdString(message));
    present(box);
}

} // namespace kivo
