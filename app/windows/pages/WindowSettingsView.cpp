/*
 * Builds the Windows settings page and keeps it in step with the WindowManager. The constructor
 * creates every widget once: a header with the master toggle, a warning row for the manager's
 * message, and sections for throwing, the Dock and keyboard shortcuts, where each catalog action
 * gets a row with a recorder cell. applyFilter works out from the search text and the set of
 * opened groups which groups and rows are visible, then calls redraw. redraw copies the manager's
 * state (toggles, message, shortcuts, failures, refusals and counts) into those widgets. It runs
 * on the manager's changed signal and after every change made here, and handlers write to the
 * manager first and redraw after.
 */
#include "windows/pages/WindowSettingsView.h"

#include "core/widgets/AppStyle.h"
#include "core/widgets/DisabledReason.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "windows/WindowActions.h"
#include "windows/WindowManager.h"
#include "windows/pages/DockSettingsView.h"
#include "windows/pages/ShortcutRecorderButton.h"
#include "windows/pages/WindowActionGlyph.h"
#include "windows/pages/WindowThrowSettings.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {
namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// A circle with an exclamation mark, or a warning triangle, in the colour given.
QPixmap warningMark(bool triangle, int size, const QColor& color) {
    // The pixmap is drawn at twice the size with a device pixel ratio of 2, so it is size points
    // wide but sharp on dense screens, and the painter works in points. The transparent fill
    // leaves only the mark.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const double s = size;
    // The triangle is filled and carries a white mark; the circle is only outlined, and its mark
    // takes the same colour.
    if (triangle) {
        shape.moveTo(s / 2, 0.5);
        shape.lineTo(s - 0.5, s - 1);
        shape.lineTo(0.5, s - 1);
        shape.closeSubpath();
        painter.fillPath(shape, color);
    } else {
        painter.setPen(QPen(color, 1.2));
        painter.drawEllipse(QRectF(0.6, 0.6, s - 1.2, s - 1.2));
    }
    // The stroke width scales with the size but is at least 1.2, so 13 gives 1.44. The triangle's
    // bar and dot sit lower than the circle's.
    painter.setPen(QPen(triangle ? QColor(Qt::white) : color, std::max(1.2, s / 9), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(s / 2, s * (triangle ? 0.35 : 0.25)), QPointF(s / 2, s * (triangle ? 0.62 : 0.58)));
    painter.drawPoint(QPointF(s / 2, s * (triangle ? 0.8 : 0.76)));
    return pixmap;
}

// A warning mark in the warning colour of the appearance it is shown in.
class WarningMark : public QLabel {
  public:
    WarningMark(bool triangle, int size, QWidget* parent) : QLabel(parent), triangle_(triangle), size_(size) {
        setFixedSize(size, size);
    }

  protected:
    // The pixmap is built again on each paint from the current palette, so the mark follows an
    // appearance change without being told.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, warningMark(triangle_, size_, warningColor(palette())));
    }

  private:
    bool triangle_;
    int size_;
};

QWidget* divider(int leadingMargin, QWidget* parent) { return new Divider(leadingMargin, parent); }

// The header of a group: a chevron that points down while the group is open, the title and the count of
// the group's shown actions that have a shortcut.
class GroupHeader : public QAbstractButton {
  public:
    // Clicks arrive as the button's clicked signal, which the caller connects to toggle the group.
    GroupHeader(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setFixedHeight(36);
        setAccessibleName(title);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 12, 0);
        layout->setSpacing(8);
        chevron_ = new SymbolView("chevron.right", 12, true, this);
        layout->addWidget(chevron_);
        auto* label = new QLabel(title, this);
        label->setFont(scaledFont(label->font(), 0.92, QFont::Medium));
        layout->addWidget(label);
        layout->addStretch(1);
        count_ = new CapsuleLabel(this);
        count_->setFont(scaledFont(count_->font(), 0.85, QFont::Normal));
        setSecondaryTone(count_);
        count_->setContentsMargins(7, 1, 7, 1);
        count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(count_, 0, Qt::AlignVCenter);
        // Starts collapsed; applyFilter then sets the real state.
        setExpanded(false);
    }
    QLabel* count() const { return count_; }
    void setExpanded(bool expanded) {
        // The chevron points right while collapsed and turns 90° to point down when open. The
        // accessible description says the same.
        chevron_->setAngle(expanded ? 90 : 0);
        setAccessibleDescription(expanded ? "Expanded" : "Collapsed");
    }

  protected:
    // The header is its children; only the focus ring is its own.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintFocusRing(painter, this);
    }

  private:
    SymbolView* chevron_;
    QLabel* count_;
};

} // namespace

