#include "ui/MainWindowRoot.h"

#include "core/services/SettingsStatus.h"
#include "core/sounds/KIVOSounds.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/PlatformKeys.h"
#include "core/widgets/Symbols.h"
#include "mouse/MouseController.h"
#include "platform/core/Journal.h"
#include "ui/PageHost.h"
#include "ui/SettingsStatusLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace kivo {

namespace {
constexpr int pageRole = Qt::UserRole + 1;
constexpr int badgeRole = Qt::UserRole + 2;
constexpr int dividerRole = Qt::UserRole + 3;
constexpr int sidebarStartWidth = 220;

// Rows of the other edition carry a "Pro" badge at their trailing edge; a divider row is a thin line.
class SidebarDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(dividerRole).toBool()) {
            painter->save();
            auto color = option.palette.color(QPalette::Text);
            color.setAlphaF(0.18f);
            painter->setPen(QPen(color, 1));
            int y = option.rect.center().y();
            painter->drawLine(option.rect.left() + 10, y, option.rect.right() - 10, y);
            painter->restore();
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
        auto badge = index.data(badgeRole).toString();
        if (badge.isEmpty()) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        auto font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.78);
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        QFontMetrics metrics(font);
        int width = metrics.horizontalAdvance(badge) + 10, height = metrics.height() + 2;
        QRect box(option.rect.right() - width - 8, option.rect.center().y() - height / 2, width, height);
        bool selected = option.state & QStyle::State_Selected;
        auto color = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        auto fill = color;
        fill.setAlphaF(0.12f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(box, height / 2.0, height / 2.0);
        painter->setPen(color);
        painter->drawText(box, Qt::AlignCenter, badge);
        painter->restore();
    }

    // Rows at least this tall.
    void setRowHeight(int height) {
        rowHeight_ = height;
        sizes_.clear();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(dividerRole).toBool()) return {0, 9};
        // Asked for again on every selection change and repaint of a row; the rows never change, so
        // their text is laid out once per font.
        if (option.font != sizedFont_) {
            sizes_.clear();
            sizedFont_ = option.font;
        }
        if (auto known = sizes_.constFind(index.row()); known != sizes_.constEnd()) return *known;
        auto size = QStyledItemDelegate::sizeHint(option, index);
        QSize hint{size.width() + 44, std::max(size.height(), rowHeight_)};
        sizes_.insert(index.row(), hint);
        return hint;
    }

  private:
    int rowHeight_ = 28;
    mutable QFont sizedFont_;
    mutable QHash<int, QSize> sizes_;
};
// The sidebar column starts 220 points wide.
class SidebarList : public QListWidget {
  public:
    using QListWidget::QListWidget;
    QSize sizeHint() const override { return {sidebarStartWidth, QListWidget::sizeHint().height()}; }
};
} // namespace

MainWindowRoot::MainWindowRoot(MainWindowEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
    setObjectName("mainWindowRoot");
    closeWindowOnPlatformKey(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    background_ = new GlassWindowBackground(this);
    outer->addWidget(background_);
    auto* backgroundLayout = new QVBoxLayout(background_);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);

    auto& defaults = platform::UserDefaults::standard();
    auto theme = appThemeFromRaw(defaults.string("theme").value_or("standard")).value_or(AppTheme::standard);
    setLook(theme, defaults.number("glassOpacity").value_or(0.0));
    buildLayout(theme == AppTheme::liquidGlass);

    QPointer<MainWindowRoot> self(this);
    defaultsObservation_ = defaults.observe([self, main = &env_.main](const std::string& key) {
        // Only the two settings the window reads; every other write costs nothing here.
        if (key != "theme" && key != "glassOpacity") return;
        main->post([self, key] {
            if (!self) return;
            auto& defaults = platform::UserDefaults::standard();
            if (key == "theme")
                self->setLook(
                    appThemeFromRaw(defaults.string("theme").value_or("standard")).value_or(AppTheme::standard),
                    self->glassOpacity_);
            else
                self->setLook(self->theme_, defaults.number("glassOpacity").value_or(0.0));
        });
    });
    if (env_.notifications) {
        showWindowsObservation_ = env_.notifications->addObserver(showWindowsNotification, env_.main,
                                                                  [this] { select(SidebarPage::windows); });
        showSoundObservation_ =
            env_.notifications->addObserver(showSoundNotification, env_.main, [this] { select(SidebarPage::sound); });
    }
}

