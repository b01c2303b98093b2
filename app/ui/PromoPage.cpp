/*
 * Builds a page that tells about one of the other edition's modules. The page is a centred column
 * between two stretches: the page's symbol, a headline and a description, then a "Get kivo Pro"
 * button. The texts come from promoText(page) and are wrapped by WrappedText. The button hands the
 * maker's launch page address to the OpenURL callback.
 */
#include "ui/PromoPage.h"

#include "core/widgets/Symbols.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {
// Centred text that wraps within 430 points, or within the page when it is narrower: as wide as its words
// need, up to that.
class WrappedText : public QLabel {
  public:
    WrappedText(const QString& text, QWidget* parent) : QLabel(text, parent) {
        // Plain text format keeps any markup-like characters in the promotional texts from being
        // interpreted.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setMaximumWidth(maxWidth);
    }
    // The preferred width is the text's one-line advance plus 2, capped at 430. A headline 300
    // points long asks for 302 and stays on one line. A longer description asks for 430 and wraps,
    // with its height taken at that width.
    QSize sizeHint() const override {
        int width = std::min(maxWidth, fontMetrics().horizontalAdvance(text()) + 2);
        return {width, heightForWidth(width)};
    }
    // Layouts ask with the width they have, not the width the label gets: never wider than the maximum.
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maxWidth)); }
    static constexpr int maxWidth = 430;
};

// The callback is copied into the handler, and the connection is tied to the button itself. An
// empty callback makes the click do nothing, and openURL's result is ignored.
QPushButton* proLink(const OpenURL& openURL, QWidget* parent) {
    auto* link = new QPushButton("Get kivo Pro", parent);
    link->setAutoDefault(false);
    QObject::connect(link, &QPushButton::clicked, link, [openURL] {
        if (openURL) openURL(makerLaunchPageURL());
    });
    return link;
}
} // namespace

// The function-local static is built on the first call and shared after that; the language makes
// its initialisation happen once.
const std::string& makerLaunchPageURL() {
    static const std::string url = "https://kivokit.com/pro#launch";
    return url;
}

PromoPage::PromoPage(SidebarPage page, OpenURL openURL, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("promoPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(18);
    layout->addStretch(1);

    auto* symbol = new QLabel(this);
    symbol->setObjectName("symbol");
    symbol->setFixedSize(72, 72);
    symbol->setAlignment(Qt::AlignCenter);
    // The symbol is drawn in its Disabled mode at 34 points, inside a fixed 72-point box.
    symbol->setPixmap(symbolIcon(symbolName(page)).pixmap(34, 34, QIcon::Disabled));
    symbol->setAccessibleName({});
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    auto text = promoText(page);
    auto* words = new QWidget(this);
    auto* wordsLayout = new QVBoxLayout(words);
    wordsLayout->setContentsMargins(0, 0, 0, 0);
    wordsLayout->setSpacing(7);
    headline_ = new WrappedText(QString::fromStdString(text.headline), words);
    auto font = headline_->font();
    font.setPointSizeF(font.pointSizeF() * 1.55);
    font.setWeight(QFont::DemiBold);
    headline_->setFont(font);
    wordsLayout->addWidget(headline_, 0, Qt::AlignHCenter);
    description_ = new WrappedText(QString::fromStdString(text.description), words);
    description_->setForegroundRole(QPalette::PlaceholderText);
    wordsLayout->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addWidget(words, 0, Qt::AlignHCenter);

    link_ = proLink(openURL, this);
    link_->setMinimumHeight(32);
    // As the default button, the link is what Return activates on this page.
    link_->setDefault(true);
    layout->addWidget(link_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace kivo
