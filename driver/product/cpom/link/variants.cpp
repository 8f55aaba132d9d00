// Loads the code of every variant, and writes the shader descriptors.

#include <algorithm>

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
constexpr uint32_t kHalfRegisterFile = 32;
constexpr uint32_t kPushSlotSize = sizeof(uint64_t);
constexpr BitField<bool> kWaitsForDepth{6};
constexpr BitField<bool> kWaitsForColor{7};

std::optional<gpu::RegisterFormat> register_format_of(cmpbe_chunk_TPGE_scalar_type type,
                                                      cmpbe_chunk_TPGE_scalar_size size) {
  using enum gpu::RegisterFormat;
  using Type = cmpbe_chunk_TPGE_scalar_type;
  using Size = cmpbe_chunk_TPGE_scalar_size;
  struct Row {
    Type type;
    Size size;
    gpu::RegisterFormat format;
  };
  constexpr Row kRows[] = {{Type::Float, Size::Bits16, F16}, {Type::Float, Size::Bits32, F32},
                           {Type::Int, Size::Bits32, I32},   {Type::Uint, Size::Bits32, U32},
                           {Type::Int, Size::Bits16, I16},   {Type::Uint, Size::Bits16, U16},
                           {Type::Float, Size::Bits64, F64}, {Type::Int, Size::Bits64, I64}};
  for (const Row& row : kRows) {
    if (row.type == type && row.size == size) return row.format;
  }
  return std::nullopt;
}

