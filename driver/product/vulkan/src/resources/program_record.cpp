/*
 * Builds stage programs from the facts of compiled variants, then gathers them into program
 * records. A stage program gets its shader descriptor first and its baked push values second. A
 * record only points at its stage programs, which must therefore outlive it, and its varying
 * layout is made last. Memory comes from the caller's scratch allocator, and nothing here gives it
 * back.
 */
#include "vulkan/src/resources/program_record.h"

#include <algorithm>
#include <cstring>

#include "cmem/linear.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {
namespace {

using gpu::RendererState;

// The waits of a fragment shader's first clause, in the message record's wait byte.
constexpr BitField<bool> kWaitsForDepth{6};
constexpr BitField<bool> kWaitsForColour{7};

bool is_immediate(const push_value_entry& entry) {
  return entry.source == kPushImmediate16 || entry.source == kPushImmediate32;
}

// The width follows from the source alone; the entry's `size` is not consulted.
uint32_t immediate_bytes(const push_value_entry& entry) {
  return entry.source == kPushImmediate16 ? sizeof(uint16_t) : sizeof(uint32_t);
}

// The stages whose threads may meet at barriers and share workgroup memory.
bool runs_in_groups(table_slot slot) {
  switch (slot) {
    case table_slot::tess_control:
    case table_slot::tess_evaluation:
    case table_slot::geometry:
    case table_slot::geometry_second:
    case table_slot::compute: return true;
    default: return false;
  }
}

// A compute or fragment stage reads its images through the attribute table; the other stages read vertex attributes
// there.
bool reads_images_as_attributes(table_slot slot) { return slot == table_slot::compute || slot == table_slot::fragment; }

}  // namespace

// `program.descriptor` is set only at the end, so a failed allocation leaves it as it was.
Result stage_descriptor_build(stage_program& program, const stage_facts& facts, scratch_allocator& allocator) {
  RendererState* descriptor = nullptr;
  if (facts.slot == table_slot::fragment) {
    descriptor = static_cast<RendererState*>(allocator.alloc(sizeof(RendererState), RendererState::kAlignment));
    if (!descriptor) return Result::OutOfMemory;
  } else {
    const uint64_t address = allocator.alloc_gpu(sizeof(RendererState), RendererState::kAlignment);
    if (!address) return Result::Failure;
    // The GPU address is written through as a host pointer, so this memory must be mapped at the
    // same address on both sides.
    descriptor = reinterpret_cast<RendererState*>(address);
  }
  *descriptor = RendererState();
  const gpu::PreloadWord preload = gpu::PreloadWord()
                                       .set(gpu::PreloadWord::kRegisters, facts.preload)
                                       .set(gpu::PreloadWord::kPushUniformSlots, facts.push_slots);
  // The uniform slot count is clamped to the largest value that its field holds.
  descriptor->set(RendererState::kShader, facts.code_address)
      .set(RendererState::kIeeeFloats, true)
      .set(RendererState::kPreload, preload.bits)
      .set(RendererState::kRegisterAllocation, gpu::allocation_for(facts.registers))
      .set(RendererState::kSamplerCount, facts.sampler_count)
      .set(RendererState::kTextureCount, facts.texture_count)
      .set(RendererState::kUniformBufferCount,
           std::min<uint32_t>(facts.uniform_slots, RendererState::kUniformBufferCount.max()));
  if (reads_images_as_attributes(facts.slot))
    descriptor->set(RendererState::kAttributeCount, facts.storage_image_count);
  else
    descriptor->set(RendererState::kAttributeCount, facts.input_count);
  // A fragment stage's varyings are its inputs, any other stage's are its outputs. A vertex stage
  // with 3 attributes and 2 output slots gets attribute count 3 and varying count 2; a fragment
  // stage with 1 storage image and 2 inputs gets 1 and 2.
  descriptor->set(RendererState::kVaryingCount,
                  facts.slot == table_slot::fragment ? facts.input_count : facts.output_count);
  const bool whole_group = facts.flags & static_cast<uint32_t>(program_flag::needs_whole_group);
  // A vertex stage keeps the default even with the flag set. The fragment stage sets the field in
  // its own block below.
  if (runs_in_groups(facts.slot) && whole_group) descriptor->set(RendererState::kNeedsWholeGroup, true);
  if (facts.slot == table_slot::fragment) {
    const bool shader_depth = facts.flags & static_cast<uint32_t>(program_flag::writes_depth);
    descriptor
        ->set(RendererState::kDepthSource, shader_depth ? gpu::DepthSource::Shader : gpu::DepthSource::Interpolated)
        .set(RendererState::kModifiesCoverage,
             (facts.flags & static_cast<uint32_t>(program_flag::modifies_coverage)) != 0)
        .set(RendererState::kStencilFromShader,
             (facts.flags & static_cast<uint32_t>(program_flag::writes_stencil)) != 0)
        .set(RendererState::kNeedsWholeGroup, whole_group)
        .set(RendererState::kFirstMessagePreload, facts.messages[0])
        .set(RendererState::kSecondMessagePreload, facts.messages[1])
        .set(RendererState::kWaitForDepthSlot, kWaitsForDepth.decode(facts.message_waits))
        .set(RendererState::kWaitForColorSlot, kWaitsForColour.decode(facts.message_waits));
  }
  program.descriptor = descriptor;
  return Result::Ok;
}