MainWindowRoot::~MainWindowRoot() {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

void MainWindowRoot::applyThemeSettings() {
    auto& defaults = platform::UserDefaults::standard();
    setLook(appThemeFromRaw(defaults.string("theme").value_or("standard")).value_or(AppTheme::standard),
            defaults.number("glassOpacity").value_or(0.0));
}

void MainWindowRoot::setLook(AppTheme theme, double glassOpacity) {
    theme_ = theme;
    glassOpacity_ = glassOpacity;
    // The window's own surfaces repaint with it; the pages get the values through their containers, and
    // only the visible one repaints (as part of this window).
    setTheme(this, theme, false);
    setGlassOpacity(this, glassOpacity, false);
    bool glass = theme == AppTheme::liquidGlass;
    if (body_ && glass != glassLayout_) buildLayout(glass);
    if (pageHost_) pageHost_->setLook(theme, glassOpacity);
    update();
}

// The layout follows the theme: switching it makes the sidebar, the toolbar and the page host again
// (every page with them), while the selection stays.
void MainWindowRoot::buildLayout(bool glass) {
    glassLayout_ = glass;
    delete body_;
    sidebar_ = nullptr;
    pageHost_ = nullptr;
    settingsStatus_ = nullptr;
    toolbarSpacer_ = nullptr;

    body_ = new QWidget(background_);
    body_->setObjectName(glass ? "glassLayout" : "splitLayout");
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    auto* detail = new QWidget();
    detail->setObjectName("detail");
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    PageEnvironment pages{
        .controllers = env_.controllers,
        .main = env_.main,
        .sounds = env_.sounds,
        .notifications = env_.notifications,
        .openURL = env_.openURL,
    };
    pageHost_ = new PageHost(std::move(pages), env_.pages, shownPage(), theme_, glassOpacity_, detail);
    pageHost_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* sidebar = makeSidebar(body_);
    if (glass) {
        // The glass toolbar spans the window, above a sidebar of fixed width whose own background is
        // hidden so the window's glass shows through.
        bodyLayout->addWidget(makeToolbar(body_, true));
        auto* columns = new QHBoxLayout();
        columns->setSpacing(0);
        sidebar->setFixedWidth(sidebarStartWidth);
        // Under the toolbar, the rows are a little tighter, so all of them show in the smallest window.
        static_cast<SidebarDelegate*>(sidebar_->itemDelegate())->setRowHeight(26);
        auto palette = sidebar_->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        sidebar_->setPalette(palette);
        sidebar_->viewport()->setAutoFillBackground(false);
        columns->addWidget(sidebar);
        columns->addWidget(detail, 1);
        bodyLayout->addLayout(columns, 1);
    } else {
        // The split's toolbar sits over the detail column, beside a sidebar column of 185 to 280 points.
        detailLayout->addWidget(makeToolbar(detail, false));
        auto* split = new QSplitter(Qt::Horizontal, body_);
        split->setObjectName("split");
        split->setChildrenCollapsible(false);
        sidebar->setMinimumWidth(185);
        sidebar->setMaximumWidth(280);
        split->addWidget(sidebar);
        split->addWidget(detail);
        // The pages are laid out for the room they have beside the starting sidebar in the smallest
        // window: a sidebar dragged wider gives way to them rather than pushing their rows under the
        // scroll bar and out of sight.
        detail->setMinimumWidth(smallestWindowWidth - sidebarStartWidth - split->handleWidth());
        split->setStretchFactor(0, 0);
        split->setStretchFactor(1, 1);
        bodyLayout->addWidget(split);
    }
    settingsStatus_ = new SettingsStatusLabel(env_.controllers.settingsStatus, detail);
    detailLayout->addWidget(settingsStatus_);
    if (env_.controllers.settingsStatus)
        connect(env_.controllers.settingsStatus, &SettingsStatus::changed, settingsStatus_, [this] {
            if (isVisible()) reportWindow();
        });
    if (env_.controllers.mouse)
        connect(env_.controllers.mouse, &MouseController::changed, body_, [this] {
            if (isVisible() && shownPage() == SidebarPage::mouse &&
                env_.controllers.mouse->message() != reportedMouseMessage_)
                reportWindow();
        });
    detailLayout->addWidget(pageHost_, 1);
    background_->layout()->addWidget(body_);
    showSelection();
    if (isVisible()) {
        body_->show();
        reportWindow();
    }
}

QWidget* MainWindowRoot::makeSidebar(QWidget* parent) {
    sidebar_ = new SidebarList(parent);
    sidebar_->setObjectName("sidebar");
    sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize({18, 18});
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setAccessibleName("Sidebar");
    bool first = true;
    for (const auto& group : sidebarGroups()) {
        if (!first) {
            auto* divider = new QListWidgetItem(sidebar_);
            divider->setFlags(Qt::NoItemFlags);
            divider->setData(dividerRole, true);
        }
        first = false;
        for (auto page : group) {
            auto* row =
                new QListWidgetItem(symbolIcon(symbolName(page)), QString::fromStdString(title(page)), sidebar_);
            row->setData(pageRole, static_cast<int>(page));
            if (isOtherEditionPage(page)) row->setData(badgeRole, QStringLiteral("Pro"));
        }
    }
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item || !item->data(pageRole).isValid()) return;
        select(static_cast<SidebarPage>(item->data(pageRole).toInt()));
    });
    // A Control-click (or Control-Space) on the selected row leaves no page selected: Displays shows.
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        if (sidebar_->selectedItems().isEmpty()) select(std::nullopt);
    });
    return sidebar_;
}

