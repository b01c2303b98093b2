#pragma once

#include "ui/SidebarPage.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace kivo {

// The address of the maker's page for the other edition (its launch section), made once per process and
// shared by the sidebar pages and the Settings section.
const std::string& makerLaunchPageURL();

// Opens an address through the system; false when it could not.
using OpenURL = std::function<bool(const std::string& url)>;

// An informational page about one of the other edition's modules: its symbol, headline and description,
// and a link "Get kivo Pro" to the maker's page. No state and no page activity of its own.
class PromoPage : public QWidget {
  public:
    PromoPage(SidebarPage page, OpenURL openURL, QWidget* parent = nullptr);
    SidebarPage page() const { return page_; }
    QLabel* headlineLabel() const { return headline_; }
    QLabel* descriptionLabel() const { return description_; }
    QPushButton* linkButton() const { return link_; }

  private:
    SidebarPage page_;
    QLabel* headline_;
    QLabel* description_;
    QPushButton* link_;
};

} // namespace kivo