// Groups come in windowActionGroups order and actions in catalog order. The query is trimmed, so
// blanks alone show every action, and case is ignored. A group whose title contains the query
// shows all its actions; any other group shows only the actions whose titles contain it, and
// groups left empty are dropped.
std::vector<std::pair<std::string, std::vector<std::string>>> shortcutListGroups(const QString& search) {
    const auto query = search.trimmed();
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& group : windowActionGroups()) {
        std::vector<std::string> shown;
        const bool groupMatches = qtext(group).contains(query, Qt::CaseInsensitive);
        for (const auto& action : windowActionCatalog())
            if (action.group == group &&
                (query.isEmpty() || groupMatches || qtext(actionTitle(action.id)).contains(query, Qt::CaseInsensitive)))
                shown.push_back(action.id);
        if (!shown.empty()) groups.emplace_back(group, std::move(shown));
    }
    return groups;
}

// A headline over a rounded card that holds the content edge to edge.
WindowSettingsSection::WindowSettingsSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    title_->setFont(headlineFont(title_->font()));
    title_->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(title_);
    auto* card = new GlassSurface(this, 14);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(content);
    layout->addWidget(card);
}

WindowSettingsView::WindowSettingsView(WindowSettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
    // Widgets are built into stack in page order. The fields each maker sets (enabled_, the Dock
    // toggles, search_, rows_ and groups_) must exist before applyFilter and redraw run at the
    // end.
    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(makeHeader());

    messageRow_ = new QWidget(stack);
    auto* messageLayout = new QHBoxLayout(messageRow_);
    messageLayout->setContentsMargins(4, 0, 0, 0);
    messageLayout->setSpacing(6);
    messageLayout->addWidget(new WarningMark(false, 12, messageRow_), 0, Qt::AlignTop);
    message_ = new QLabel(messageRow_);
    message_->setWordWrap(true);
    message_->setFont(scaledFont(message_->font(), 0.85, QFont::Normal));
    setWarningTone(message_);
    messageLayout->addWidget(message_, 1);
    layout->addWidget(messageRow_);

    // Made without a parent; adding it to a section's layout gives it one.
    throw_ = new WindowThrowSettings(env_.windows, env_.sounds);
    for (auto [title, content] :
         {std::pair<QString, QWidget*>{"Window Throw", throw_}, std::pair<QString, QWidget*>{"Dock", makeDockSection()},
          std::pair<QString, QWidget*>{"Keyboard shortcuts", makeShortcutsSection()}}) {
        // sections_ keeps the order Window Throw, Dock, Keyboard shortcuts.
        sections_.push_back(new WindowSettingsSection(title, content, stack));
        layout->addWidget(sections_.back());
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pageLayout(stack));
    outer->addStretch(1);

    // Any change in the manager, whether made here or elsewhere, refreshes the page.
    connect(&env_.windows, &WindowManager::changed, this, [this] { redraw(); });
    // Fills shown_, sets the visibility of every group and row, and draws the state once.
    applyFilter();
}

WindowSettingsView::~WindowSettingsView() = default;

QWidget* WindowSettingsView::makeHeader() {
    auto* card = new GlassSurface(nullptr, 14);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    layout->addWidget(new SymbolTile("macwindow.on.rectangle", 38, 11, card));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    auto* title = new QLabel("Windows", card);
    title->setFont(headlineFont(title->font()));
    titles->addWidget(title);
    auto* subtitle = secondaryLabel("Arrange windows with a shortcut or a throw.", 0.85, card);
    // A narrow page wraps it, as the Power page's descriptions do.
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    layout->addLayout(titles, 1);
    enabled_ = new QCheckBox(card);
    enabled_->setAccessibleName("Enable window management");
    layout->addWidget(enabled_);
    // Turning the header toggle switches window management and redraws, and the redraw also
    // enables or disables the Dock click rows.
    connectSoundToggle(enabled_, this, env_.sounds, [this](bool on) {
        env_.windows.setEnabled(on);
        redraw();
    });
    return card;
}