QWidget* MainWindowRoot::makeToolbar(QWidget* parent, bool glass) {
    auto* toolbar = new QWidget(parent);
    toolbar->setObjectName("toolbar");
    auto* layout = new QHBoxLayout(toolbar);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    if (glass) {
        // Keeps the toolbar's items clear of the window's corner controls; it takes no clicks.
        toolbarSpacer_ = new QWidget(toolbar);
        toolbarSpacer_->setObjectName("toolbarSpacer");
        toolbarSpacer_->setFixedSize(134, 1);
        toolbarSpacer_->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(toolbarSpacer_);
        // The title stands over the page it names, 12 points in from the sidebar column.
        const auto margins = layout->contentsMargins();
        layout->addSpacing(sidebarStartWidth + 12 - margins.left() - 134 - 2 * layout->spacing());
    }
    title_ = new QLabel(toolbar);
    title_->setObjectName("navigationTitle");
    title_->setTextFormat(Qt::PlainText);
    auto font = title_->font();
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    title_->setFont(font);
    layout->addWidget(title_);
    layout->addStretch(1);

    permissionsButton_ = new QPushButton(symbolIcon("hand.raised"), "Permissions", toolbar);
    permissionsButton_->setToolTip("Permissions");
    permissionsButton_->setAutoDefault(false);
    connect(permissionsButton_, &QPushButton::clicked, this, [this] {
        if (env_.sounds) env_.sounds->play(SoundKind::icon);
        showPermissions();
    });
    settingsButton_ = new QPushButton(symbolIcon("gearshape"), "Settings", toolbar);
    settingsButton_->setToolTip("Settings (\u2318,)");
    settingsButton_->setAutoDefault(false);
    connect(settingsButton_, &QPushButton::clicked, this, [this] {
        if (env_.openSettings) env_.openSettings();
    });
    layout->addWidget(permissionsButton_);
    layout->addWidget(settingsButton_);
    return toolbar;
}

void MainWindowRoot::select(std::optional<SidebarPage> page) {
    if (page == selected_) return;
    selected_ = page;
    if (env_.sounds) env_.sounds->play(SoundKind::navigation);
    showSelection();
    if (isVisible()) reportWindow();
}

