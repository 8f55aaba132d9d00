// The driver's calls of kernel mode setting, answered by the simulator's stand-in display.

#include "osu/display.h"
#include "simulator/display/mode_setting.h"

const osup_display_operations* osup_display_operations_get() { return &quor::sim::mode_setting_operations(); }
