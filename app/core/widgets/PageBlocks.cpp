#include "core/widgets/PageBlocks.h"

#include "core/widgets/Appearance.h"
#include "core/widgets/Symbols.h"
#include "core/widgets/TitledRowLayout.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace kivo {

namespace {
// Keeps the content no wider than the maximum and places the rest of the width by the alignment.
class MaxWidthLayout : public QLayout {
  public:
    MaxWidthLayout(QWidget* parent, int maxWidth, Qt::Alignment alignment)
        : QLayout(parent), maxWidth_(maxWidth), alignment_(alignment) {}
    ~MaxWidthLayout() override { delete item_; }
    void addItem(QLayoutItem* item) override {
        delete item_;
        item_ = item;
    }
    int count() const override { return item_ ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0) return nullptr;
        auto* item = item_;
        item_ = nullptr;
        return item;
    }
    QSize sizeHint() const override { return withMargins(item_ ? item_->sizeHint() : QSize()); }
    QSize minimumSize() const override { return withMargins(item_ ? item_->minimumSize() : QSize()); }
    // Rows that wrap on a narrow page grow taller: the page asks its content how tall it is at the width
    // it gets, not at the width it would like.
    bool hasHeightForWidth() const override { return item_ && item_->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        auto margins = contentsMargins();
        int inner = std::min(width - margins.left() - margins.right(), maxWidth_);
        return item_->heightForWidth(inner) + margins.top() + margins.bottom();
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (!item_) return;
        auto area = rect.marginsRemoved(contentsMargins());
        int width = std::min(area.width(), maxWidth_);
        int x = area.x();
        if (alignment_ & Qt::AlignHCenter)
            x += (area.width() - width) / 2;
        else if (alignment_ & Qt::AlignRight)
            x += area.width() - width;
        item_->setGeometry(QRect(x, area.y(), width, area.height()));
    }

  private:
    QSize withMargins(QSize size) const {
        auto margins = contentsMargins();
        size.setWidth(std::min(size.width(), maxWidth_));
        return size.grownBy(margins);
    }
    QLayoutItem* item_ = nullptr;
    int maxWidth_;
    Qt::Alignment alignment_;
};

QColor tinted(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QPainterPath shapePath(const QRectF& rect, qreal cornerRadius) {
    QPainterPath path;
    qreal radius = cornerRadius < 0 ? std::min(rect.width(), rect.height()) / 2 : cornerRadius;
    path.addRoundedRect(rect, radius, radius);
    return path;
}
} // namespace

