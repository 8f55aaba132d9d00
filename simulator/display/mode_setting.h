#pragma once

#include "osu/display.h"

namespace quor::sim {

// The calls of kernel mode setting, answered by the stand-in display "/dev/dri/card0".
const osup_display_operations& mode_setting_operations();

}  // namespace quor::sim
