#pragma once

#include "osu/display.h"

namespace quor::sim {

// The calls of kernel mode setting, answered by the stand-in display "/dev/dri/card0".
const osup_display_operations& mode_setting_operations();

// Registers, once, the fork handlers of the stand-in display: a child inherits the display whole.
void mode_setting_handle_fork();

}  // namespace quor::sim
