#include "mouse/MouseController.h"
