#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace kivo {

// The tones text and symbols are drawn in, shared by the page building blocks and the symbols.

// The secondary tone, which follows the palette.
void setSecondaryTone(QWidget* widget);
// The warning colour of the palette's appearance: a deep orange on light surfaces, a bright one on dark
// ones, each readable on the surfaces of its appearance.
QColor warningColor(const QPalette& palette);
// Draws the widget's text (and a symbol's strokes) in the warning colour, following the appearance as it
// changes.
void setWarningTone(QWidget* widget);

} // namespace kivo
