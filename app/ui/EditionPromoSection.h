#pragma once

#include "ui/FormSection.h"
#include "ui/PromoPage.h"

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace kivo {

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
