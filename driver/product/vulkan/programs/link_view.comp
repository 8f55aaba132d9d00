#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Joins a secondary command buffer's jobs to the view of the primary's subpass that they run in, each time the chain
// runs: LINK_VIEW_DEFAULT, the per-view link job of running a secondary command buffer inside a render pass, ahead of
// the secondary's jobs.
//
// Reads: the view's link_view_record (its values, by link_value, and the entry count) and the secondary's table of
// link_entry records. Writes: for each entry whose value is one of the record's, its 32-bit words at the entry's
// address, which take the value's words from the entry's first on. An entry of another value, or whose words reach
// past the value, is passed over; nothing else is written, so the secondary's jobs keep every other word as it
// recorded them. One workgroup, whose threads share the entries.

#include "definitions.glsl"

layout(local_size_x = LINK_WORKGROUP_SIZE) in;
layout(set = 0, binding = LINK_VIEW, std430) readonly buffer View { uint view[]; };
layout(set = 0, binding = LINK_ENTRIES, std430) readonly buffer Entries { uint entries[]; };

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };

void main() {
  uint count = view[LINK_VIEW_ENTRY_COUNT];
  for (uint entry = gl_LocalInvocationIndex; entry < count; entry += LINK_WORKGROUP_SIZE) {
    uint at = entry * LINK_ENTRY_WORDS;
    uint value = entries[at + LINK_ENTRY_VALUE];
    uint part = entries[at + LINK_ENTRY_PART];
    uint first = bitfieldExtract(part, 0, int(LINK_PART_BITS));
    uint words = bitfieldExtract(part, int(LINK_PART_BITS), int(LINK_PART_BITS));
    if (value >= LINK_VALUES || first + words > 2u) continue;
    Words target = Words(uvec2(entries[at + LINK_ENTRY_ADDRESS], entries[at + LINK_ENTRY_ADDRESS + 1u]));
    for (uint word = 0u; word < words; ++word) target.w[word] = view[LINK_VIEW_VALUES + 2u * value + first + word];
  }
}
