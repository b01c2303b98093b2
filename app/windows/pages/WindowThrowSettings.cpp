/*
 * Builds the Window Throw card: four modifier chips above a 3×3 grid whose eight outer cells each
 * show the action assigned to one throw direction, with the held keys in the centre. Clicks never
 * change what is shown directly: a chip click or a picker choice calls a window manager setter,
 * and then redraw reads the mask and sectors back, so a refused change springs back. The manager's
 * changed signal also triggers redraw. Clicking a cell opens a popup picker of catalogue actions,
 * grouped and filtered by a search; picker_ and openSector_ track the one open picker, and
 * dismissPicker is the single path that clears them, hides the popup and defers its deletion.
 */
#include "windows/pages/WindowThrowSettings.h"

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/AppStyle.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Symbols.h"
#include "windows/WindowActions.h"
#include "windows/WindowManager.h"
#include "windows/pages/WindowActionGlyph.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

namespace kivo {
namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Builds the id-to-group map from the catalogue once, on the first call. at() throws for an id
// outside the catalogue, so only catalogue ids may be passed.
const std::string& groupOf(const std::string& actionID) {
    static const std::map<std::string, std::string> groups = [] {
        std::map<std::string, std::string> map;
        for (const auto& action : windowActionCatalog()) map[action.id] = action.group;
        return map;
    }();
    return groups.at(actionID);
}

// Replaces the alpha rather than scaling it: withAlpha(text, 0.1) is the text colour at 10%
// opacity, whatever its own alpha was.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// The arrows of the directions, as text.
QString arrowText(const char* arrow) {
    // Keyed by the arrow names in throwSectorInfo. at() throws for any other name, so the two
    // tables must stay in step.
    static const std::map<std::string, const char*> arrows = {
        {"arrow.right", "→"}, {"arrow.up.right", "↗"},  {"arrow.up", "↑"},   {"arrow.up.left", "↖"},
        {"arrow.left", "←"},  {"arrow.down.left", "↙"}, {"arrow.down", "↓"}, {"arrow.down.right", "↘"},
    };
    return QString::fromUtf8(arrows.at(arrow));
}

// A row of the picker: thumbnail, title and the mark of the chosen action.
class ThrowSectorActionRow : public QAbstractButton {
  public:
    // The id is stored as the "actionID" property, which the picker's shownActions and row read
    // back to find rows without keeping pointers to them.
    ThrowSectorActionRow(const std::string& actionID, bool selected, QWidget* parent) : QAbstractButton(parent) {
        setFixedHeight(28);
        setAccessibleName(qtext(actionTitle(actionID)));
        setProperty("actionID", qtext(actionID));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 0, 6, 0);
        layout->setSpacing(8);
        layout->addWidget(new WindowActionGlyph(actionID, 24, this));
        auto* title = new QLabel(qtext(actionTitle(actionID)), this);
        title->setFont(scaledFont(title->font(), 0.92));
        layout->addWidget(title);
        layout->addStretch(1);
        layout->addSpacing(4);
        // Only the row of the currently assigned action gets the named checkmark child.
        if (selected) {
            auto* check = new SymbolView("checkmark", 11, false, this);
            check->setObjectName("checkmark");
            check->setForegroundRole(QPalette::Highlight);
            layout->addWidget(check);
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintFocusRing(painter, this);
        // The focus ring is drawn on every paint; the rounded hover fill only while the pointer is
        // inside.
        if (!hovering_) return;
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, withAlpha(palette().color(QPalette::WindowText), 0.1));
    }
    void enterEvent(QEnterEvent* event) override {
        hovering_ = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovering_ = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

  private:
    bool hovering_ = false;
};

} // namespace

