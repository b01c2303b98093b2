/*
 * Shows the settings status's notice and warning together in a warning row, one per line, and
 * hides the row while both are empty. The row re-reads the status on each changed() and once at
 * construction. shownText() reports "" whenever the row is hidden.
 */
#include "ui/SettingsStatusLabel.h"

#include "core/services/SettingsStatus.h"
#include "core/widgets/PageBlocks.h"

#include <QFontInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace kivo {

SettingsStatusLabel::SettingsStatusLabel(SettingsStatus* status, QWidget* parent)
    : QWidget(parent), status_(status), text_(new QLabel(this)) {
    setObjectName("settingsStatus");
    text_->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The triangle as tall as the text's letters, as beside the display warning.
    layout->addWidget(warningRow(text_, QFontInfo(text_->font()).pixelSize(), this));
    setContentsMargins(12, 6, 12, 6);
    hide();
    // Without a status nothing is connected, and showStatus leaves the row hidden.
    if (status_) connect(status_, &SettingsStatus::changed, this, [this] { showStatus(); });
    showStatus();
}

std::string SettingsStatusLabel::shownText() const { return isHidden() ? std::string() : text_->text().toStdString(); }

// For example, notice "A" with warning "B" shows "A\nB". An empty notice shows just "B", with no
// leading newline.
void SettingsStatusLabel::showStatus() {
    std::string shown;
    if (status_) {
        shown = status_->notice();
        if (!status_->warning().empty()) shown += (shown.empty() ? "" : "\n") + status_->warning();
    }
    text_->setText(QString::fromStdString(shown));
    setVisible(!shown.empty());
}

} // namespace kivo
