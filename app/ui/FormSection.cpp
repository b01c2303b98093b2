/*
 * Builds one form group: an optional bold plain-text header inset 10 points, above a GlassSurface
 * whose vertical layout, handed out by rows(), takes the section's rows. An empty header adds no
 * label, so header() stays null.
 */
#include "ui/FormSection.h"

#include "core/widgets/PageBlocks.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kivo {

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = new QLabel(header, this);
        // Plain text, so any markup in a header shows as typed.
        header_->setTextFormat(Qt::PlainText);
        auto font = header_->font();
        font.setBold(true);
        header_->setFont(font);
        header_->setContentsMargins(10, 0, 0, 0);
        layout->addWidget(header_);
    }
    auto* surface = new GlassSurface(this, 10);
    rows_ = new QVBoxLayout(surface);
    rows_->setContentsMargins(12, 10, 12, 10);
    rows_->setSpacing(10);
    layout->addWidget(surface);
}

} // namespace kivo
