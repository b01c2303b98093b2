#include "ui/EditionPromoSection.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

EditionPromoSection::EditionPromoSection(OpenURL openURL, QWidget* parent) : FormSection("kivo Pro", parent) {
    auto* box = this;
    auto* layout = rows();
    info_ = new QLabel("The Notch, Sound, Transcribe, Capture and Menu Bar widgets come with kivo Pro, a separate "
                       "download that keeps your settings.",
                       box);
    info_->setWordWrap(true);
    info_->setForegroundRole(QPalette::PlaceholderText);
    auto footnote = info_->font();
    footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
    info_->setFont(footnote);
    layout->addWidget(info_);
    link_ = new QPushButton("Get kivo Pro", box);
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setStyleSheet("QPushButton { color: palette(link); text-align: left; padding: 0; }");
    layout->addWidget(link_, 0, Qt::AlignLeft);
    connect(link_, &QPushButton::clicked, this, [openURL = std::move(openURL)] {
        if (openURL) openURL(makerLaunchPageURL());
    });
}

} // namespace kivo