// One entry that reads a uniform buffer is enough to leave the whole template unbaked, which is
// still Ok: `baked` then keeps its value. For a 16-bit immediate at destination 8 and a 32-bit one
// at 12, `low` is 8 and `high` 16, giving an 8-byte block for offset 8 in which bytes 2 and 3 are
// zero padding.
Result push_values_bake(stage_program& program, const stage_facts& facts, scratch_allocator& allocator) {
  const std::span<const push_value_entry> entries = facts.push_template;
  // The test for an empty template is needed because all_of holds for an empty range, and `high -
  // low` would then wrap to 1.
  if (entries.empty() || !std::ranges::all_of(entries, is_immediate)) return Result::Ok;
  uint32_t low = UINT32_MAX;
  uint32_t high = 0;
  for (const push_value_entry& entry : entries) {
    low = std::min(low, entry.destination);
    high = std::max(high, entry.destination + immediate_bytes(entry));
  }
  auto* block = static_cast<uint8_t*>(allocator.alloc(high - low, alignof(uint32_t)));
  if (!block) return Result::OutOfMemory;
  std::memset(block, 0, high - low);
  for (const push_value_entry& entry : entries) {
    const uint32_t value = entry.source_offset;
    // A 16-bit immediate takes the first two bytes of the word, its low half on a little-endian
    // host. Where entries overlap, the later one wins.
    std::memcpy(block + entry.destination - low, &value, immediate_bytes(entry));
  }
  program.baked = block;
  program.baked_offset = low;
  program.baked_size = high - low;
  return Result::Ok;
}

// The copied facts hold the push template as a span, so its entries must stay alive as long as the
// program does.
Result stage_program_build(stage_program& program, const stage_facts& facts, scratch_allocator& allocator) {
  program.facts = facts;
  TRY(stage_descriptor_build(program, facts, allocator));
  return push_values_bake(program, facts, allocator);
}

// The record is reset first, so nothing of an earlier build survives. Kinds without an entry are
// skipped; a vertex entry (kind 1) and a fragment entry (kind 10) give `entry_flags` 0x402.
// Scratch memory is the maximum over the entries, not their sum.
Result program_record_build(program_record& record, const program_gathering& gathering, scratch_allocator& allocator) {
  record = program_record();
  for (unsigned kind = 0; kind < kProgramKinds; ++kind) {
    const stage_program* entry = gathering.entries[kind];
    if (!entry) continue;
    record.entries[kind] = entry;
    record.entry_flags |= 1u << kind;
    record.mode |= entry->facts.variant;
    record.scratch_bytes = std::max(record.scratch_bytes, entry->facts.scratch_bytes);
  }
  if (record.entries[program_kind::kCompute]) record.entry_flags |= program_record::kLastEntryFlag;
  // The record takes its own copy of the targets, so connecting blend shaders to it does not alter
  // the stage program, which is const here.
  if (const stage_program* fragment = record.entries[program_kind::kFragment])
    record.fragment_targets = fragment->facts.targets;
  record.view_mask = gathering.view_mask;
  record.sample_mask = gathering.sample_mask;
  record.local_size = gathering.local_size;
  record.local_bytes = gathering.local_bytes;
  record.tessellation = gathering.tessellation;
  record.geometry = gathering.geometry;
  record.primitive = gathering.primitive;
  return varying_layout(record, gathering, allocator);
}

}  // namespace quor::vulkan
