#pragma once

#include "common/Timer.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/PageRegistry.h"
#include "ui/SidebarPage.h"

#include <QWidget>

#include <vector>

namespace kivo {

// One page kept alive: its hosting widget (the page's root) inside a plain container. The container
// carries the page's "kivoPageActive", theme and glass opacity, each written only when it changes, so a
// page reads them through its ancestors. A hidden page is not laid out and keeps its size until it is
// shown again.
class PageContainer : public QWidget {
  public:
    PageContainer(SidebarPage page, bool active, AppTheme theme, double glassOpacity, QWidget* parent);
    SidebarPage page() const { return page_; }
    // The page's hosting widget; the page's view is its only child.
    QWidget* host() const { return host_; }
    QWidget* content() const { return content_; }
    void setContent(QWidget* content);
    bool isActive() const { return active_; }

    // The page is the selected one or not, with the look of the window: writes what changed, then shows
    // or hides the container (sizing the hosting widget to the container before it shows).
    void updatePage(bool active, AppTheme theme, double glassOpacity);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void syncLook(AppTheme theme, double glassOpacity);
    void applyVisibility();

    SidebarPage page_;
    bool active_;
    AppTheme theme_;
    double glassOpacity_;
    QWidget* host_;
    QWidget* content_ = nullptr;
};

// The detail area of the main window. The selected page is made when the host is first shown; the
// others follow one at a time, 0.12 s apart in sidebar order, on the main queue; a page selected in
// between is made at once and skipped later. Pages are never made twice and live as long as the host;
// the host going away cancels the preload.
class PageHost : public QWidget {
  public:
    static constexpr Seconds preloadInterval{0.12};

    // Pages are made from the registry (a feature page), as the other edition's page, or as a plain
    // placeholder with the page's title; the environment's main queue runs the preload.
    PageHost(PageEnvironment environment, const PageRegistry* registry, SidebarPage selected, AppTheme theme,
             double glassOpacity, QWidget* parent = nullptr);

    SidebarPage selected() const { return selected_; }
    void setSelected(SidebarPage page);
    // The theme and glass opacity every page sees.
    void setLook(AppTheme theme, double glassOpacity);

    // The pages made so far, in the order they were made.
    const std::vector<SidebarPage>& loaded() const { return loaded_; }
    PageContainer* container(SidebarPage page) const;
    bool isPreloading() const { return preload_.isRunning(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool isLoaded(SidebarPage page) const;
    void load(SidebarPage page);
    void preloadNext();
    QWidget* makeContent(SidebarPage page, QWidget* parent);

    PageEnvironment environment_;
    const PageRegistry* registry_;
    SidebarPage selected_;
    AppTheme theme_;
    double glassOpacity_;
    std::vector<SidebarPage> loaded_;
    std::vector<PageContainer*> containers_;
    bool started_ = false;
    std::size_t cursor_ = 0;
    // Declared last: destroyed first, so its task never runs on a host being torn down.
    OneShotTimer preload_;
};

} // namespace kivo
