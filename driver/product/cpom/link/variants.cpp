// Loads the code of every variant, and writes the shader descriptors.

#include <algorithm>

#include "cblend/blend_state.h"
#include "cpom/device.h"
#include "cpom/link/link.h"
#include "gpu/descriptors/draw.h"
#include "gpu/isa/decoder.h"

namespace quor {
namespace {

using gpu::RendererState;
using gpu::ShaderFlag;
using gpu::ShaderVariant;

constexpr unsigned kCodeAlignmentLog2 = 7;
constexpr uint32_t kMaxStackBytes = 1 << 20;
constexpr uint32_t kPushSlotSize = sizeof(uint64_t);
constexpr BitField<bool> kWaitsForDepth{6};
constexpr BitField<bool> kWaitsForColor{7};

// The format in which the shader leaves each render target's colour. False for a render target that there is not.
bool gles_variant_output_formats(gles_variant_info& info, const cmpbe_chunk_SPDf& outputs) {
  for (uint32_t i = 0; i < outputs.rt_count; ++i) {
    if (outputs.rt_index[i] >= info.outputs.size()) return false;
    gles_variant_output& output = info.outputs[outputs.rt_index[i]];
    output.format = cblend_register_format_of(outputs.type[i], outputs.size[i]).value_or(output.format);
  }
  return true;
}

// Where a blend shader of each render target returns to. Only once the formats have checked the render targets.
void gles_variant_output_entries(gles_variant_info& info, const cmpbe_chunk_SPDf& outputs) {
  for (uint32_t i = 0; i < outputs.rt_count; ++i) {
    const uint32_t entry = outputs.return_addr[i];
    info.outputs[outputs.rt_index[i]].return_address = entry == kNoEntryIndex ? 0 : info.code.address + entry;
  }
}

bool list_relocations(gles_variant_info& info, const cmpbe_chunk_EBIN& binary, const cmpbe_chunk_SSYM& uniforms,
                      const gles_stage_record& record) {
  constexpr unsigned kHalfBits = 16;
  for (const cmpbe_chunk_RLOC& place : binary.register_locations()) {
    gles_relocation relocation{gles_relocation::kConstant, place.uni_offset, place.reg_offset, sizeof(uint16_t)};
    if (place.sym_idx == kRlocConstant32) {
      relocation.offset |= uint32_t{place.size} << kHalfBits;
      relocation.size = sizeof(uint32_t);
    } else if (place.sym_idx != kRlocConstant16) {
      if (place.sym_idx >= uniforms.count) return false;
      uint32_t address = uniforms.symb[place.sym_idx].address;
      if (address / kUniformBufferSpan >= record.uniform_buffers.size()) return false;
      relocation.buffer = address / kUniformBufferSpan;
      relocation.offset += address % kUniformBufferSpan;
      // Whole slots are loaded, so the last may reach beyond the data.
      uint32_t buffer_size = record.uniform_buffers[relocation.buffer].size;
      if (relocation.offset > buffer_size) return false;
      relocation.size = std::min<uint32_t>(place.size, buffer_size - relocation.offset);
    }
    if (relocation.register_offset + relocation.size > info.nof_rmu * kPushSlotSize) return false;
    info.relocations.push_back(relocation);
  }
  return true;
}

gpu::PreloadWord gles_descriptor_preload_word(const cmpbe_chunk_EBIN& binary, ProgramStage stage) {
  uint16_t registers = stage == ProgramStage::Fragment ? to_underlying(gpu::FragmentPreload::Coverage) : 0;
  if (const cmpbe_chunk_BFRE* preload = binary.bfre) {
    if (preload->spdc) registers |= preload->spdc->preload_compute;
    if (preload->spdv) registers |= preload->spdv->preload_vertex;
    if (preload->spdf) registers |= preload->spdf->preload_fragment;
  }
  return gpu::PreloadWord()
      .set(gpu::PreloadWord::kRegisters, registers)
      .set(gpu::PreloadWord::kPushUniformSlots, binary.fsha.nof_rmu);
}

void write_fragment_fields(RendererState& descriptor, const gles_variant_info& info, const cmpbe_chunk_EBIN& binary) {
  bool writes_depth = info.flags.has(ShaderFlag::WritesDepth);
  descriptor.set(RendererState::kDepthSource, writes_depth ? gpu::DepthSource::Shader : gpu::DepthSource::Interpolated)
      .set(RendererState::kModifiesCoverage, info.flags.has(ShaderFlag::ModifiesCoverage))
      .set(RendererState::kStencilFromShader, info.flags.has(ShaderFlag::WritesStencil));
  if (const cmpbe_chunk_PDSC* messages = binary.bfre ? binary.bfre->pdsc : nullptr) {
    descriptor.set(RendererState::kFirstMessagePreload, messages->varying0)
        .set(RendererState::kSecondMessagePreload, messages->varying1)
        .set(RendererState::kWaitForDepthSlot, kWaitsForDepth.decode(messages->primary_shader_wait))
        .set(RendererState::kWaitForColorSlot, kWaitsForColor.decode(messages->primary_shader_wait));
  }
}

// What the stage's resources and the variant's mode give: the counts of the tables that the code reads.
RendererState gles_shader_descriptor_init(Flags<ShaderFlag> flags, ProgramStage stage,
                                          const gles_stage_record& record) {
  const bool is_fragment = stage == ProgramStage::Fragment;
  bool attributes_are_images = is_fragment || stage == ProgramStage::Compute;
  RendererState descriptor;
  descriptor.set(RendererState::kSamplerCount, record.sampler_count)
      .set(RendererState::kTextureCount, record.sampler_count)
      .set(RendererState::kAttributeCount, attributes_are_images ? record.image_count : record.input_extent)
      .set(RendererState::kVaryingCount, is_fragment ? record.input_extent : record.output_extent)
      .set(RendererState::kUniformBufferCount, record.uniform_buffers.size())
      .set(RendererState::kNeedsWholeGroup, stage != ProgramStage::Vertex && flags.has(ShaderFlag::NeedsWholeGroup));
  return descriptor;
}

// Writes one member of a group into the group's descriptor: the attribute part of a shader run in two goes into the
// second shader's fields, any other variant into the first's.
void write_member(RendererState& descriptor, const gles_variant_info& info, const cmpbe_chunk_EBIN& binary,
                  ProgramStage stage) {
  const gpu::RegisterAllocation registers = gpu::allocation_for(info.nof_reg);
  const gpu::PreloadWord preload = gles_descriptor_preload_word(binary, stage);
  if (info.stage_flags.has_any(kAttributeParts)) {
    if (!info.code) return;
    descriptor.set(RendererState::kSecondaryShader, info.code.address)
        .set(RendererState::kSecondaryPreload, preload.bits)
        .set(RendererState::kSecondaryRegisterAllocation, registers);
    return;
  }
  descriptor.set(RendererState::kShader, info.code.address)
      .set(RendererState::kRegisterAllocation, registers)
      .set(RendererState::kPreload, preload.bits);
  if (stage == ProgramStage::Fragment) write_fragment_fields(descriptor, info, binary);
}

// The descriptor of a group, from the stage's resources and its members in order.
RendererState gles_shader_descriptor_write(std::span<const gles_variant_info* const> members,
                                           std::span<const cmpbe_chunk_EBIN* const> binaries,
                                           const gles_stage_record& record) {
  const gles_variant_info& first = *members.front();
  const ProgramStage stage = first.flags.has(ShaderFlag::Pilot) ? ProgramStage::Compute : record.stage;
  Flags<ShaderFlag> flags;
  for (const gles_variant_info* member : members) flags |= member->flags;
  RendererState descriptor = gles_shader_descriptor_init(flags, stage, record);
  descriptor.set(RendererState::kIeeeFloats, true);
  for (size_t i = 0; i < members.size(); ++i) write_member(descriptor, *members[i], *binaries[i], stage);
  return descriptor;
}

// The source of an attribute message that numbers its element array.
constexpr size_t kElementArraySource = 2;

// An attribute message whose element array is a constant reads that descriptor of the table of its kind, the
// varyings' or the attributes'; beyond the table that the stage has, the GPU would read whatever follows it.
bool reads_within_tables(const gpu::isa::Instruction& instruction, const RendererState& tables) {
  using namespace gpu::isa;
  switch (instruction.opcode) {
    case Opcode::LD_ATTR:
    case Opcode::LD_ATTR_IMM:
    case Opcode::LD_ATTR_TEX:
    case Opcode::LEA_ATTR:
    case Opcode::LEA_ATTR_IMM:
    case Opcode::LEA_ATTR_TEX: break;
    default: return true;
  }
  const Operand& array = instruction.sources[kElementArraySource];
  if (!array.is(OperandKind::Constant)) return true;
  const bool is_varying = getModifier(instruction.modifiers, FamId::table) == ModId::high;
  return array.value <
         (is_varying ? tables.get(RendererState::kVaryingCount) : tables.get(RendererState::kAttributeCount));
}

// Code that an application hands in, as a program binary or through its blob cache, is clauses that decode into
// instructions of this GPU, so that no edited byte of it reaches the GPU as an instruction that is none, and whose
// attribute messages name arrays that `tables` has when they name them by constants. The stages were compiled for this
// hardware, whose optional instructions are the default ones. The driver's own programs are trusted.
bool code_decodes(const gles_link_input& link, const cmpbe_chunk_EBIN& binary, const RendererState& tables) {
  using namespace gpu::isa;
  if (!link.request.limits) return true;
  bool is_sound = true;
  auto check = [&](const VestrelClause& clause, size_t) {
    for (const VestrelTuple& tuple : clause.tuples) {
      for (const Instruction& instruction : tuple.slots)
        is_sound &= isAvailable(instruction.opcode, kDefaultFeatures) && reads_within_tables(instruction, tables);
    }
  };
  return !forEachClause(binary.machine_code(), check) && is_sound;
}

Result gles_variant_info_fill(gles_link_input& link, gles_variant_info& info, const cmpbe_chunk_EBIN& binary,
                              ProgramStage stage) {
  info.variant = Flags<ShaderVariant>(binary.fsha.variant);
  info.flags = Flags<ShaderFlag>(binary.fsha.flags);
  info.stage_flags = gles_variant_stage_flags(info.variant, info.flags, stage);
  info.stack_bytes = binary.fsha.tls_size;
  info.nof_reg = binary.fsha.nof_reg;
  info.nof_rmu = binary.fsha.nof_rmu;
  info.rt_num = binary.rt_num;
  if (info.nof_rmu > gpu::PreloadWord::kPushUniformSlots.max()) return link.fail_malformed();
  if (info.stack_bytes > kMaxStackBytes) return Result::Failure;
  const ProgramStage runs_as = info.flags.has(ShaderFlag::Pilot) ? ProgramStage::Compute : stage;
  if (!code_decodes(link, binary, gles_shader_descriptor_init(info.flags, runs_as, link.record(stage))))
    return link.fail_malformed();
  if (binary.objc.size)
    TRY(cmem_gpu_upload(cmem_gpu_program_heap(link.device), info.code, binary.objc.data, binary.objc.size,
                        kCodeAlignmentLog2));

  const gles_stage_record& record = link.record(stage);
  if (const cmpbe_chunk_SPDf* outputs = binary.bfre ? binary.bfre->spdf : nullptr) {
    if (!gles_variant_output_formats(info, *outputs)) return link.fail_malformed();
    gles_variant_output_entries(info, *outputs);
  }
  if (!list_relocations(info, binary, link.stages[stage].common->suni, record)) return link.fail_malformed();
  return Result::Ok;
}

// The bit of the other part of a shader run in two, for a variant that is one of them: for each stage that splits, its
// position part and its attribute part.
constexpr std::pair<VariantStageFlag, VariantStageFlag> kSplitParts[] = {
    {VariantStageFlag::VertexPosition, VariantStageFlag::VertexAttribute},
    {VariantStageFlag::EvaluationPosition, VariantStageFlag::EvaluationAttribute},
};

// The earlier variant whose group a part of a shader run in two joins: the other part, with the same flags otherwise.
std::optional<size_t> find_other_part(const std::deque<gles_variant_info>& variants, size_t index) {
  const Flags<VariantStageFlag> own = variants[index].stage_flags;
  for (auto [position, attribute] : kSplitParts) {
    Flags<VariantStageFlag> other;
    if (own.has(position))
      other = own.without(position | attribute) | attribute;
    else if (own.has(attribute))
      other = own.without(position | attribute) | position;
    else
      continue;
    for (size_t i = 0; i < index; ++i) {
      if (variants[i].stage_flags == other) return i;
    }
  }
  return std::nullopt;
}

// A position part and its attribute part run with one descriptor, one stack and their fast-access uniforms.
void join_parts(gles_variant_info& position, gles_variant_info& attribute) {
  if (!attribute.code) return;
  position.attribute_part = &attribute;
  position.stack_bytes = attribute.stack_bytes = std::max(position.stack_bytes, attribute.stack_bytes);
}

// The GPU reads the descriptor of a group from memory of its own, except in the fragment stage, whose descriptor is
// the template of every draw's; a fragment pilot runs as a compute job and has one.
Result gles_descriptor_slot_alloc(gles_descriptor_slot& slot, cctx_context& device, ProgramStage stage, bool is_pilot) {
  if (stage == ProgramStage::Fragment && !is_pilot) return Result::Ok;
  return cmem_gpu_pool_alloc(device.cpom->descriptor_pool, slot.memory);
}

// Copies the descriptor that the link wrote into its memory, for the GPU to read. Nothing for one in host memory only.
void gles_descriptor_slot_sync(gles_descriptor_slot& slot) {
  if (!slot.memory) return;
  *slot.memory.cpu<RendererState>() = slot.descriptor;
  cmem_gpu_sync_to_gpu(slot.memory, slot.memory.cpu(), sizeof(RendererState));
}

// Gives the memory back to its pool; a descriptor in host memory only has none.
void gles_descriptor_slot_release(gles_descriptor_slot& slot) { cmem_gpu_pool_free(slot.memory); }

// Groups the variants in their order, each group with its descriptor, and gives every variant its item.
Result build_groups(gles_link_input& link, gles_stage_record& record, std::span<const cmpbe_chunk_EBIN> binaries) {
  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> group_of(record.variants.size());
  for (size_t i = 0; i < record.variants.size(); ++i) {
    std::optional<size_t> other = find_other_part(record.variants, i);
    if (other) {
      group_of[i] = group_of[*other];
      const bool is_position = record.variants[i].stage_flags.has_any(kPositionParts);
      join_parts(record.variants[is_position ? i : *other], record.variants[is_position ? *other : i]);
    } else {
      group_of[i] = groups.size();
      groups.emplace_back();
    }
    groups[group_of[i]].push_back(i);
  }
  for (const std::vector<size_t>& members : groups) {
    std::vector<const gles_variant_info*> infos;
    std::vector<const cmpbe_chunk_EBIN*> member_binaries;
    for (size_t i : members) {
      infos.push_back(&record.variants[i]);
      member_binaries.push_back(&binaries[i]);
    }
    gles_descriptor_slot& slot = record.slots.emplace_back();
    slot.descriptor = gles_shader_descriptor_write(infos, member_binaries, record);
    TRY(gles_descriptor_slot_alloc(slot, link.device, record.stage, infos.front()->flags.has(ShaderFlag::Pilot)));
    gles_descriptor_slot_sync(slot);
  }
  for (size_t i = 0; i < record.variants.size(); ++i)
    record.items.push_back({&record.variants[i], &record.slots[group_of[i]], static_cast<uint32_t>(i)});
  std::ranges::sort(record.items, gles_variant_item_compare);
  return Result::Ok;
}

const gles_variant_item& item_of(const gles_stage_record& record, size_t index) {
  return *std::ranges::find(record.items, index, &gles_variant_item::index);
}

// Each variant that uses a pilot names it by its place in the list, in a stage that may have one; a position part
// without one uses its attribute part's.
Result link_pilots(gles_link_input& link, gles_stage_record& record, std::span<const cmpbe_chunk_EBIN> binaries) {
  for (size_t i = 0; i < binaries.size(); ++i) {
    const uint32_t pilot = binaries[i].aux_idx;
    if (pilot >= binaries.size()) continue;
    if (!record.extended || !record.variants[pilot].flags.has(ShaderFlag::Pilot)) return link.fail_malformed();
    record.variants[i].pilot = &item_of(record, pilot);
  }
  for (gles_variant_info& info : record.variants) {
    if (info.attribute_part && !info.pilot) info.pilot = info.attribute_part->pilot;
  }
  return Result::Ok;
}

Result load_stage(gles_link_input& link, ProgramStage stage) {
  gles_stage_record& record = link.record(stage);
  std::span<const cmpbe_chunk_EBIN> binaries = link.stages[stage].common->binaries();
  for (const cmpbe_chunk_EBIN& binary : binaries)
    TRY(gles_variant_info_fill(link, record.variants.emplace_back(), binary, stage));
  return build_groups(link, record, binaries);
}

// Once the pilots are known, which variants use them, and what the stage runs with when the draw asks nothing.
Result select_stage_variants(gles_link_input& link, ProgramStage stage) {
  gles_stage_record& record = link.record(stage);
  TRY(link_pilots(link, record, link.stages[stage].common->binaries()));
  const gles_variant_item* plain = gles_stage_select_variant(record, {});
  if (!plain) return link.fail_malformed();
  record.flags = plain->info->flags;
  return Result::Ok;
}

}  // namespace

gles_variant_info::~gles_variant_info() { cmem_gpu_free(code); }

gles_descriptor_slot::~gles_descriptor_slot() { gles_descriptor_slot_release(*this); }

Flags<VariantStageFlag> gles_variant_stage_flags(Flags<ShaderVariant> variant, Flags<ShaderFlag> header,
                                                 ProgramStage stage) {
  using enum ProgramStage;
  struct Row {
    ProgramStage stage;
    ShaderVariant variant;
    VariantStageFlag flag;
  };
  constexpr Row kRows[] = {
      {Compute, ShaderVariant::Pilot, VariantStageFlag::ComputePilot},
      {Vertex, ShaderVariant::Epta, VariantStageFlag::VertexEpta},
      {Vertex, ShaderVariant::AttributeShader, VariantStageFlag::VertexAttribute},
      {Vertex, ShaderVariant::Pilot, VariantStageFlag::VertexPilot},
      {Vertex, ShaderVariant::PositionShader, VariantStageFlag::VertexPosition},
      {TessEvaluation, ShaderVariant::AttributeShader, VariantStageFlag::EvaluationAttribute},
      {TessEvaluation, ShaderVariant::PositionShader, VariantStageFlag::EvaluationPosition},
      {TessControl, ShaderVariant::NoIndexBuffer, VariantStageFlag::ControlNoIndexBuffer},
      {Geometry, ShaderVariant::GeometryCount, VariantStageFlag::GeometryCount},
      {Fragment, ShaderVariant::NoLod, VariantStageFlag::FragmentNoLod},
      {Fragment, ShaderVariant::NoSamplerTransform, VariantStageFlag::FragmentNoSamplerTransform},
      {Fragment, ShaderVariant::PerFragmentShader, VariantStageFlag::FragmentPerFragment},
      {Fragment, ShaderVariant::NoAtest, VariantStageFlag::FragmentNoAtest},
      {Fragment, ShaderVariant::Pilot, VariantStageFlag::FragmentPilot},
      {Fragment, ShaderVariant::FastExternalSamplerTransform, VariantStageFlag::FragmentFastExternalSamplerTransform},
  };
  Flags<VariantStageFlag> flags;
  for (const Row& row : kRows) flags.set(row.flag, row.stage == stage && variant.has(row.variant));
  flags.set(VariantStageFlag::FragmentBlendsItself, stage == Fragment && header.has(ShaderFlag::BlendsItself));
  return flags;
}

bool gles_variant_item_compare(const gles_variant_item& a, const gles_variant_item& b) {
  // Neither a pilot nor specialised for anything that the program-wide word tells apart.
  auto is_plain = [](const gles_variant_item& item) {
    return !item.info->flags.has(ShaderFlag::Pilot) && !item.info->stage_flags;
  };
  auto only_uses_pilot = [](const gles_variant_item& item) {
    const Flags<VariantStageFlag> flags = item.info->stage_flags;
    return flags && kPilotStageFlags.has(flags) && std::popcount(flags.bits()) == 1;
  };
  if (is_plain(a) != is_plain(b)) return is_plain(a);
  if (only_uses_pilot(a) != only_uses_pilot(b)) return only_uses_pilot(a);
  if (a.info->rt_num != b.info->rt_num) return a.info->rt_num < b.info->rt_num;
  return a.index < b.index;
}

Result gles_link_build_stage_descriptors(gles_link_input& link) {
  for (ProgramStage stage : link.mask()) TRY(load_stage(link, stage));
  gles_link_select_extended_variants(link);
  for (ProgramStage stage : link.mask()) TRY(select_stage_variants(link, stage));
  return Result::Ok;
}

void gles_link_select_extended_variants(gles_link_input& link) {
  for (ProgramStage stage : {ProgramStage::Compute, ProgramStage::Vertex, ProgramStage::Fragment}) {
    if (!link.mask().has(stage)) continue;
    gles_stage_record& record = link.record(stage);
    auto pilot = std::ranges::find_if(
        record.items, [](const gles_variant_item& item) { return item.info->flags.has(ShaderFlag::Pilot); });
    record.extended = pilot == record.items.end() ? nullptr : &*pilot;
  }
}

const gles_variant_item* gles_stage_select_variant(const gles_stage_record& record, gles_variant_request request) {
  const gles_variant_item* best = nullptr;
  for (const gles_variant_item& item : record.items) {
    const gles_variant_info& info = *item.info;
    if (info.flags.has(ShaderFlag::Pilot) || !info.variant.has(request.required)) continue;
    if (info.variant.without(request.required | request.allowed | ShaderVariant::Pilot)) continue;
    if (!best || std::popcount(info.variant.bits()) > std::popcount(best->info->variant.bits())) best = &item;
  }
  return best;
}

}  // namespace quor
