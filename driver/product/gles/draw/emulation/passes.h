// The passes of one emulated draw.
#pragma once

#include "gles/draw/emulation/emulation.h"

namespace quor {

// The primitives as a list of that topology. `counter` counts them.
gles_emu_primitives gles_emu_assemble(gles_emu_record& emu, gles_topology list, gles_buffer_range counter);

// Each appends the jobs of its stages with their passes.
void gles_emu_tessellation(gles_emu_record& emu);
void gles_emu_geometry(gles_emu_record& emu);

void gles_emu_xfb_pass(gles_emu_record& emu, const gles_emu_primitives& list);

}  // namespace quor