QFont scaledFont(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QFont scaledFont(QFont font, double factor, QFont::Weight weight) {
    font = scaledFont(font, factor);
    font.setWeight(weight);
    return font;
}

QFont headlineFont(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont subheadlineFont(QFont font) { return scaledFont(font, 0.92); }
QFont calloutFont(QFont font) { return scaledFont(font, 0.95); }
QFont footnoteFont(QFont font) { return scaledFont(font, 0.85); }
QFont captionFont(QFont font) { return scaledFont(font, 0.8); }

QFont monospacedDigits(QFont font) {
    // The hint alone keeps a family that was named; the generic family picks a fixed-width one.
    font.setStyleHint(QFont::Monospace);
    font.setFamily("monospace");
    return font;
}

QLabel* secondaryLabel(const QString& text, double factor, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaledFont(label->font(), factor, QFont::Normal));
    setSecondaryTone(label);
    return label;
}

QWidget* warningRow(QLabel* text, int symbolSize, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* triangle = new SymbolView("exclamationmark.triangle", symbolSize, false, row);
    setWarningTone(triangle);
    layout->addWidget(triangle, 0, Qt::AlignTop);
    text->setWordWrap(true);
    setWarningTone(text);
    layout->addWidget(text, 1);
    return row;
}

QWidget* pageLayout(QWidget* content, int maxWidth, Qt::Alignment alignment) {
    auto* page = new QWidget();
    auto* layout = new MaxWidthLayout(page, maxWidth, alignment);
    layout->setContentsMargins(24, 12, 24, 24);
    layout->addWidget(content);
    return page;
}

namespace {
// Every live modifier, so a change of the value reaches the few that follow it without visiting every
// widget of a page. Modifiers live on the main thread only.
std::vector<PageActivityModifier*>& liveModifiers() {
    static std::vector<PageActivityModifier*> modifiers;
    return modifiers;
}
} // namespace

PageActivityModifier::PageActivityModifier(QWidget* page, Scheduler& mainQueue, std::function<void()> onActive,
                                           std::function<void()> onInactive)
    : QObject(page), page_(page), mainQueue_(mainQueue), onActive_(std::move(onActive)),
      onInactive_(std::move(onInactive)) {
    page->installEventFilter(this);
    liveModifiers().push_back(this);
    // The initial value counts as the first change, read once the page has its place: a page is usually
    // made before it is put into its container, and the container's value is the one that counts.
    mainQueue_.post([self = QPointer<PageActivityModifier>(this)] {
        if (self) self->deliver(pageActiveOf(self->page_));
    });
}

PageActivityModifier::~PageActivityModifier() { std::erase(liveModifiers(), this); }

void notifyPageActivity(QWidget* widget) {
    // Delivering only posts the action, so the list does not change meanwhile.
    for (auto* modifier : liveModifiers())
        for (auto* current = modifier->page_; current; current = current->parentWidget())
            if (current == widget) {
                modifier->deliver(pageActiveOf(modifier->page_));
                break;
            }
}

bool PageActivityModifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == page_ && event->type() == QEvent::DynamicPropertyChange) {
        auto* change = static_cast<QDynamicPropertyChangeEvent*>(event);
        if (change->propertyName() == "kivoPageActive") deliver(pageActiveOf(page_));
    }
    return QObject::eventFilter(watched, event);
}

void PageActivityModifier::deliver(bool active) {
    if (active == lastActive_) return;
    lastActive_ = active;
    auto action = active ? onActive_ : onInactive_;
    if (!action) return;
    // The page (and what its action reaches) may be gone by the next turn; the modifier goes with it.
    mainQueue_.post([self = QPointer<PageActivityModifier>(this), action = std::move(action)] {
        if (self) action();
    });
}

PageActivityModifier* pageActivity(QWidget* page, Scheduler& mainQueue, std::function<void()> onActive,
                                   std::function<void()> onInactive) {
    return new PageActivityModifier(page, mainQueue, std::move(onActive), std::move(onInactive));
}

void paintGlassShape(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QWidget* themed) {
    painter.setRenderHint(QPainter::Antialiasing);
    auto path = shapePath(rect, cornerRadius);
    auto palette = themed->palette();
    bool dark = palette.color(QPalette::Window).lightness() < 128;
    if (themeOf(themed) == AppTheme::liquidGlass) {
        // Regular glass: a translucent sheen with a light edge, tinted by the window colour.
        painter.fillPath(path, dark ? QColor(255, 255, 255, 28) : QColor(255, 255, 255, 110));
        painter.fillPath(path, tinted(palette.color(QPalette::Window), glassTintOpacity(glassOpacityOf(themed))));
        painter.setPen(QPen(dark ? QColor(255, 255, 255, 50) : QColor(255, 255, 255, 170), 1));
        painter.drawPath(path);
    } else {
        // Regular material: the base colour, slightly translucent over the window.
        painter.fillPath(path, tinted(palette.color(QPalette::Base), 0.72));
    }
}

GlassSurface::GlassSurface(QWidget* parent, qreal cornerRadius) : QWidget(parent), cornerRadius_(cornerRadius) {}

void GlassSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlassShape(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_, this);
}

void applyGlassContainer(QWidget* container) {
    bool glass = themeOf(container) == AppTheme::liquidGlass;
    container->setAutoFillBackground(!glass);
    container->setBackgroundRole(QPalette::Window);
}

namespace {
// Marks a widget the TextShrinker has seen, or must leave alone.
constexpr const char* takenIn = "kivoTextShrinks";
} // namespace

void keepWholeText(QLabel* label) { label->setProperty(takenIn, true); }