// The format in which the shader leaves each render target's colour. False for a render target that there is not.
bool gles_variant_output_formats(gles_variant_info& info, const cmpbe_chunk_SPDf& outputs) {
  for (uint32_t i = 0; i < outputs.rt_count; ++i) {
    if (outputs.rt_index[i] >= info.outputs.size()) return false;
    gles_variant_output& output = info.outputs[outputs.rt_index[i]];
    output.format = register_format_of(outputs.type[i], outputs.size[i]).value_or(output.format);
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
RendererState gles_shader_descriptor_init(const gles_variant_info& info, ProgramStage stage,
                                          const gles_stage_record& record) {
  const bool is_fragment = stage == ProgramStage::Fragment;
  bool attributes_are_images = is_fragment || stage == ProgramStage::Compute;
  RendererState descriptor;
  descriptor.set(RendererState::kSamplerCount, record.sampler_count)
      .set(RendererState::kTextureCount, record.sampler_count)
      .set(RendererState::kAttributeCount, attributes_are_images ? record.image_count : record.input_extent)
      .set(RendererState::kVaryingCount, is_fragment ? record.input_extent : record.output_extent)
      .set(RendererState::kUniformBufferCount, record.uniform_buffers.size())
      .set(RendererState::kNeedsWholeGroup,
           stage != ProgramStage::Vertex && info.flags.has(ShaderFlag::NeedsWholeGroup));
  return descriptor;
}

RendererState gles_shader_descriptor_write(const gles_variant_info& info, const cmpbe_chunk_EBIN& binary,
                                           const gles_stage_record& record) {
  const ProgramStage stage = info.flags.has(ShaderFlag::Pilot) ? ProgramStage::Compute : record.stage;
  RendererState descriptor = gles_shader_descriptor_init(info, stage, record);
  descriptor.set(RendererState::kShader, info.code.address)
      .set(RendererState::kRegisterAllocation,
           info.nof_reg <= kHalfRegisterFile ? gpu::RegisterAllocation::Half32 : gpu::RegisterAllocation::All64)
      .set(RendererState::kIeeeFloats, true)
      .set(RendererState::kPreload, gles_descriptor_preload_word(binary, stage).bits);
  if (stage == ProgramStage::Fragment) write_fragment_fields(descriptor, info, binary);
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
  info.stack_bytes = binary.fsha.tls_size;
  info.nof_reg = binary.fsha.nof_reg;
  info.nof_rmu = binary.fsha.nof_rmu;
  info.rt_num = binary.rt_num;
  if (info.nof_rmu > gpu::PreloadWord::kPushUniformSlots.max()) return link.fail_malformed();
  if (info.stack_bytes > kMaxStackBytes) return Result::Failure;
  const ProgramStage runs_as = info.flags.has(ShaderFlag::Pilot) ? ProgramStage::Compute : stage;
  if (!code_decodes(link, binary, gles_shader_descriptor_init(info, runs_as, link.record(stage))))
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
  info.descriptor = gles_shader_descriptor_write(info, binary, record);
  return Result::Ok;
}

// A position shader and its attribute shader share a descriptor, a stack and their fast-access uniforms.
void join_attribute_part(gles_variant_info& position, const gles_stage_record& record) {
  const gles_variant_info* found = gles_stage_select_variant(record, {.required = ShaderVariant::AttributeShader});
  if (!found || !found->code) return;
  position.attribute_part = found;
  if (!position.pilot) position.pilot = found->pilot;
  position.stack_bytes = std::max(position.stack_bytes, found->stack_bytes);
  position.descriptor.set(RendererState::kSecondaryShader, found->code.address)
      .set(RendererState::kSecondaryPreload, found->descriptor.get(RendererState::kPreload))
      .set(RendererState::kSecondaryRegisterAllocation, found->descriptor.get(RendererState::kRegisterAllocation));
}

// Copies the descriptor that the link wrote into its slot, for the GPU to read.
void gles_descriptor_slot_sync(gles_variant_info& info) {
  *info.descriptor_slot.cpu<RendererState>() = info.descriptor;
  cmem_gpu_sync_to_gpu(info.descriptor_slot, info.descriptor_slot.cpu(), sizeof(RendererState));
}

// The GPU reads the descriptor of a variant from memory of its own, except in the fragment stage, whose descriptor is
// the template of every draw's; a fragment pilot runs as a compute job and has one.
Result gles_descriptor_slot_alloc(gles_variant_info& info, cctx_context& device, ProgramStage stage) {
  if (stage == ProgramStage::Fragment && !info.flags.has(ShaderFlag::Pilot)) return Result::Ok;
  TRY(cmem_gpu_pool_alloc(device.cpom->descriptor_pool, info.descriptor_slot));
  gles_descriptor_slot_sync(info);
  return Result::Ok;
}

// Gives the slot back to its pool; a descriptor that lives in the variant only has none.
void gles_descriptor_slot_release(cmem_gpu_pool_handle& slot) { cmem_gpu_pool_free(slot); }

Result load_stage(gles_link_input& link, ProgramStage stage) {
  gles_stage_record& record = link.record(stage);
  std::span<const cmpbe_chunk_EBIN> binaries = link.stages[stage].common->binaries();
  for (const cmpbe_chunk_EBIN& binary : binaries)
    TRY(gles_variant_info_fill(link, record.variants.emplace_back(), binary, stage));

  for (size_t i = 0; i < binaries.size(); ++i) {
    const uint32_t pilot = binaries[i].aux_idx;
    if (pilot >= binaries.size()) continue;
    if (!record.variants[pilot].flags.has(ShaderFlag::Pilot)) return link.fail_malformed();
    record.variants[i].pilot = &record.variants[pilot];
    record.has_pilot = true;
  }
  for (gles_variant_info& info : record.variants) {
    if (info.variant.has(ShaderVariant::PositionShader)) join_attribute_part(info, record);
    TRY(gles_descriptor_slot_alloc(info, link.device, stage));
  }
  const gles_variant_info* plain = gles_stage_select_variant(record, {});
  if (!plain) return link.fail_malformed();
  record.flags = plain->flags;
  return Result::Ok;
}

}  // namespace

gles_variant_info::~gles_variant_info() {
  cmem_gpu_free(code);
  gles_descriptor_slot_release(descriptor_slot);
}

Result gles_link_build_stage_descriptors(gles_link_input& link) {
  for (ProgramStage stage : link.mask()) TRY(load_stage(link, stage));
  return Result::Ok;
}

const gles_variant_info* gles_stage_select_variant(const gles_stage_record& record, gles_variant_request request) {
  const gles_variant_info* best = nullptr;
  for (const gles_variant_info& info : record.variants) {
    if (info.flags.has(ShaderFlag::Pilot) || !info.variant.has(request.required)) continue;
    if (info.variant.without(request.required | request.allowed | ShaderVariant::Pilot)) continue;
    if (!best || std::popcount(info.variant.bits()) > std::popcount(best->variant.bits())) best = &info;
  }
  return best;
}

}  // namespace quor
