// The shaders that the build compiles for the driver, so that no context compiles them.
#pragma once

#include <span>

#include "cframe/frame.h"
#include "cframe/prebuilt_shader.h"

namespace quor {

// The frame manager's read-back programs are among them.
std::span<const cframe_prebuilt_shader> gles_prebuilt_shaders();

// Hands a frame that GLES sets up, of a window surface, a framebuffer object or the transfer engine, the read-back
// programs among them, so that its internal draws do not compile their own.
inline void gles_internal_program_readback_entry(cframe_frame& frame) {
  cframe_frame_set_prebuilt_programs(frame, true, gles_prebuilt_shaders());
}

}  // namespace quor