namespace {
// The faint capsule behind a CapsuleLabel's text.
void paintCapsule(QPainter& painter, const QWidget* label) {
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = label->palette().color(QPalette::WindowText);
    fill.setAlphaF(0.1);
    painter.fillPath(shapePath(QRectF(label->rect()), -1), fill);
}

// Lets the labels and pickers inside a page's content shrink below their natural width and draws their
// text cut with an ellipsis when it does not fit. Widgets that come later (a display's card) are taken in
// when the content lays out again.
class TextShrinker : public QObject {
  public:
    explicit TextShrinker(QWidget* content) : QObject(content), content_(content) {
        content->installEventFilter(this);
        takeIn();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == content_) {
            // Before the content's own handling, so the new minimum widths count in this layout pass.
            if (event->type() == QEvent::LayoutRequest) takeIn();
            return false;
        }
        if (event->type() != QEvent::Paint) return false;
        if (auto* label = qobject_cast<QLabel*>(watched)) return paintLabel(label);
        if (auto* combo = qobject_cast<QComboBox*>(watched)) return paintCombo(combo);
        return false;
    }

  private:
    void takeIn() {
        for (auto* widget : content_->findChildren<QWidget*>()) {
            if (widget->property(takenIn).toBool()) continue;
            auto* label = qobject_cast<QLabel*>(widget);
            auto* combo = qobject_cast<QComboBox*>(widget);
            // A wrapping label already gives way; a fixed or minimum width is the page's own choice.
            if ((!label || label->wordWrap()) && !combo) continue;
            widget->setProperty(takenIn, true);
            if (widget->minimumWidth() > 0) continue;
            widget->setMinimumWidth(label ? labelMinimum(label) : comboMinimum(combo));
            widget->installEventFilter(this);
        }
    }

    // A letter and the ellipsis, or the whole text when it is shorter.
    static QString shortest() { return QStringLiteral("X\u2026"); }
    static int labelMinimum(QLabel* label) {
        auto margins = label->contentsMargins();
        int few = label->fontMetrics().horizontalAdvance(shortest()) + margins.left() + margins.right();
        return std::max(1, std::min(label->minimumSizeHint().width(), few));
    }
    static int comboMinimum(QComboBox* combo) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        auto metrics = combo->fontMetrics();
        QSize text(metrics.horizontalAdvance(shortest()) + 4, metrics.height());
        int few = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo).width();
        return std::max(1, std::min(combo->minimumSizeHint().width(), few));
    }

    static bool paintLabel(QLabel* label) {
        if (!label->pixmap().isNull() || label->textFormat() == Qt::RichText) return false;
        auto area = label->contentsRect();
        auto metrics = label->fontMetrics();
        const auto text = label->text();
        if (metrics.horizontalAdvance(text) <= area.width()) return false;
        QPainter painter(label);
        if (dynamic_cast<CapsuleLabel*>(label)) paintCapsule(painter, label);
        label->style()->drawItemText(
            &painter, area, QStyle::visualAlignment(label->layoutDirection(), label->alignment()), label->palette(),
            label->isEnabled(), metrics.elidedText(text, Qt::ElideRight, area.width()), label->foregroundRole());
        return true;
    }

    // As the picker paints itself, with the text cut to the room beside the arrow.
    static bool paintCombo(QComboBox* combo) {
        if (combo->isEditable()) return false;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        option.currentIcon = combo->itemIcon(combo->currentIndex());
        option.iconSize = combo->iconSize();
        auto* style = combo->style();
        auto field = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        int room = field.width() - 2 - (option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4);
        auto metrics = combo->fontMetrics();
        if (metrics.horizontalAdvance(option.currentText) <= room) return false;
        option.currentText = metrics.elidedText(option.currentText, Qt::ElideRight, std::max(0, room));
        QStylePainter painter(combo);
        painter.setPen(combo->palette().color(QPalette::Text));
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        return true;
    }

    QWidget* content_;
};
} // namespace

void shrinkTextsToFit(QWidget* content) { new TextShrinker(content); }

QScrollArea* pageScrollArea(QWidget* content, QWidget* parent) {
    // A narrow page squeezes its rows rather than pushing their controls out of sight.
    shrinkTextsToFit(content);
    auto* scroll = new QScrollArea(parent);
    // Not a stop of its own: nothing on screen would show that it has the focus. Its controls are.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    applyGlassContainer(scroll);
    return scroll;
}

