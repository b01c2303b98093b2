// A controller library links QtCore only.
#include <QWidget>
