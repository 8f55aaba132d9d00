#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Decides on the tile signatures of one frame: CRC_FLAGS_PILOT_DEFAULT, or built with DISABLES_CRC_READ
// CRC_FLAGS_PILOT_DISABLECRCREAD (crc_pilot.glsl says what each does). The fragment pass runs the same code for each
// frame that a hardware pass registers; a job of this program decides for one.
//
// Reads: the fragment_pass_entry of the frame, whose address is the frame's tagged framebuffer pointer; through it
// the frame's signatures' address and the synchronisation word before them. Writes: the frame descriptor's bits that
// read and write signatures, and the synchronisation word. A frame without signatures is left alone. One
// invocation.

#include "definitions.glsl"

layout(local_size_x = 1) in;
layout(set = 0, binding = CRC_PILOT_ENTRY, std430) readonly buffer Entry { uint entry[]; };

#include "addresses.glsl"
#include "crc_pilot.glsl"

void main() {
#ifdef DISABLES_CRC_READ
  const bool keepsReads = false;
#else
  const bool keepsReads = true;
#endif
  runPilot(uvec2(entry[ENTRY_ADDRESS], entry[ENTRY_ADDRESS + 1u]), keepsReads);
}
