#include "common/Clock.h"
#include "core/base/MainQueue.h"
#include "core/widgets/PageBlocks.h"
#include "displays/DisplayController.h"
#include "platform/core/Journal.h"
#include "ui/MainWindowRoot.h"

#include <QWidget>