// The bits 1, 2, 4 and 8 are distinct, so a mask can hold any combination, and redraw tests each
// chip with mask & bit.
const std::array<ThrowModifierChipInfo, 4>& throwModifierChips() {
    static const std::array<ThrowModifierChipInfo, 4> chips = {{
        {"⌃", "Control", 1},
        {"⌥", "Option", 2},
        {"⌘", "Command", 4},
        {"⇧", "Shift", 8},
    }};
    return chips;
}

// The index is the sector number, and it matches the window manager's sectors() indices and the
// layoutTable in the WindowThrowSettings constructor.
const std::array<ThrowSectorInfo, 8>& throwSectorInfo() {
    static const std::array<ThrowSectorInfo, 8> sectors = {{
        {"Right", "arrow.right"},
        {"Upper right", "arrow.up.right"},
        {"Up", "arrow.up"},
        {"Upper left", "arrow.up.left"},
        {"Left", "arrow.left"},
        {"Lower left", "arrow.down.left"},
        {"Down", "arrow.down"},
        {"Lower right", "arrow.down.right"},
    }};
    return sectors;
}

// Walks the chips in table order, whatever the mask: mask 5 (1|4) gives "⌃⌘". Mask 0 gives an
// empty string, which leaves the centre label blank.
std::string throwModifierSymbols(int mask) {
    std::string symbols;
    for (const auto& chip : throwModifierChips())
        if (mask & chip.bit) symbols += chip.symbol;
    return symbols;
}

// The search is not trimmed, so " a" only matches titles containing the space. An empty search
// keeps every catalogue action in catalogue order.
std::vector<std::string> throwPickerActions(const QString& search) {
    std::vector<std::string> shown;
    for (const auto& action : windowActionCatalog())
        if (search.isEmpty() || qtext(actionTitle(action.id)).contains(search, Qt::CaseInsensitive))
            shown.push_back(action.id);
    return shown;
}

// info_ is a copy, but its pointers refer to the string literals of the static chip table.
ThrowModifierChip::ThrowModifierChip(const ThrowModifierChipInfo& info, QWidget* parent)
    : QAbstractButton(parent), info_(info) {
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(info.name);
    // A toggle: assistive technology reads its value as the checked state, and its description is left to
    // say why, should it ever be disabled.
    setCheckable(true);
}

// The only place on_ changes. setChecked mirrors it so the checkable state read by assistive
// technology matches what is drawn.
void ThrowModifierChip::setOn(bool on) {
    on_ = on;
    setChecked(on);
    update();
}

// The empty override stops QAbstractButton from flipping the checked state itself on a click. The
// clicked signal still fires, and the card's handler decides.
void ThrowModifierChip::nextCheckState() {
    // A click asks the window manager, which may refuse: the state follows its answer (setOn).
}

// The preferred width is the full label plus 16 px, while shownLabel needs only 8 px spare, so a
// chip at its size hint always shows the name.
QSize ThrowModifierChip::sizeHint() const {
    QFontMetrics metrics(labelFont());
    return {metrics.horizontalAdvance(QString::fromUtf8(info_.symbol) + " " + info_.name) + 16, 28};
}

void ThrowModifierChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    const auto text = palette().color(QPalette::WindowText);
    // The off fill works out to 0.1 * 0.6 + 0.04 = 0.1, the text colour at 10% opacity. The on
    // fill is the highlight colour, with white text.
    painter.fillPath(shape, on_ ? palette().color(QPalette::Highlight) : withAlpha(text, 0.1 * 0.6 + 0.04));
    painter.setFont(labelFont());
    painter.setPen(on_ ? QColor(Qt::white) : text);
    painter.drawText(rect(), Qt::AlignCenter, shownLabel());
    paintFocusRing(painter, this);
}

QFont ThrowModifierChip::labelFont() const { return scaledFont(font(), 0.92); }

QString ThrowModifierChip::shownLabel() const {
    // The name beside the symbol when there is room, the symbol alone otherwise.
    QString full = QString::fromUtf8(info_.symbol) + " " + info_.name;
    // Example: if the full label measures 60 px, the name shows from a width of 68 px, and at 67
    // px only the symbol is drawn.
    bool fits = QFontMetrics(labelFont()).horizontalAdvance(full) + 8 <= width();
    return fits ? full : QString::fromUtf8(info_.symbol);
}