GlassWindowBackground::GlassWindowBackground(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

void GlassWindowBackground::paintEvent(QPaintEvent*) {
    if (themeOf(this) != AppTheme::liquidGlass) return;
    QPainter painter(this);
    auto palette = this->palette();
    bool dark = palette.color(QPalette::Window).lightness() < 128;
    // Thin material, then the tint over all of it.
    painter.fillRect(rect(), dark ? QColor(60, 60, 70, 90) : QColor(255, 255, 255, 90));
    painter.fillRect(rect(), tinted(palette.color(QPalette::Window), glassTintOpacity(glassOpacityOf(this))));
}

GlassGroupBox::GlassGroupBox(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(12, 12, 12, 12);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);
    if (content) layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    updateTitleFont();
}

bool GlassGroupBox::event(QEvent* event) {
    if (event->type() == QEvent::DynamicPropertyChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::Show)
        updateTitleFont();
    return QWidget::event(event);
}

void GlassGroupBox::updateTitleFont() {
    // The glass box titles in the headline font.
    bool headline = themeOf(this) == AppTheme::liquidGlass;
    if (title_->font().bold() == headline) return;
    auto font = title_->font();
    font.setBold(headline);
    title_->setFont(font);
}

void GlassGroupBox::paintEvent(QPaintEvent*) {
    // The theme is inherited, so a change on an ancestor is only seen here.
    updateTitleFont();
    QPainter painter(this);
    if (themeOf(this) == AppTheme::liquidGlass) {
        paintGlassShape(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, this);
        return;
    }
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = rect().adjusted(0, title_->geometry().bottom() / 2, 0, 0);
    option.lineWidth = 1;
    style()->drawPrimitive(QStyle::PE_FrameGroupBox, &option, &painter, this);
}

LabeledRow::LabeledRow(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    keepWholeText(title_);
    line_ = new QHBoxLayout();
    line_->setContentsMargins(0, 0, 0, 0);
    if (content) line_->addWidget(content, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout_ = new TitledRowLayout(title_, line_, nullptr, this);
    layout_->setSpacing(24);
    // A picker goes under its title rather than hide its choice.
    layout_->setControlsWhole(true);
}

void LabeledRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Beside the title it keeps to the trailing edge; under it, to the leading one.
    if (!content_) return;
    const auto side = layout_->fitsOnOneLine(width()) ? Qt::AlignRight : Qt::AlignLeft;
    if (line_->itemAt(0)->alignment() != (side | Qt::AlignVCenter))
        line_->setAlignment(content_, side | Qt::AlignVCenter);
}

Divider::Divider(int leadingMargin, QWidget* parent) : QWidget(parent), margin_(leadingMargin) { setFixedHeight(1); }

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(0.15);
    painter.fillRect(QRect(margin_, 0, width() - margin_, 1), color);
}

void CapsuleLabel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        paintCapsule(painter, this);
    }
    QLabel::paintEvent(event);
}

CenteringLayout::~CenteringLayout() {
    while (auto* item = takeAt(0)) delete item;
}

void CenteringLayout::addItem(QLayoutItem* item) { items_.append(item); }
int CenteringLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* CenteringLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[index] : nullptr;
}
QLayoutItem* CenteringLayout::takeAt(int index) {
    return index >= 0 && index < count() ? items_.takeAt(index) : nullptr;
}

QSize CenteringLayout::sizeHint() const { return items_.isEmpty() ? QSize(0, 0) : items_.first()->sizeHint(); }
QSize CenteringLayout::minimumSize() const { return items_.isEmpty() ? QSize(0, 0) : items_.first()->minimumSize(); }

void CenteringLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (items_.isEmpty()) return;
    auto* child = items_.first();
    auto hint = child->sizeHint();
    int width = std::min(hint.width(), rect.width());
    int x = static_cast<int>(std::floor(rect.x() + (rect.width() - width) / 2.0));
    child->setGeometry(QRect(x, rect.y(), width, hint.height()));
}

} // namespace kivo
