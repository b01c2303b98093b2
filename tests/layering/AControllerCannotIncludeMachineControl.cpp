// Machine control is the simulator side's: no app library can include its headers.
#include "platform/control/DdcMonitorControl.h"
