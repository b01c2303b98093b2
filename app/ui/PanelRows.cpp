#include "ui/PanelRows.h"

#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace kivo {

QWidget* panelSymbol(const char* name, QWidget* parent, int size) { return new SymbolView(name, size, true, parent); }

QCheckBox* panelSwitch(const QString& label, KIVOSounds& sounds, QWidget* parent) {
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(label);
    playToggleSound(toggle, sounds);
    return toggle;
}

QHBoxLayout* panelRow(QWidget* row, const char* symbol, QLabel* title, int spacing, int gap) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(panelSymbol(symbol, row), 0, Qt::AlignVCenter);
    // The title takes the room that is left, so a long name is cut rather than widening the panel.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title, 1, Qt::AlignVCenter);
    layout->addSpacing(std::max(0, gap - spacing));
    return layout;
}

QLabel* panelCaption(QWidget* parent) {
    auto* caption = new QLabel(parent);
    caption->setWordWrap(true);
    auto font = caption->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    caption->setFont(font);
    caption->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 1);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    caption->hide();
    return caption;
}

void setCaption(QLabel* caption, const QString& text) {
    if (caption->text() != text) caption->setText(text);
    caption->setVisible(!text.isEmpty());
}

QFrame* panelDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace kivo
