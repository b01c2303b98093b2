/*
 * Builds the main window's detail area as a stack of page containers, each page made once and then
 * kept. On its first show PageHost makes the selected page, then preloadNext walks the sidebar
 * order on a one-shot timer and makes each page not yet loaded; setSelected makes a page at once
 * when it is missing. Each container's hosting widget gets its content from makeContent: the other
 * edition's promo page in a scroll area, a registry factory's page, or a title-only placeholder.
 * Selection and look changes reach every container through updatePage, which writes only what
 * changed and then shows only the selected one.
 */
#include "ui/PageHost.h"

#include "core/widgets/PageBlocks.h"
#include "core/widgets/ScreenTabOrder.h"
#include "ui/PromoPage.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kivo {

namespace {
// The page of a feature whose own page has not been added yet: its title, and nothing else.
class PlaceholderPage : public QWidget {
  public:
    PlaceholderPage(SidebarPage page, QWidget* parent) : QWidget(parent) {
        setObjectName("placeholderPage");
        auto* content = new QWidget();
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* heading = new QLabel(QString::fromStdString(title(page)), content);
        heading->setObjectName("title");
        heading->setTextFormat(Qt::PlainText);
        auto font = heading->font();
        // The title is scaled from the label's default size: a 13 pt font becomes 20.15 pt.
        font.setPointSizeF(font.pointSizeF() * 1.55);
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        layout->addWidget(heading);
        layout->addStretch(1);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(pageLayout(content));
    }
};
} // namespace

PageContainer::PageContainer(SidebarPage page, bool active, AppTheme theme, double glassOpacity, QWidget* parent)
    : QWidget(parent), page_(page), active_(active), theme_(theme), glassOpacity_(glassOpacity) {
    setObjectName(QString::fromStdString("page:" + title(page)));
    // The active flag, theme and opacity are set on the container before any content exists, so
    // the page reads them through its ancestors from the moment it is made.
    setPageActive(this, active);
    setTheme(this, theme, false);
    setGlassOpacity(this, glassOpacity, false);
    host_ = new QWidget(this);
    host_->setObjectName("pageHostingView");
    auto* layout = new QVBoxLayout(host_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page's background: the window colour in the standard theme, clear over the glass.
    applyGlassContainer(host_);
    // A container made while another page is selected starts hidden, so it never shows over the
    // selected page.
    setHidden(!active);
}

void PageContainer::setContent(QWidget* content) {
    content_ = content;
    // The content was made with the host as its parent; adding it to the host's layout makes it
    // fill the host.
    host_->layout()->addWidget(content);
}

void PageContainer::updatePage(bool active, AppTheme theme, double glassOpacity) {
    syncLook(theme, glassOpacity);
    // Only the active flag is compared here; theme and opacity are compared in syncLook.
    if (active != active_) {
        active_ = active;
        setPageActive(this, active);
    }
    applyVisibility();
}

void PageContainer::syncLook(AppTheme theme, double glassOpacity) {
    // Written without repainting: a shown page is repainted with the window, a hidden one when it shows.
    if (theme != theme_) {
        theme_ = theme;
        setTheme(this, theme, false);
        applyGlassContainer(host_);
    }
    if (glassOpacity != glassOpacity_) {
        glassOpacity_ = glassOpacity;
        setGlassOpacity(this, glassOpacity, false);
    }
}

void PageContainer::applyVisibility() {
    // Nothing to do when the hidden state already matches: active and shown gives false == false,
    // and inactive and hidden gives true == true.
    if (isHidden() == !active_) return;
    if (!active_) {
        hide();
        return;
    }
    // The host is sized before the container shows, so the page does not appear at the size it
    // kept while hidden.
    if (host_->size() != size()) host_->setGeometry(rect());
    show();
    if (auto* layout = host_->layout()) layout->invalidate();
}

void PageContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A hidden page keeps its size until it shows; one never sized takes the container's at once.
    if (isHidden() && !host_->size().isEmpty()) return;
    host_->setGeometry(rect());
}

PageHost::PageHost(PageEnvironment environment, const PageRegistry* registry, SidebarPage selected, AppTheme theme,
                   double glassOpacity, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), registry_(registry), selected_(selected), theme_(theme),
      glassOpacity_(glassOpacity), preload_(environment_.main) {
    setObjectName("pageHost");
}

void PageHost::setSelected(SidebarPage page) {
    if (page == selected_) return;
    selected_ = page;
    // Before the first show only the selection is recorded; showEvent then loads that page.
    if (!started_) return;
    // The new page is loaded before the loop so that its container is updated along with the
    // others, which hides the previous page.
    if (!isLoaded(page)) load(page);
    for (auto* container : containers_) container->updatePage(container->page() == selected_, theme_, glassOpacity_);
}

void PageHost::setLook(AppTheme theme, double glassOpacity) {
    theme_ = theme;
    // Stored as well as applied, so pages loaded later are made with the same look.
    glassOpacity_ = glassOpacity;
    for (auto* container : containers_) container->updatePage(container->page() == selected_, theme_, glassOpacity_);
}

PageContainer* PageHost::container(SidebarPage page) const {
    for (auto* container : containers_)
        if (container->page() == page) return container;
    return nullptr;
}

void PageHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs on every show; started_ limits loading and the start of the preload to the first one.
    if (started_) return;
    started_ = true;
    load(selected_);
    preloadNext();
}

void PageHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Every container covers the whole host; a hidden one passes the size on to its host only when
    // it shows.
    for (auto* container : containers_) container->setGeometry(rect());
}

bool PageHost::isLoaded(SidebarPage page) const {
    return std::find(loaded_.begin(), loaded_.end(), page) != loaded_.end();
}

void PageHost::load(SidebarPage page) {
    // The container is made active only when this page is the selected one, so a preloaded page
    // stays hidden.
    auto* container = new PageContainer(page, page == selected_, theme_, glassOpacity_, this);
    container->setGeometry(rect());
    container->setContent(makeContent(page, container->host()));
    followScreenTabOrder(container);
    loaded_.push_back(page);
    containers_.push_back(container);
    // Stacked in the order made; only the selected one is visible.
    container->raise();
}

void PageHost::preloadNext() {
    while (cursor_ < allSidebarPages.size() && isLoaded(allSidebarPages[cursor_])) ++cursor_;
    if (cursor_ == allSidebarPages.size()) return;
    preload_.start(preloadInterval, [this] {
        auto page = allSidebarPages[cursor_];
        // The selection may have made it during the wait.
        if (!isLoaded(page)) load(page);
        // The cursor moves on even when the page was already made, and the chain stops once it
        // passes the last sidebar page.
        ++cursor_;
        preloadNext();
    });
}

QWidget* PageHost::makeContent(SidebarPage page, QWidget* parent) {
    // A banner above the page may leave too little room for its words and link: it scrolls then.
    if (isOtherEditionPage(page)) return pageScrollArea(new PromoPage(page, environment_.openURL), parent);
    // The registry may be null, and a factory may return no widget; in both cases the placeholder
    // is used.
    if (registry_)
        if (const auto* factory = registry_->find(title(page)))
            if (auto* content = (*factory)(environment_, parent)) return content;
    return new PlaceholderPage(page, parent);
}

} // namespace kivo
