/*
 * Lays out one page row from three slots (title, controls layout, optional note), putting the
 * title beside the controls when fitsOnOneLine allows and stacking everything otherwise. lay does
 * both measuring and placing, so setGeometry, heightForWidth, sizeHint and minimumSize always
 * agree on which arrangement a width gets. count, itemAt and takeAt walk the slots in the fixed
 * order title, controls, note, skipping empty ones. The width decisions come from wholeTitle,
 * controlsBeside and titleWidth, all of which read the items' hints at call time.
 */
#include "core/widgets/TitledRowLayout.h"

#include <QWidget>

#include <algorithm>

namespace kivo {

namespace {
// Between the title's line, the controls' line and the note when they stack.
constexpr int lineGap = 3;

// Items without height-for-width fall back to their size hint's height.
int heightAt(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}
} // namespace

// addChildWidget reparents title and note to the layout's widget; the controls layout is itself
// the item in its slot, so no wrapper is made for it.
TitledRowLayout::TitledRowLayout(QWidget* title, QLayout* controls, QWidget* note, QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(12);
    addChildWidget(title);
    title_ = new QWidgetItem(title);
    addChildLayout(controls);
    controls_ = controls;
    if (note) {
        addChildWidget(note);
        note_ = new QWidgetItem(note);
    }
}

// Each takeAt(0) empties the first filled slot, so the loop ends once all three are null; deleting
// a QWidgetItem leaves its widget alone.
TitledRowLayout::~TitledRowLayout() {
    while (auto* item = takeAt(0)) delete item;
}

// Ownership of the item passes in, so it is deleted rather than leaked.
void TitledRowLayout::addItem(QLayoutItem* item) {
    // The row's three places are filled when it is made; anything else has no place in it.
    delete item;
}

int TitledRowLayout::count() const { return (title_ ? 1 : 0) + (controls_ ? 1 : 0) + (note_ ? 1 : 0); }

// The index counts only filled slots: with no note, index 2 gives null.
QLayoutItem* TitledRowLayout::itemAt(int index) const {
    for (auto* item : {title_, controls_, note_}) {
        if (!item) continue;
        if (index-- == 0) return item;
    }
    return nullptr;
}

// invalidate makes the next pass re-measure the row without the taken item.
QLayoutItem* TitledRowLayout::takeAt(int index) {
    for (auto** item : {&title_, &controls_, &note_}) {
        if (!*item) continue;
        if (index-- == 0) {
            auto* taken = *item;
            *item = nullptr;
            invalidate();
            return taken;
        }
    }
    return nullptr;
}

int TitledRowLayout::wholeTitle() const {
    if (!visible(title_)) return 0;
    // The text's own width, not a smaller minimum the page may have allowed the label.
    auto* widget = title_->widget();
    return widget ? widget->minimumSizeHint().width() : title_->minimumSize().width();
}

// The width is the row's outer width. Example: inner 300, whole title 120, spacing 12, controls
// 160 gives 292, which fits. A hidden title or hidden controls leave nothing to stack, so the
// answer is true.
bool TitledRowLayout::fitsOnOneLine(int width) const {
    auto margins = contentsMargins();
    int inner = width - margins.left() - margins.right();
    if (!visible(title_) || !visible(controls_)) return true;
    return inner >= wholeTitle() + spacing() + controlsBeside();
}

// invalidate lets the parent re-ask for heights, since the switch can move the row between one
// line and two.
void TitledRowLayout::setControlsWhole(bool whole) {
    controlsWhole_ = whole;
    invalidate();
}

// The larger of the two, because a hint can be smaller than the minimum.
int TitledRowLayout::controlsBeside() const {
    return controlsWhole_ ? std::max(controls_->minimumSize().width(), controls_->sizeHint().width())
                          : controls_->minimumSize().width();
}

// Example: hint 150, whole title 120, inner 300, spacing 12, controls 160 gives min(150, 128) =
// 128, then max(120, 128) = 128. The title never drops below its whole text.
int TitledRowLayout::titleWidth(int inner) const {
    int asked = std::max(title_->sizeHint().width(), wholeTitle());
    return std::max(wholeTitle(), std::min(asked, inner - spacing() - controlsBeside()));
}

int TitledRowLayout::controlsIndent(int width) const {
    if (!visible(title_) || !fitsOnOneLine(width)) return contentsMargins().left();
    auto margins = contentsMargins();
    return margins.left() + titleWidth(width - margins.left() - margins.right()) + spacing();
}

// Places the items in rect (when apply) and gives the height they take.
int TitledRowLayout::lay(const QRect& rect, bool apply) const {
    // With apply false nothing moves, which is how heightForWidth measures.
    auto area = rect.marginsRemoved(contentsMargins());
    int y = area.top();
    int x = area.left();
    int width = area.width();
    auto* title = visible(title_);
    auto* controls = visible(controls_);
    auto* note = visible(note_);
    // fitsOnOneLine takes the outer width and removes the margins itself.
    if (title && controls && fitsOnOneLine(rect.width())) {
        int titleW = titleWidth(area.width());
        int titleH = heightAt(title, titleW);
        x = area.left() + titleW + spacing();
        // QRect::right() is left + width - 1, hence the + 1.
        width = area.right() + 1 - x;
        int controlsH = heightAt(controls, width);
        int line = std::max(titleH, controlsH);
        if (apply) {
            // Each item is centred vertically on the taller of the two heights.
            title->setGeometry({area.left(), y + (line - titleH) / 2, titleW, titleH});
            controls->setGeometry({x, y + (line - controlsH) / 2, width, controlsH});
        }
        y += line;
    } else {
        bool first = true;
        for (auto* item : {title, controls}) {
            if (!item) continue;
            if (!first) y += lineGap;
            first = false;
            int height = heightAt(item, width);
            if (apply) item->setGeometry({x, y, width, height});
            y += height;
        }
    }
    // x and width come from the branch above: under the controls on one line, full width when
    // stacked.
    if (note) {
        y += lineGap;
        int height = heightAt(note, width);
        if (apply) note->setGeometry({x, y, width, height});
        y += height;
    }
    // y began at area.top(), which already includes the top margin, so only the bottom margin is
    // added.
    return y - rect.top() + contentsMargins().bottom();
}

void TitledRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    lay(rect, true);
}

int TitledRowLayout::heightForWidth(int width) const { return lay(QRect(0, 0, width, 0), false); }

// The note adds no width; it wraps to whatever the controls get.
QSize TitledRowLayout::sizeHint() const {
    auto margins = contentsMargins();
    int width = margins.left() + margins.right();
    if (auto* title = visible(title_)) width += std::max(title->sizeHint().width(), wholeTitle());
    if (auto* controls = visible(controls_)) width += spacing() + controls->sizeHint().width();
    return {width, heightForWidth(width)};
}

// The widest single minimum is what a stacked row needs.
QSize TitledRowLayout::minimumSize() const {
    auto margins = contentsMargins();
    int width = 0;
    for (auto* item : {visible(title_), visible(controls_), visible(note_)})
        if (item) width = std::max(width, item->minimumSize().width());
    width += margins.left() + margins.right();
    return {width, heightForWidth(sizeHint().width())};
}

} // namespace kivo
