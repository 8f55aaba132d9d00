#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Runs the pilots that the frames of a hardware pass registered, each time the chain runs: FRAGMENT_PASS_DEFAULT,
// one job a block of registrations, ahead of the pass's fragment jobs and behind the jobs that clear the words of
// the layers that the pass writes without signing them.
//
// Reads: the fragment_pass_block, and the fragment_pass_pilots by whose records it knows the pilot that each entry
// names. Writes: what that pilot writes of the entry's frame (crc_pilot.glsl). An entry that names neither pilot is
// passed over. One workgroup, whose threads share the entries; no two entries name one frame.

#include "definitions.glsl"

layout(local_size_x = FRAGMENT_PASS_WORKGROUP_SIZE) in;
layout(set = 0, binding = FRAGMENT_PASS_BLOCK, std430) readonly buffer Block { uint block[]; };
layout(set = 0, binding = FRAGMENT_PASS_PILOTS, std430) readonly buffer Pilots { uint pilots[]; };

#include "addresses.glsl"
#include "crc_pilot.glsl"

void main() {
  uvec2 keepsReads = uvec2(pilots[PILOT_KEEPS_READS], pilots[PILOT_KEEPS_READS + 1u]);
  uvec2 noReads = uvec2(pilots[PILOT_NO_READS], pilots[PILOT_NO_READS + 1u]);
  uint count = block[FRAGMENT_PASS_COUNT];
  for (uint entry = gl_LocalInvocationIndex; entry < count; entry += FRAGMENT_PASS_WORKGROUP_SIZE) {
    uint at = FRAGMENT_PASS_ENTRIES + entry * FRAGMENT_PASS_ENTRY_WORDS;
    uvec2 record = uvec2(block[at + ENTRY_RECORD], block[at + ENTRY_RECORD + 1u]);
    uvec2 address = uvec2(block[at + ENTRY_ADDRESS], block[at + ENTRY_ADDRESS + 1u]);
    if (record == keepsReads) {
      runPilot(address, true);
    } else if (record == noReads) {
      runPilot(address, false);
    }
  }
}
