#include "core/widgets/Picker.h"

#include <QWheelEvent>

namespace kivo {

Picker::Picker(const QString& accessibleName, QWidget* parent) : QComboBox(parent) {
    setAccessibleName(accessibleName);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // A combo box takes focus from the wheel by default; a click or Tab still gives it.
    setFocusPolicy(Qt::StrongFocus);
}

void Picker::wheelEvent(QWheelEvent* event) {
    // Left to the page around it, which scrolls.
    event->ignore();
}

} // namespace kivo
