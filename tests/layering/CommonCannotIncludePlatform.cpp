#include "platform/core/Journal.h"
