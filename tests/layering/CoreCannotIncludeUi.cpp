#include "ui/MainWindowRoot.h"
