#include "ui/SettingsStatusLabel.h"

#include "core/services/SettingsStatus.h"
#include "core/widgets/PageBlocks.h"

namespace kivo {

SettingsStatusLabel::SettingsStatusLabel(SettingsStatus* status, QWidget* parent) : QLabel(parent), status_(status) {
    setObjectName("settingsStatus");
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setContentsMargins(12, 6, 12, 6);
    setWarningTone(this);
    hide();
    if (status_) connect(status_, &SettingsStatus::changed, this, [this] { showStatus(); });
    showStatus();
}

std::string SettingsStatusLabel::shownText() const { return isHidden() ? std::string() : text().toStdString(); }

void SettingsStatusLabel::showStatus() {
    std::string shown;
    if (status_) {
        shown = status_->notice();
        if (!status_->warning().empty()) shown += (shown.empty() ? "" : "\n") + status_->warning();
    }
    setText(QString::fromStdString(shown));
    setVisible(!shown.empty());
}

} // namespace kivo
