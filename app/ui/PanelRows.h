#pragma once

#include <QString>

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace kivo {

class KIVOSounds;

// The pieces the menu-bar panel's rows are made of.

// A system symbol in the secondary style.
QWidget* panelSymbol(const char* name, QWidget* parent, int size = 14);
// A switch whose label is hidden: `label` is only its accessibility label. Flipping it plays the
// toggle sound after its handlers have stored the new value.
QCheckBox* panelSwitch(const QString& label, KIVOSounds& sounds, QWidget* parent);
// A row of the symbol, the title and a spacer of at least `gap` points, centred vertically, with
// `spacing` between its items; the caller adds what follows the spacer.
QHBoxLayout* panelRow(QWidget* row, const char* symbol, QLabel* title, int spacing, int gap);
// A caption of at most two lines, taking no space while empty.
QLabel* panelCaption(QWidget* parent);
void setCaption(QLabel* caption, const QString& text);
QFrame* panelDivider(QWidget* parent);

} // namespace kivo
