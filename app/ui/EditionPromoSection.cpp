/*
 * Builds the Settings form section about the other edition: a small, dimmed, word-wrapped note and
 * a link that hands the maker's launch page to the openURL callback. LinkButton keeps a push
 * button's clicks and focus but paints only its text, in the palette's link colour, underlined
 * while the pointer is over it, and with the style's focus frame when focused.
 */
#include "ui/EditionPromoSection.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace kivo {

namespace {
// A link in the form's own style: its text in the palette's link colour, read when it is drawn, so it
// follows the appearance; underlined while the pointer is over it.
class LinkButton : public QPushButton {
  public:
    // WA_Hover makes the button repaint as the pointer enters and leaves, which the underline in
    // paintEvent needs.
    LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        auto metrics = fontMetrics();
        // The text's width plus a pixel on each side, matching the 1-pixel inset paintEvent draws
        // in; minimumSizeHint returns the same, so layouts never squeeze it.
        return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 4};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        auto shown = font();
        shown.setUnderline(underMouse());
        painter.setFont(shown);
        // The colour comes from the disabled group when the button is disabled, so a disabled link
        // looks disabled.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link));
        painter.drawText(rect().adjusted(1, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }
};
} // namespace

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
    link_ = new LinkButton("Get kivo Pro", box);
    layout->addWidget(link_, 0, Qt::AlignLeft);
    // The callback is moved into the handler; with an empty one a click does nothing.
    connect(link_, &QPushButton::clicked, this, [openURL = std::move(openURL)] {
        if (openURL) openURL(makerLaunchPageURL());
    });
}

} // namespace kivo
