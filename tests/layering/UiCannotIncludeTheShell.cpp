#include "shell/AppDelegate.h"