QWidget* WindowSettingsView::makeDockClickRow(const QString& title, const char* symbol, const QString& subtitle,
                                              QCheckBox*& toggle) {
    auto* row = new QWidget(dockClickRows_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(new SymbolTile(symbol, 30, 9, row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(new QLabel(title, row));
    auto* detail = secondaryLabel(subtitle, 0.85, row);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    toggle = new QCheckBox(row);
    toggle->setAccessibleName(title);
    layout->addWidget(toggle);
    return row;
}

QWidget* WindowSettingsView::makeDockSection() {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Created before the rows it parents; redraw enables and disables the two click rows together
    // through it.
    dockClickRows_ = new QWidget(content);
    auto* rows = new QVBoxLayout(dockClickRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(makeDockClickRow(
        "Minimize from the Dock", "dock.arrow.down.rectangle",
        "Click the icon of the app you're using to tuck its windows away. Click again to restore them.", minimize_));
    rows->addWidget(divider(52, dockClickRows_));
    rows->addWidget(makeDockClickRow("Hide from the Dock", "eye.slash",
                                     "Click the icon of the app you're using to hide it. Click again to show it.",
                                     hide_));
    layout->addWidget(dockClickRows_);
    layout->addWidget(divider(52, content));
    dock_ = new DockSettingsView(env_.dock, env_.sounds, env_.notifications, content);
    layout->addWidget(dock_);

    // The two toggles share one setting: checking one sets its mode, and unchecking either sets
    // off. If Hide is checked while Minimize is on, the mode becomes hide, and the redraw then
    // unchecks Minimize because it checks only the toggle whose mode the manager holds.
    for (auto [toggle, mode] : {std::pair{minimize_, DockClickMode::minimize}, std::pair{hide_, DockClickMode::hide}})
        connectSoundToggle(toggle, this, env_.sounds, [this, mode](bool on) {
            env_.windows.setDockClickMode(on ? mode : DockClickMode::off);
            redraw();
        });
    return content;
}

QWidget* WindowSettingsView::makeShortcutsSection() {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* searchHolder = new QWidget(content);
    auto* searchLayout = new QHBoxLayout(searchHolder);
    searchLayout->setContentsMargins(12, 12, 12, 12);
    search_ = new QLineEdit(searchHolder);
    search_->setPlaceholderText("Search actions");
    searchLayout->addWidget(search_);
    layout->addWidget(searchHolder);
    noMatch_ = secondaryLabel("No matching action", 0.92, content);
    noMatch_->setAlignment(Qt::AlignHCenter);
    noMatch_->setContentsMargins(0, 0, 0, 14);
    layout->addWidget(noMatch_);
    connect(search_, &QLineEdit::textChanged, this, [this] { applyFilter(); });

    // Every row is made once: a redraw only changes what they show, so a recording survives it.
    for (const auto& title : windowActionGroups()) {
        // The group's rows are made in catalog order, and group.actions keeps their ids so
        // applyFilter can show and hide them.
        GroupBlock group;
        group.divider = divider(12, content);
        layout->addWidget(group.divider);
        group.block = new QWidget(content);
        auto* block = new QVBoxLayout(group.block);
        block->setContentsMargins(0, 0, 0, 6);
        block->setSpacing(0);
        auto* header = new GroupHeader(qtext(title), group.block);
        group.header = header;
        group.count = header->count();
        block->addWidget(header);
        // title is copied into the lambda, so it outlives this loop.
        connect(header, &QAbstractButton::clicked, this, [this, title] { toggleGroup(title); });
        for (const auto& action : windowActionCatalog()) {
            if (action.group != title) continue;
            group.actions.push_back(action.id);
            ShortcutRow row;
            row.row = new QWidget(group.block);
            // A title too long for two lines on a narrow page makes its row taller.
            row.row->setMinimumHeight(32);
            auto* rowLayout = new QVBoxLayout(row.row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(0);
            auto* line = new QHBoxLayout();
            rowLayout->addLayout(line, 1);
            line->setContentsMargins(32, 0, 12, 0);
            line->setSpacing(10);
            line->addWidget(new WindowActionGlyph(action.id, 27, row.row));
            row.title = new QLabel(qtext(actionTitle(action.id)), row.row);
            row.title->setFont(scaledFont(row.title->font(), 0.92, QFont::Normal));
            // A narrow page breaks a title between its words.
            row.title->setWordWrap(true);
            line->addWidget(row.title);
            // redraw shows this only for actions that the manager lists among its shortcut
            // failures.
            row.warning = new WarningMark(true, 13, row.row);
            row.warning->setToolTip("macOS or another app already uses this shortcut");
            line->addWidget(row.warning);
            line->addStretch(1);
            line->addSpacing(8);
            row.recorder = new ShortcutRecorderButton(env_.recorder, env_.main, row.row);
            // 116 points while the row has room (it shares the room with the spacer up to that), down to its
            // whole title on a narrow page: the title wraps first.
            row.recorder->setFixedHeight(23);
            row.recorder->setMaximumWidth(116);
            // With stretch 1 and a 116 maximum, the cell grows into spare room only up to that
            // width.
            line->addWidget(row.recorder, 1);
            row.remove = new QToolButton(row.row);
            row.remove->setFixedSize(18, 23);
            row.remove->setAutoRaise(true);
            row.remove->setIcon(symbolIcon("xmark.circle.fill"));
            row.remove->setToolTip("Remove shortcut");
            row.remove->setAccessibleName(qtext("Remove shortcut for " + actionTitle(action.id)));
            auto policy = row.remove->sizePolicy();
            // The hidden remove button keeps its space, so the cells line up whether or not an
            // action has a shortcut.
            policy.setRetainSizeWhenHidden(true);
            row.remove->setSizePolicy(policy);
            line->addWidget(row.remove);
            row.refusal = new QLabel(row.row);
            row.refusal->setFont(scaledFont(row.refusal->font(), 0.85, QFont::Normal));
            // redraw shows and hides this wrapper through the label's parent widget, so the label
            // must stay inside it.
            auto* refusalRow = warningRow(row.refusal, 11, row.row);
            // Under the title, where the eye is after recording.
            refusalRow->setContentsMargins(69, 0, 12, 6);
            rowLayout->addWidget(refusalRow);
            // Hidden until a recording for this action is refused.
            refusalRow->hide();
            // Clearing goes straight to the manager; the redraw then hides the button and updates
            // the group count.
            connect(row.remove, &QToolButton::clicked, this, [this, id = action.id] {
                env_.windows.setShortcut(id, std::nullopt);
                redraw();
            });
            block->addWidget(row.row);
            // Keyed by action id. redraw and applyFilter look rows up here, and applyFilter uses
            // at(), which throws for an id that was never built.
            rows_.emplace(action.id, row);
        }
        layout->addWidget(group.block);
        groups_.emplace(title, group);
    }
    return content;
}

// Uses the raw text, so a search of only spaces keeps every group open while shortcutListGroups,
// which trims, shows every action.
bool WindowSettingsView::groupExpanded(const std::string& title) const {
    // While searching every group with a match is open, whatever the user opened before.
    return !search_->text().isEmpty() || expanded_.count(title) > 0;
}

void WindowSettingsView::toggleGroup(const std::string& title) {
    // erase returns 0 when the title was not open, and only then is it inserted, so each call
    // flips the group.
    if (!expanded_.erase(title)) expanded_.insert(title);
    applyFilter();
}

void WindowSettingsView::applyFilter() {
    // shown_ is rebuilt from scratch. redraw's counts read it, so it must be filled before the
    // redraw at the end.
    shown_.clear();
    for (auto& [title, actions] : shortcutListGroups(search_->text())) shown_[title] = std::move(actions);
    noMatch_->setVisible(shown_.empty());
    for (auto& [title, group] : groups_) {
        auto it = shown_.find(title);
        const bool visible = it != shown_.end();
        // A group missing from shown_ is hidden and counts as closed. Since expanded implies
        // visible, it->second below is read only when it points at an entry.
        const bool expanded = visible && groupExpanded(title);
        group.divider->setVisible(visible);
        group.block->setVisible(visible);
        // The chevron follows groupExpanded even for a group that is being hidden.
        static_cast<GroupHeader*>(group.header)->setExpanded(groupExpanded(title));
        for (const auto& id : group.actions) {
            bool shown = expanded && std::find(it->second.begin(), it->second.end(), id) != it->second.end();
            rows_.at(id).row->setVisible(shown);
        }
    }
    redraw();
}

void WindowSettingsView::redraw() {
    const auto& windows = env_.windows;
    {
        // Blocking signals keeps setChecked from running the toggle's handler, which would write
        // the same value back and redraw again.
        QSignalBlocker blocker(enabled_);
        enabled_->setChecked(windows.enabled());
    }
    message_->setText(qtext(windows.message()));
    messageRow_->setVisible(!windows.message().empty());
    // At most one of the two ends up checked, the one whose mode the manager holds; off leaves
    // both unchecked.
    for (auto [toggle, mode] : {std::pair{minimize_, DockClickMode::minimize}, std::pair{hide_, DockClickMode::hide}}) {
        QSignalBlocker blocker(toggle);
        toggle->setChecked(windows.dockClickMode() == mode);
    }
    setEnabledSayingWhy(dockClickRows_, windows.enabled(), "Turn on window management to use Dock clicks.");

    const auto& shortcuts = windows.shortcuts();
    for (auto& [id, row] : rows_) {
        auto found = shortcuts.find(id);
        std::optional<Shortcut> shortcut;
        if (found != shortcuts.end()) shortcut = found->second;
        // Each redraw hands every cell a new handler along with the current shortcut; a cell in
        // mid-recording keeps its recording title.
        row.recorder->supply(shortcut, [this, id = id](const std::optional<Shortcut>& recorded) {
            env_.windows.setShortcut(id, recorded);
            // A recording the window manager did not take is said beside its cell as well as above.
            const auto& now = env_.windows.shortcuts();
            const auto kept = now.find(id);
            // A recording counts as taken when the manager now holds exactly that shortcut, and a
            // removal counts as taken when the action has no entry. If the manager turns a
            // recording down and keeps the old entry, kept differs from recorded, so the action id
            // and the manager's message are remembered.
            const bool taken = recorded ? kept != now.end() && kept->second == *recorded : kept == now.end();
            refusedAction_ = taken ? std::string() : id;
            refusalText_ = taken ? std::string() : env_.windows.message();
            redraw();
        });
        // The note beside the cell lasts only while the manager's message is still the refusal
        // text; a new or empty message removes it at the next redraw.
        const bool refused = id == refusedAction_ && !refusalText_.empty() && windows.message() == refusalText_;
        row.refusal->setText(refused ? qtext(refusalText_) : QString());
        // The label's parent is the wrapper made by warningRow, so the whole row, mark included,
        // shows or hides together.
        row.refusal->parentWidget()->setVisible(refused);
        row.remove->setVisible(shortcut.has_value());
        row.warning->setVisible(windows.shortcutFailures().count(id) > 0);
    }
    for (auto& [title, group] : groups_) {
        // Counts only the actions the current search shows that have a shortcut. A group hidden by
        // the search gets 0, and a count of 0 hides the capsule.
        int count = 0;
        if (auto it = shown_.find(title); it != shown_.end())
            for (const auto& id : it->second) count += shortcuts.count(id) > 0;
        group.count->setText(QString::number(count));
        group.count->setVisible(count > 0);
    }
    // The throw section redraws with the page and reads the same manager.
    throw_->redraw();
}

QWidget* makeWindowsPage(WindowSettingsEnvironment environment, QWidget* parent) {
    return pageScrollArea(new WindowSettingsView(std::move(environment)), parent);
}

} // namespace kivo
