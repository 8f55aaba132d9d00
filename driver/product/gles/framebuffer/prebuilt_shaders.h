// The shaders that the build compiles for the driver, so that no context compiles them.
#pragma once

#include <span>

#include "cframe/prebuilt_shader.h"

namespace quor {

// The frame manager's read-back programs are among them.
std::span<const cframe_prebuilt_shader> gles_prebuilt_shaders();

}  // namespace quor