ThrowSectorCell::ThrowSectorCell(int sector, QWidget* parent)
    : QAbstractButton(parent), sector_(sector), glyph_(new WindowActionGlyph({}, 44, this)), title_(new QLabel(this)) {
    setFixedHeight(76);
    // Three cells and their gaps fit the narrowest page; the titles give way there.
    setMinimumWidth(64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(6);
    layout->addStretch(1);
    layout->addWidget(glyph_, 0, Qt::AlignHCenter);
    title_->setAlignment(Qt::AlignHCenter);
    title_->setFont(scaledFont(title_->font(), 0.85));
    layout->addWidget(title_);
    layout->addStretch(1);
}

// Sector values that are not catalogue actions are shown as the raw string instead of being looked
// up.
QString ThrowSectorCell::shownTitle() const { return qtext(isCatalogAction(action_) ? actionTitle(action_) : action_); }

void ThrowSectorCell::setAction(const std::string& actionID, bool open) {
    action_ = actionID;
    open_ = open;
    glyph_->setAction(actionID);
    auto title = shownTitle();
    title_->setText(title);
    fitTitle();
    // Gives an accessible name such as "Upper right: <title>". sector_ indexes the eight-entry
    // table, so it must be 0 to 7.
    setAccessibleName(QString(throwSectorInfo()[static_cast<std::size_t>(sector_)].direction) + ": " + title);
    update();
}

void ThrowSectorCell::fitTitle() {
    // One line, narrowed rather than wrapped when the title is long. Decided again at every width the
    // layout gives, since the cell learns its action before it is laid out.
    auto font = scaledFont(QLabel().font(), 0.85);
    int available = std::max(1, width() - 12);
    if (QFontMetrics(font).horizontalAdvance(title_->text()) > available) font.setPointSizeF(font.pointSizeF() * 0.85);
    title_->setFont(font);
}

void ThrowSectorCell::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    fitTitle();
}

void ThrowSectorCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 9, 9);
    const auto text = palette().color(QPalette::WindowText);
    // The fill is 9% text opacity while this cell's picker is open or the pointer is over it, and
    // 4.5% otherwise.
    painter.fillPath(shape, withAlpha(text, 0.1 * (open_ || hovering_ ? 0.9 : 0.45)));
    painter.setPen(withAlpha(text, 0.35));
    painter.setFont(scaledFont(font(), 0.7, QFont::DemiBold));
    // Puts the direction's arrow in the top-left corner, inset 7 px from the left and 5 px from
    // the top.
    painter.drawText(rect().adjusted(7, 5, -7, -7), Qt::AlignLeft | Qt::AlignTop,
                     arrowText(throwSectorInfo()[static_cast<std::size_t>(sector_)].arrow));
    paintFocusRing(painter, this);
}

void ThrowSectorCell::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ThrowSectorCell::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

ThrowSectorActionPicker::ThrowSectorActionPicker(std::string selectedID,
                                                 std::function<void(const std::string&)> onSelect, QWidget* parent)
    : QFrame(parent, Qt::Popup), selected_(std::move(selectedID)), onSelect_(std::move(onSelect)),
      search_(new QLineEdit(this)), list_(new QWidget()), listLayout_(new QVBoxLayout(list_)) {
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    search_->setPlaceholderText("Search actions");
    search_->setClearButtonEnabled(false);
    layout->addWidget(search_);
    auto* scroll = new QScrollArea(this);
    scroll->setFixedHeight(300);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(1);
    // The list keeps its rows' heights and scrolls, rather than squeezing them into the view.
    listLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    scroll->setWidget(list_);
    layout->addWidget(scroll);
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    rebuild();
}

