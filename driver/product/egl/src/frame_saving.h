// A debugging aid: with QUOR_SAVE_FRAMES_TO_FILE=1, presented frames are written to files named frame_N.
#pragma once

#include <cstdint>

namespace quor {

struct egl_color_buffer;

bool eglp_frame_saving_enabled();
// Reads the settings again.
void eglp_frame_saving_reset();
// Counts the frame, and writes it when it is selected. A frame that cannot be written is skipped.
void eglp_save_frame(egl_color_buffer& buffer);

}  // namespace quor
