#include "ui/PanelRows.h"

#include "core/widgets/PageBlocks.h"
#include "core/widgets/Symbols.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace kivo {

QWidget* panelSymbol(const char* name, QWidget* parent, int size) { return new SymbolView(name, size, true, parent); }

QCheckBox* panelSwitch(const QString& label, QWidget* parent) {
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(label);
    return toggle;
}

QHBoxLayout* panelRow(QWidget* row, const char* symbol, QLabel* title, int spacing, int gap) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(panelSymbol(symbol, row), 0, Qt::AlignVCenter);
    // The title takes the room that is left, so a long name is cut with an ellipsis rather than widening the
    // panel, and never narrower than a letter, so the row keeps its gap before the switch.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title, 1, Qt::AlignVCenter);
    layout->addSpacing(std::max(0, gap - spacing));
    shrinkTextsToFit(row);
    // The name comes later: a letter and the ellipsis whatever it is.
    title->setMinimumWidth(title->fontMetrics().horizontalAdvance(QStringLiteral("X\u2026")));
    return layout;
}

PanelCaption::PanelCaption(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    auto small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    setFont(small);
    setMaximumHeight(QFontMetrics(small).lineSpacing() * 2 + 1);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hide();
}

void PanelCaption::showText(const std::string& text) {
    if (text == shown_) return;
    shown_ = text;
    setText(QString::fromStdString(text));
    setVisible(!text.empty());
}

QFrame* panelDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace kivo
