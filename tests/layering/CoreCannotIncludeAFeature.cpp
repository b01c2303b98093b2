#include "displays/DisplayController.h"
