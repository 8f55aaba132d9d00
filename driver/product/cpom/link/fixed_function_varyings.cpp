// The varyings between a generated vertex stage and a generated fragment stage of OpenGL ES 1.1, laid out from the
// vertex key alone. Both stages name their varyings by fixed locations, and the key says which of them the fragment
// stage reads, so no pairing of the two stages' interfaces is needed:
//
//   colour (or the two colours of two-sided lighting), the coordinates of each active unit, fog, clip distance
//
// packed in that order into one buffer, with the position and the point size in buffers of their own.

#include "cpom/link/link.h"
#include "cpom/varying_layout.h"
#include "cpom/vertex_descriptors.h"
#include "gpu/descriptors/draw.h"

namespace quor {
namespace {

using Word0 = gles1_vertex_word0;
using Word1 = gles1_vertex_word1;

// The varyings of fixed locations, then the position and the point size.
using namespace gles1_varying_location;
constexpr uint32_t kPositionSlot = kCount, kPointSizeSlot = kCount + 1, kSlotCount = kCount + 2;

constexpr uint32_t kGeneralBuffer = 0, kPositionBuffer = 1, kPointSizeBuffer = 2;

gpu::Attribute general(uint32_t& offset, bool is_half, unsigned lanes) {
  const unsigned size_shift = is_half ? kHalfSizeShift : kWordSizeShift;
  const gpu::Attribute attribute =
      gpu::Attribute::make(kGeneralBuffer, gles_varying_float_format(lanes, size_shift), offset);
  offset += lanes << size_shift;
  return attribute;
}

std::array<gpu::Attribute, kSlotCount> gles1_varying_slots(const gles1_vertex_key& key, uint32_t& bytes) {
  std::array<gpu::Attribute, kSlotCount> slots;
  slots.fill(gpu::Attribute::disabled());
  constexpr unsigned kColorLanes = 4, kTexCoordLanes = 4;
  uint32_t offset = 0;
  if (key.word0.get(Word0::kTwoSided)) {
    slots[kPrimaryColorTwosided] = general(offset, true, kColorLanes);
    slots[kPrimaryColorTwosided + 1] = general(offset, true, kColorLanes);
  } else {
    slots[kPrimaryColor] = general(offset, true, kColorLanes);
  }
  for (unsigned unit = 0; unit < kGles1TextureUnits; ++unit) {
    if (key.word1.get(Word1::active(unit))) slots[kTexCoord + unit] = general(offset, false, kTexCoordLanes);
  }
  if (key.word0.get(Word0::kFog)) slots[kFogDist] = general(offset, true, 1);
  if (key.word0.get(Word0::kClipPlane)) slots[kClipPlaneSignedDist] = general(offset, true, 1);
  slots[kPositionSlot] = gpu::Attribute::make(kPositionBuffer, gpu::format_code(gpu::FormatIndex::Position), 0);
  if (key.word0.get(Word0::kPerVertexPointSize))
    slots[kPointSizeSlot] = gpu::Attribute::make(kPointSizeBuffer, gles_varying_float_format(1, kHalfSizeShift), 0);
  bytes = offset;
  return slots;
}

// The slot of each location that a stage's varying takes; none for what has no fixed slot.
std::optional<uint32_t> slot_of(const gles_varying& varying) {
  switch (varying.symbol->builtin_id) {
    case BuiltinVariable::Position: return kPositionSlot;
    case BuiltinVariable::PointSize: return kPointSizeSlot;
    case BuiltinVariable::User:
      if (const int32_t location = varying.symbol->explicit_location;
          location >= 0 && static_cast<uint32_t>(location) < kPositionSlot)
        return static_cast<uint32_t>(location);
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Gives each address of the stage's varyings the attribute of its slot.
void gles1_varying_assign(std::span<gpu::Attribute> attributes, const gles_symbol_table& varyings,
                          const std::array<gpu::Attribute, kSlotCount>& slots) {
  for (const gles_varying& varying : gles_link_list_varyings(varyings)) {
    const std::optional<uint32_t> slot = slot_of(varying);
    if (!slot || varying.address == kNoLocation) continue;
    const std::vector<const gles_symbol*> leaves = gles_symbol_location_leaves(*varying.symbol);
    for (uint32_t index = 0; index < leaves.size() && *slot + index < kSlotCount; ++index) {
      const uint32_t address = varying.address + index;
      if (address < attributes.size()) attributes[address] = slots[*slot + index];
    }
  }
}

}  // namespace

Result gles1_link_vertex_varyings(cmem_heap& heap, const gles1_vertex_key& key, const gles_stage_record& vertex,
                                  const gles_stage_record& fragment, gles_varying_layout& layout) {
  layout = {};
  uint32_t bytes = 0;
  const std::array<gpu::Attribute, kSlotCount> slots = gles1_varying_slots(key, bytes);
  RefPtr<gles_varying_buffers> buffers = gles_varying_buffers_create(heap);
  if (!buffers) return Result::OutOfMemory;
  buffers->entries.push_back({VaryingKind::General, align_up<uint32_t>(bytes, sizeof(uint32_t))});
  buffers->entries.push_back({VaryingKind::Position, sizeof(gpu::Position)});
  if (key.word0.get(Word0::kPerVertexPointSize)) buffers->entries.push_back({VaryingKind::PointSize, sizeof(uint16_t)});
  gles_varying_layout made;
  TRY(gles_varying_table_init(made.outputs, heap, vertex.output_extent, 1, buffers));
  TRY(gles_varying_table_init(made.inputs, heap, fragment.input_extent, 1, std::move(buffers)));
  gles1_varying_assign(made.outputs.descriptors, vertex.outputs, slots);
  gles1_varying_assign(made.inputs.descriptors, fragment.inputs, slots);
  layout = std::move(made);
  return Result::Ok;
}

}  // namespace quor
