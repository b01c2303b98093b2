#include "core/base/MainQueue.h"
