#pragma once

#include <QLabel>
#include <QString>

#include <string>

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QWidget;

namespace kivo {

// The pieces the menu-bar panel's rows are made of.

// A system symbol in the secondary style.
QWidget* panelSymbol(const char* name, QWidget* parent, int size = 14);
// A switch whose label is hidden: `label` is only its accessibility label. Its owner connects it with
// connectSoundToggle, which stores the new value before the toggle sound.
QCheckBox* panelSwitch(const QString& label, QWidget* parent);
// A row of the symbol, the title and a spacer of at least `gap` points, centred vertically, with
// `spacing` between its items; the caller adds what follows the spacer.
QHBoxLayout* panelRow(QWidget* row, const char* symbol, QLabel* title, int spacing, int gap);
// A caption of at most two lines, taking no space while empty.
class PanelCaption : public QLabel {
  public:
    explicit PanelCaption(QWidget* parent);
    // An unchanged text costs no conversion: the caption is shown again on every published change.
    void showText(const std::string& text);

  private:
    std::string shown_;
};
QFrame* panelDivider(QWidget* parent);

} // namespace kivo
