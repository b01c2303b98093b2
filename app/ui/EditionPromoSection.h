#pragma once

#include "ui/FormSection.h"

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace kivo {

// The maker's web page of the other edition, shared by the promotion pages and the Settings section.
const std::string& makerLaunchPageURL();

// Hands an address to the system, which opens it in the default browser.
using OpenURL = std::function<bool(const std::string& url)>;

// The Settings form's "kivo Pro" section: what the other edition adds, and a link to it.
class EditionPromoSection : public FormSection {
  public:
    explicit EditionPromoSection(OpenURL openURL, QWidget* parent = nullptr);
    QLabel* infoLabel() const { return info_; }
    QPushButton* link() const { return link_; }

  private:
    QLabel* info_;
    QPushButton* link_;
};

} // namespace kivo