// Shows the selection in the sidebar, the title and the page host.
void MainWindowRoot::showSelection() {
    auto shown = shownPage();
    title_->setText(QString::fromStdString(title(shown)));
    pageHost_->setSelected(shown);
    QSignalBlocker quiet(sidebar_);
    if (!selected_) {
        sidebar_->setCurrentItem(nullptr);
        sidebar_->clearSelection();
        return;
    }
    for (int row = 0; row < sidebar_->count(); ++row) {
        auto* item = sidebar_->item(row);
        if (item->data(pageRole).isValid() && item->data(pageRole).toInt() == static_cast<int>(*selected_)) {
            sidebar_->setCurrentItem(item);
            return;
        }
    }
}

void MainWindowRoot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    if (!watchedWindow_ && window() != this) {
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    if (windowClosed_) {
        // A window opened again starts afresh on Displays, as a new window would, without a sound.
        windowClosed_ = false;
        selected_ = SidebarPage::displays;
        showSelection();
    }
    offerPermissionSetup();
    reportWindow();
}

bool MainWindowRoot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Close && event->isAccepted()) windowClosed_ = true;
    return QWidget::eventFilter(watched, event);
}

void MainWindowRoot::offerPermissionSetup() {
    auto* model = env_.controllers.permissions;
    if (!model) return;
    model->refresh();
    if (model->allGranted()) return;
    if (platform::UserDefaults::standard().boolean(PermissionsSheet::declinedKey).value_or(false) ||
        permissionSetupOffered_)
        return;
    permissionSetupOffered_ = true;
    showPermissions();
}

void MainWindowRoot::showPermissions() {
    if (!env_.controllers.permissions) return;
    if (!sheet_) {
        sheet_ = new PermissionsSheet(PermissionsSheetEnvironment{*env_.controllers.permissions,
                                                                  platform::UserDefaults::standard(), env_.sheetActions,
                                                                  env_.sounds},
                                      this);
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet_, &PermissionsSheet::contentChanged, this, [this] { reportSheet(true); });
        connect(sheet_, &QDialog::finished, this, [this] { reportSheet(false); });
    }
    sheet_->open();
    reportSheet(true);
}

PermissionsSheet* MainWindowRoot::permissionsSheet() const { return sheet_; }

// What the window shows goes into the machine's journal ("ui.mainWindow"), where a person or a test
// following kivo from outside sees it.
void MainWindowRoot::reportWindow() {
    try {
        auto rows = nlohmann::json::array();
        for (int row = 0; row < sidebar_->count(); ++row) {
            auto* item = sidebar_->item(row);
            if (item->data(dividerRole).toBool()) {
                rows.push_back({{"divider", true}});
                continue;
            }
            nlohmann::json entry = {{"title", item->text().toStdString()}};
            if (item->data(badgeRole).isValid()) entry["badge"] = item->data(badgeRole).toString().toStdString();
            rows.push_back(entry);
        }
        nlohmann::json shown = {
            {"layout", glassLayout_ ? "glass" : "split"}, {"sidebar", rows}, {"selected", title(shownPage())}};
        if (auto settings = settingsStatus_->shownText(); !settings.empty()) shown["settingsMessage"] = settings;
        // The Mouse page's message line, which says why a change was refused.
        reportedMouseMessage_ = env_.controllers.mouse ? env_.controllers.mouse->message() : std::string();
        if (shownPage() == SidebarPage::mouse && !reportedMouseMessage_.empty())
            shown["pageMessage"] = reportedMouseMessage_;
        platform::postJournalEvent("ui.mainWindow", shown);
    } catch (const std::exception&) {
        // A machine that cannot be written does not keep the window from working.
    }
}

// The sheet's state goes into the machine's journal ("ui.sheet").
void MainWindowRoot::reportSheet(bool visible) {
    if (!sheet_ || (visible && !sheet_->isVisible())) return;
    try {
        auto data = sheet_->describe();
        data["sheet"] = "permissions";
        data["visible"] = visible;
        platform::postJournalEvent("ui.sheet", data);
    } catch (const std::exception&) {
    }
}

} // namespace kivo