void ThrowSectorActionPicker::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Calls a copy of the callback, so the callback may clear onDismiss (as dismissPicker does)
    // while it runs.
    if (auto onDismissed = onDismiss) onDismissed();
}

void ThrowSectorActionPicker::rebuild() {
    // Removes every previous header and row, and the trailing stretch item too, which has no
    // widget.
    while (auto* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto shown = throwPickerActions(search_->text());
    // Looping over the groups and then over the matches puts rows in group order, and within a
    // group in catalogue order. A header is added only before a group's first match, so groups
    // with no matches disappear.
    for (const auto& group : windowActionGroups()) {
        bool header = false;
        for (const auto& id : shown) {
            if (groupOf(id) != group) continue;
            if (!header) {
                auto* title = new QLabel(qtext(group), list_);
                title->setObjectName("groupHeader");
                title->setFont(scaledFont(title->font(), 0.85, QFont::DemiBold));
                title->setContentsMargins(6, 8, 6, 2);
                title->setEnabled(false);
                listLayout_->addWidget(title);
                header = true;
            }
            auto* row = new ThrowSectorActionRow(id, id == selected_, list_);
            // The id is captured by value, because the row and its list are rebuilt on every
            // keystroke.
            connect(row, &QAbstractButton::clicked, this, [this, id] {
                // The choice may close and delete this picker.
                auto onSelect = onSelect_;
                if (onSelect) onSelect(id);
            });
            listLayout_->addWidget(row);
        }
    }
    // Keeps the rows packed at the top when only a few match.
    listLayout_->addStretch(1);
}

std::vector<std::string> ThrowSectorActionPicker::shownGroups() const {
    std::vector<std::string> groups;
    // Reads only the direct children of list_ named "groupHeader", which are the headers made by
    // rebuild.
    for (auto* label : list_->findChildren<QLabel*>("groupHeader", Qt::FindDirectChildrenOnly))
        groups.push_back(label->text().toStdString());
    return groups;
}

std::vector<std::string> ThrowSectorActionPicker::shownActions() const {
    std::vector<std::string> actions;
    // Every direct button child of list_ is an action row, since the headers are labels.
    for (auto* row : list_->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        actions.push_back(row->property("actionID").toString().toStdString());
    return actions;
}

QAbstractButton* ThrowSectorActionPicker::row(const std::string& actionID) const {
    for (auto* row : list_->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (row->property("actionID").toString().toStdString() == actionID) return row;
    return nullptr;
}

WindowThrowSettings::WindowThrowSettings(WindowManager& windows, KIVOSounds* sounds, QWidget* parent)
    : QWidget(parent), windows_(windows) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(14);

    auto* chipRow = new QHBoxLayout();
    chipRow->setSpacing(6);
    // chips_[i] is built from throwModifierChips()[i], and redraw relies on that pairing when it
    // sets each chip from its bit.
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const auto& info = throwModifierChips()[i];
        auto* chip = new ThrowModifierChip(info, this);
        chips_[i] = chip;
        chipRow->addWidget(chip);
        // Asks the manager for the opposite of the chip's drawn state, then redraws, so a refusal
        // leaves the chip as it was.
        connect(chip, &QAbstractButton::clicked, this, [this, chip, sounds, bit = info.bit] {
            if (sounds) sounds->play(SoundKind::control);
            windows_.setThrowModifier(bit, !chip->isOn());
            redraw();
        });
    }
    layout->addLayout(chipRow);

    auto* grid = new QGridLayout();
    grid->setSpacing(6);
    // Gives each grid position a sector number, with -1 for the centre. Sector 0 (Right) sits in
    // the middle row's right column and 2 (Up) in the top middle, going counter-clockwise.
    static constexpr int layoutTable[3][3] = {{3, 2, 1}, {4, -1, 0}, {5, 6, 7}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            int sector = layoutTable[row][column];
            if (sector < 0) {
                auto* centre = new QWidget(this);
                auto* stack = new QVBoxLayout(centre);
                stack->setSpacing(5);
                stack->addStretch(1);
                stack->addWidget(new SymbolView("cursorarrow.motionlines", 18, true, centre), 0, Qt::AlignHCenter);
                centreKeys_ = new QLabel(centre);
                centreKeys_->setAlignment(Qt::AlignCenter);
                centreKeys_->setFont(scaledFont(centreKeys_->font(), 0.85, QFont::DemiBold));
                centreKeys_->setEnabled(false);
                stack->addWidget(centreKeys_);
                stack->addStretch(1);
                grid->addWidget(centre, row, column);
                continue;
            }
            auto* cell = new ThrowSectorCell(sector, this);
            cells_[static_cast<std::size_t>(sector)] = cell;
            grid->addWidget(cell, row, column);
            connect(cell, &QAbstractButton::clicked, this, [this, sector] { openPicker(sector); });
        }
    layout->addLayout(grid);
    // Changes made elsewhere, such as a shortcut or another view, also redraw the card through
    // this signal.
    connect(&windows_, &WindowManager::changed, this, [this] { redraw(); });
    redraw();
}

WindowThrowSettings::~WindowThrowSettings() {
    // onDismiss is cleared before deletion, so hiding the picker cannot call back into this object
    // while it is being destroyed.
    if (picker_) {
        picker_->onDismiss = nullptr;
        delete picker_;
    }
}

void WindowThrowSettings::redraw() {
    const int mask = windows_.modifierMask();
    // Each chip follows its own bit, and each cell is marked open only when it is the sector whose
    // picker is showing.
    for (std::size_t i = 0; i < chips_.size(); ++i) chips_[i]->setOn(mask & throwModifierChips()[i].bit);
    centreKeys_->setText(QString::fromStdString(throwModifierSymbols(mask)));
    for (std::size_t i = 0; i < cells_.size(); ++i)
        cells_[i]->setAction(windows_.sectors()[i], openSector_ == static_cast<int>(i));
}

void WindowThrowSettings::openPicker(int sector) {
    // Only one picker exists at a time: any earlier one is dismissed first, which also resets
    // openSector_ before it is set again.
    dismissPicker();
    openSector_ = sector;
    auto* cell = cells_[static_cast<std::size_t>(sector)];
    auto* picker = new ThrowSectorActionPicker(windows_.sectors()[static_cast<std::size_t>(sector)],
                                               [this, sector](const std::string& id) {
                                                   // The choice goes to the manager and then closes the
                                                   // picker. dismissPicker's redraw shows the new
                                                   // action, or the old one if the change was refused.
                                                   windows_.setThrowSector(sector, id);
                                                   dismissPicker();
                                               });
    picker_ = picker;
    // A click outside the popup or Escape hides it: the picker closes with it.
    picker->onDismiss = [this, picker] {
        // Compares with picker_ so that a hide arriving from a picker already replaced or
        // dismissed is ignored.
        if (picker_ == picker) dismissPicker();
    };
    // Places the popup at the cell's top-right corner, so it opens to the right of the cell.
    picker->move(cell->mapToGlobal(QPoint(cell->width(), 0)));
    picker->show();
    picker->searchField()->setFocus();
    // Runs after openSector_ is set, so the chosen cell draws with its open background.
    redraw();
}

void WindowThrowSettings::dismissPicker() {
    // Calling this with nothing open does nothing, so the choice path and the hide path can both
    // reach it.
    if (!picker_) return;
    auto* picker = picker_;
    // picker_ is cleared and onDismiss dropped before hide(), so the hideEvent that hide()
    // triggers does not come back here. deleteLater is used instead of delete because this can run
    // inside the click handler of one of the picker's own rows.
    picker_ = nullptr;
    openSector_.reset();
    picker->onDismiss = nullptr;
    picker->hide();
    picker->deleteLater();
    redraw();
}

} // namespace kivo
