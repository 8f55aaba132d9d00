// Collecting a compiled stage: its facts, the variants that the pipeline asks of it, their code in the device's shader
// code cache and their stage programs.
//
//   container { compute block, variants [ {variant 0, code A} ] }
//   =>  section { one record: entries [ kind 12: stage program of A ] , code [ A ] }, local size from the block
#include <algorithm>
#include <optional>

#include "cutils/flags.h"

#include "cblend/blend_state.h"
#include "cdbg/cdbg.h"
#include "cutils/bits.h"
#include "gpu/descriptors/shader_flags.h"
#include "qbs2/chunk_values.h"
#include "vulkan/src/resources/capture_program_records.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/scratch_allocator.h"
#include "vulkan/src/resources/shader_code_cache.h"
#include "vulkan/src/resources/stage_interface.h"

namespace quor::vulkan {
namespace {

using gpu::ShaderFlag;
using gpu::ShaderVariant;

constexpr uint32_t kMaxStackBytes = 1 << 20;
constexpr uint32_t kNoLodRequest = 0x20;
constexpr uint32_t kPerFragmentRequest = 0x800;

struct flag_row {
  uint32_t from;  // A ShaderFlag, or for `from_variant` a ShaderVariant.
  program_flag to;
  bool from_variant = false;
};
// The flags of a shader header that recording reads, as program flags.
constexpr flag_row kProgramFlags[] = {
    {uint32_t(ShaderFlag::WritesMemory), program_flag::writes_memory},
    {uint32_t(ShaderFlag::ReadsDepth), program_flag::reads_depth},
    {uint32_t(ShaderFlag::ReadsStencil), program_flag::reads_stencil},
    {uint32_t(ShaderFlag::ReadsColor), program_flag::reads_colour},
    {uint32_t(ShaderFlag::WritesDepth), program_flag::writes_depth},
    {uint32_t(ShaderFlag::WritesStencil), program_flag::writes_stencil},
    {uint32_t(ShaderFlag::EarlyFragmentTests), program_flag::early_fragment_tests},
    {uint32_t(ShaderFlag::NeedsWholeGroup), program_flag::needs_whole_group},
    {uint32_t(ShaderFlag::ReadsTileBuffer), program_flag::reads_tile_buffer},
    {uint32_t(ShaderFlag::ModifiesCoverage), program_flag::modifies_coverage},
    {uint32_t(ShaderFlag::UsesTextures), program_flag::uses_textures},
    {uint32_t(ShaderFlag::PerSampleShading), program_flag::per_sample_shading},
    {uint32_t(ShaderFlag::MultipleRenderTargets), program_flag::multiple_render_targets},
    {uint32_t(ShaderFlag::WritesLocalStorage), program_flag::writes_local_storage},
    {uint32_t(ShaderFlag::ReadsBaseVertexOrInstance), program_flag::reads_base_vertex},
    {uint32_t(ShaderVariant::PositionShader), program_flag::position_part, true},
    {uint32_t(ShaderVariant::AttributeShader), program_flag::attribute_part, true},
};

uint32_t program_flags_of(const cmpbe_chunk_FSHA& header) {
  uint32_t flags = 0;
  for (const flag_row& row : kProgramFlags) {
    if ((row.from_variant ? header.variant : header.flags) & row.from) flags |= static_cast<uint32_t>(row.to);
  }
  return flags;
}

bool is_partner(const cmpbe_chunk_EBIN& binary) { return binary.fsha.flags & uint32_t(ShaderFlag::Pilot); }

// The variant words that a request with flags `request` asks for, the most wanted first.
struct variant_preference {
  std::array<uint32_t, 4> words{};
  uint32_t count = 0;
};

variant_preference preference_of(shader_stage stage, bool first_request, uint32_t request) {
  constexpr auto kPilot = uint32_t(ShaderVariant::Pilot);
  constexpr auto kSplit = uint32_t(ShaderVariant::PositionShader);
  switch (stage) {
    case shader_stage::vertex:
      if (first_request) return {{request | kSplit | kPilot, request | kSplit, request | kPilot, request}, 4};
      return {{request | kPilot, request}, 2};
    case shader_stage::tess_evaluation:
      if (first_request) return {{request | kSplit, request}, 2};
      return {{request}, 1};
    // A pipeline without sample shading asks the compiler for per-fragment code, and a fragment stage whose code
    // differs per sample then has no plain variant: its per-fragment one stands in.
    case shader_stage::fragment:
      return {{request | kPilot, request, request | kPerFragmentRequest | kPilot, request | kPerFragmentRequest}, 4};
    case shader_stage::compute: return {{request | kPilot, request}, 2};
    default: return {{request}, 1};
  }
}

int32_t largest(int32_t kept, uint32_t index) {
  return index == kNoIndex ? kept : std::max(kept, static_cast<int32_t>(index));
}

// The largest index of each class that the stage's sets give it, numbered as the layout's table numbers them.
resource_maxima maxima_from_layout(const pipeline_binding_table& table, uint32_t set_mask) {
  resource_maxima maxima;
  for (unsigned set = 0; set < kSetRecords; ++set) {
    if (!(set_mask & (1u << set)) || !(table.set_mask & (1u << set))) continue;
    const auto& last = table.sets[set].last_index;
    maxima.sampler = largest(maxima.sampler, last[to_underlying(descriptor_class::sampler)]);
    maxima.texture = largest(maxima.texture, last[to_underlying(descriptor_class::image)]);
    maxima.storage_image = largest(maxima.storage_image, last[to_underlying(descriptor_class::storage_image)]);
    maxima.uniform = largest(maxima.uniform, last[to_underlying(descriptor_class::uniform_buffer)]);
  }
  return maxima;
}

// The largest slots that the stage's own symbols name: for the driver's programs, which have no layout.
resource_maxima maxima_from_symbols(const cmpbe_chunk_CMMN& common) {
  const auto slot_of = [](const cmpbe_chunk_SYMB& symbol) {
    return symbol.address >= kUniformBufferSpan ? symbol.address / kUniformBufferSpan : symbol.address;
  };
  resource_maxima maxima;
  for (const cmpbe_chunk_SYMB& symbol : common.suni.symbols()) {
    if (symbol.address != kNoSymbolAddress) maxima.uniform = largest(maxima.uniform, slot_of(symbol));
  }
  for (const cmpbe_chunk_SYMB& symbol : common.ssmp.symbols()) {
    if (symbol.address == kNoSymbolAddress) continue;
    const uint32_t last = symbol.address + type_location_span(symbol.type, false) - 1;
    maxima.sampler = largest(maxima.sampler, last);
    maxima.texture = largest(maxima.texture, last);
  }
  for (const cmpbe_chunk_SYMB& symbol : common.simg.symbols()) {
    if (symbol.address != kNoSymbolAddress)
      maxima.storage_image = largest(maxima.storage_image, symbol.address + type_location_span(symbol.type, false) - 1);
  }
  return maxima;
}

uint32_t set_mask_of(std::span<const cmpbe_chunk_EBIN> binaries) {
  for (const cmpbe_chunk_EBIN& binary : binaries) {
    if (binary.vlkn) return binary.vlkn->used_set_bitmask;
  }
  return (1u << kSetRecords) - 1;
}

uint16_t preload_of(const cmpbe_chunk_EBIN& binary) {
  const cmpbe_chunk_BFRE* preload = binary.bfre;
  if (!preload) return 0;
  if (preload->spdc) return preload->spdc->preload_compute;
  if (preload->spdv) return preload->spdv->preload_vertex;
  if (preload->spdf) return preload->spdf->preload_fragment;
  return 0;
}

// The push-value template of the variant: each place of its fast-access uniforms, from the uniform-buffer slot that
// the symbol lies in, or an immediate. BadInput for a place that names no symbol or lies beyond the variant's slots.
Result push_template_of(const cmpbe_chunk_EBIN& binary, const cmpbe_chunk_SSYM& uniforms, scratch_allocator& keep,
                        std::span<const push_value_entry>& out, uint32_t& slots_read) {
  const std::span<const cmpbe_chunk_RLOC> places = binary.register_locations();
  if (places.empty()) return Result::Ok;
  auto* entries =
      static_cast<push_value_entry*>(keep.alloc(places.size() * sizeof(push_value_entry), alignof(push_value_entry)));
  if (!entries) return Result::OutOfMemory;
  const uint32_t table_bytes = binary.fsha.nof_rmu * kPushSlotBytes;
  for (size_t i = 0; i < places.size(); ++i) {
    const cmpbe_chunk_RLOC& place = places[i];
    push_value_entry& entry = entries[i];
    if (place.sym_idx == kRlocConstant16) {
      entry = {kPushImmediate16, place.uni_offset, place.reg_offset, sizeof(uint16_t)};
    } else if (place.sym_idx == kRlocConstant32) {
      entry = {kPushImmediate32, uint32_t{place.uni_offset} | uint32_t{place.size} << 16, place.reg_offset,
               sizeof(uint32_t)};
    } else {
      if (place.sym_idx >= uniforms.count) return Result::BadInput;
      const uint32_t address = uniforms.symb[place.sym_idx].address;
      if (address == kNoSymbolAddress) return Result::BadInput;
      entry = {address / kUniformBufferSpan, address % kUniformBufferSpan + place.uni_offset, place.reg_offset,
               place.size};
      slots_read = std::max(slots_read, entry.source + 1);
    }
    if (entry.destination + entry.size > table_bytes) return Result::BadInput;
  }
  out = {entries, places.size()};
  return Result::Ok;
}

// What a stage's programs are in a program record and in a job's resources.
struct stage_shape {
  table_slot slot;
  uint8_t kind;
  uint8_t partner_kind;
};

const stage_shape* shape_of(shader_stage stage) {
  static constexpr stage_shape kVertex{table_slot::vertex, program_kind::kVertex, program_kind::kVertexPartner};
  static constexpr stage_shape kFragment{table_slot::fragment, program_kind::kFragment, program_kind::kFragmentPartner};
  static constexpr stage_shape kCompute{table_slot::compute, program_kind::kCompute, program_kind::kComputePartner};
  static constexpr stage_shape kControl{table_slot::tess_control, program_kind::kTessControl,
                                        program_kind::kTessControlPartner};
  static constexpr stage_shape kEvaluation{table_slot::tess_evaluation, program_kind::kTessEvaluation,
                                           program_kind::kTessEvaluationPartner};
  static constexpr stage_shape kGeometry{table_slot::geometry_second, program_kind::kGeometry,
                                         program_kind::kGeometryPartner};
  switch (stage) {
    case shader_stage::vertex: return &kVertex;
    case shader_stage::fragment: return &kFragment;
    case shader_stage::compute: return &kCompute;
    case shader_stage::tess_control: return &kControl;
    case shader_stage::tess_evaluation: return &kEvaluation;
    case shader_stage::geometry: return &kGeometry;
    default: return nullptr;
  }
}

// The stage-table slot of a variant: a geometry stage's counting variant has a slot of its own.
table_slot slot_of(const stage_shape& shape, uint8_t kind) {
  return kind == program_kind::kGeometryCount ? table_slot::geometry : shape.slot;
}

const cmpbe_chunk_CMMN* block_of(const cmpbe_chunk_QBS2& container, shader_stage stage) {
  switch (stage) {
    case shader_stage::vertex: return container.cver ? &container.cver->cmmn : nullptr;
    case shader_stage::fragment: return container.cfra ? &container.cfra->cmmn : nullptr;
    case shader_stage::compute: return container.ccom ? &container.ccom->cmmn : nullptr;
    case shader_stage::tess_control: return container.ctsc ? &container.ctsc->cmmn : nullptr;
    case shader_stage::tess_evaluation: return container.ctse ? &container.ctse->cmmn : nullptr;
    case shader_stage::geometry: return container.cgeo ? &container.cgeo->cmmn : nullptr;
    default: return nullptr;
  }
}

// Names of a tree that was read are terminated.
const char* text_of(const cmpbe_chunk_STRI& name) { return name.data ? reinterpret_cast<const char*>(name.data) : ""; }

uint32_t element_count(const cmpbe_chunk_TYPE& type) {
  return type.tpar ? type.tpar->array_size * element_count(type.tpar->element_type) : 1;
}

// The members of a structure or block, none for any other type.
std::span<const cmpbe_chunk_TPSE> members_of(const cmpbe_chunk_TYPE& type) {
  if (type.tpst) return type.tpst->members();
  if (type.tpib) return type.tpib->members();
  return {};
}

// The entries that a type flattens into: one for each vector and matrix column, through every element of an array and
// every member of a structure or block. Stops counting once it passes `most`.
uint64_t entries_of(const cmpbe_chunk_TYPE& type, uint64_t most) {
  if (type.tpar) return std::min(most + 1, type.tpar->array_size * entries_of(type.tpar->element_type, most));
  if (type.tpma) return type.tpma->nof_columns;
  const std::span<const cmpbe_chunk_TPSE> members = members_of(type);
  if (members.empty()) return 1;
  uint64_t count = 0;
  for (const cmpbe_chunk_TPSE& member : members) count = std::min(most + 1, count + entries_of(member.type, most));
  return count;
}

// Base types 1 to 4 of the container as 0 to 3; 4 for any other.
uint8_t base_type_of(const cmpbe_chunk_TYPE& type) {
  if (!type.tpge) return 4;
  const auto base = static_cast<uint32_t>(type.tpge->scalar_type);
  return base >= 1 && base <= 4 ? uint8_t(base - 1) : 4;
}

// The log2 of a component's bits: 16-bit values travel as halves, all others as words.
uint8_t width_code_of(const cmpbe_chunk_TYPE& type) {
  constexpr uint8_t kWords = 5, kHalves = 4;
  return type.tpge && type.tpge->scalar_size == cmpbe_chunk_TPGE_scalar_size::Bits16 ? kHalves : kWords;
}

interface_entry entry_of(const cmpbe_chunk_TYPE& type, uint32_t semantics, Flags<SymbolFlag> flags, int32_t slot,
                         int32_t location, const char* name, const char* member, int32_t flat_index, bool is_input) {
  const cmpbe_chunk_TYPE& inner = type.innermost();
  interface_entry entry;
  (is_input ? entry.input_slot : entry.output_slot) = slot;
  entry.declared_location = location;
  entry.name = name;
  entry.member_name = member;
  entry.flat_index = flat_index;
  entry.kind = interface_kind_of(semantics, flags.has(SymbolFlag::PerPatch) ? kQualifiedUserBit : 0);
  entry.base_type = base_type_of(inner);
  entry.precision_class = width_code_of(inner);
  entry.components = inner.tpge ? inner.tpge->vector_size : 4;
  // Varyings that share a location are told apart by their first component. Their interpolation may differ
  // between the stages, where the consumer's holds, so it is no part of the match.
  entry.qualifier = inner.tpge ? inner.tpge->component : 0;
  return entry;
}

// How many slots the entries reach, by one of their slot fields.
uint32_t extent_of(std::span<const interface_entry> entries, int32_t interface_entry::*slot) {
  int32_t extent = 0;
  for (const interface_entry& entry : entries) extent = std::max(extent, entry.*slot + 1);
  return uint32_t(extent);
}

// The attribute locations of a vertex stage: every input that is fetched has one.
uint32_t attribute_extent(const cmpbe_chunk_SSYM& inputs) {
  uint32_t extent = 0;
  for (const cmpbe_chunk_SYMB& symbol : inputs.symbols()) {
    if (symbol.address == kNoSymbolAddress) continue;
    extent = std::max(extent, symbol.address + type_location_span(symbol.type, true) * element_count(symbol.type));
  }
  return extent;
}

uint32_t count_of(int32_t largest_index) { return static_cast<uint32_t>(largest_index + 1); }

const cmpbe_chunk_EBIN* counting_variant(std::span<const cmpbe_chunk_EBIN> binaries) {
  for (const cmpbe_chunk_EBIN& binary : binaries) {
    if ((binary.fsha.variant & uint32_t(ShaderVariant::GeometryCount)) && !is_partner(binary)) return &binary;
  }
  return nullptr;
}

geometry_primitive geometry_primitive_of(cmpbe_chunk_MGEO_output_primitive_mode mode) {
  using enum cmpbe_chunk_MGEO_output_primitive_mode;
  switch (mode) {
    case Points: return geometry_primitive::points;
    case LineStrip: return geometry_primitive::lines;
    default: return geometry_primitive::triangles;
  }
}

}  // namespace

Result stage_interface::tessellation_facts_of(const cmpbe_chunk_QBS2& container, stage_specifics& specifics) {
  const cmpbe_chunk_MTES& mode = container.ctsc ? container.ctsc->mtes : container.ctse->mtes;
  tessellation_facts& facts = specifics.tessellation;
  if (container.ctsc) {
    facts.control_vertices = mode.n_vertices;
    facts.control_local_bytes = container.ctsc->workgroup_local_size;
  }
  using enum cmpbe_chunk_MTES_primitive_mode;
  if (mode.primitive_mode == None) return Result::Ok;
  specifics.tessellation_declared = true;
  facts.primitive = uint8_t(to_underlying(mode.primitive_mode) - to_underlying(Isolines));
  facts.point_mode = mode.point_mode;
  if (mode.vertex_spacing != cmpbe_chunk_MTES_vertex_spacing::None)
    facts.spacing = tessellation_spacing(to_underlying(mode.vertex_spacing));
  facts.clockwise = mode.ordering == cmpbe_chunk_MTES_ordering::Clockwise;
  return Result::Ok;
}

Result stage_interface::geometry_facts_of(const cmpbe_chunk_CGEO& block, stage_specifics& specifics) {
  geometry_facts& facts = specifics.geometry;
  facts.output = geometry_primitive_of(block.mgeo.output_primitive_mode);
  facts.vertices_per_group = std::max<uint32_t>(block.mgeo.n_invocations, 1);
  const cmpbe_chunk_GSVC* counts = block.gsvc;
  if (!counts) return Result::Ok;
  facts.vertices = counts->nof_vertices;
  facts.primitives = counts->primitives_generated;
  facts.layer_count = counts->nof_layers;
  if (!counts->nof_layers) return Result::Ok;
  auto* copy = static_cast<uint32_t*>(keep->alloc(sizeof(uint32_t) * counts->nof_layers, alignof(uint32_t)));
  if (!copy) return Result::OutOfMemory;
  std::copy_n(counts->index_counts, counts->nof_layers, copy);
  facts.index_counts = copy;
  return Result::Ok;
}

namespace {

// Of a fragment variant whose code is loaded: for each render target it writes, the registers of its colour and where
// the target's blend shader comes back into the code.
void fragment_targets_of(const cmpbe_chunk_EBIN& binary, stage_facts& facts) {
  const cmpbe_chunk_SPDf* outputs = binary.bfre ? binary.bfre->spdf : nullptr;
  if (!outputs) return;
  for (uint32_t i = 0; i < outputs->rt_count; ++i) {
    if (outputs->rt_index[i] >= facts.targets.size()) continue;
    fragment_target_entry& target = facts.targets[outputs->rt_index[i]];
    if (const auto format = cblend_register_format_of(outputs->type[i], outputs->size[i]))
      target.target_code = static_cast<uint32_t>(*format);
    const uint32_t entry = outputs->return_addr[i];
    target.continuation = entry == kNoEntryIndex ? 0 : static_cast<uint32_t>(facts.code_address + entry);
  }
}

}  // namespace

Result stage_interface::load_code(interface_record& record, const cmpbe_chunk_EBIN& binary, stage_facts& facts) {
  facts.variant = static_cast<uint16_t>(binary.fsha.variant);
  facts.flags = program_flags_of(binary.fsha);
  facts.registers = binary.fsha.nof_reg;
  facts.preload = preload_of(binary);
  facts.push_slots = binary.fsha.nof_rmu;
  facts.scratch_bytes = binary.fsha.tls_size;
  if (facts.push_slots > gpu::PreloadWord::kPushUniformSlots.max()) return Result::BadInput;
  if (facts.scratch_bytes > kMaxStackBytes) return Result::Failure;
  const std::span<const uint8_t> code = binary.code();
  if (code.empty()) return Result::Ok;
  if (record.code_count == interface_record::kMaxCode) return Result::BadInput;
  shader_code_cache& cache = *device->binary_cache;
  const content_key key = content_key_of(code);
  shader_code_entry* entry = cache.find(key);
  if (!entry) {
    Result result = Result::Ok;
    entry = cache.upload(key, code, result);
    if (!entry) return result;
  }
  record.code[record.code_count++] = entry;
  facts.code_address = entry->address();
  facts.code_size = static_cast<uint32_t>(code.size());
  return Result::Ok;
}

Result stage_interface::add_variant(interface_record& record, shader_stage stage, const stage_section& section,
                                    const cmpbe_chunk_CMMN& common, const cmpbe_chunk_EBIN& binary, uint8_t kind) {
  if (record.entry_count == interface_record::kMaxEntries) return Result::BadInput;
  const stage_shape* shape = shape_of(stage);
  if (!shape) return Result::BadInput;
  stage_facts facts;
  facts.slot = slot_of(*shape, kind);
  facts.kind = kind;
  TRY(load_code(record, binary, facts));
  // The part of a vertex shader run in two that fetches the attributes needs a job of its own.
  if (binary.fsha.variant & uint32_t(ShaderVariant::PositionShader)) {
    return Result::BadInput;
  }
  uint32_t slots_read = 0;
  TRY(push_template_of(binary, common.suni, *keep, facts.push_template, slots_read));
  const resource_maxima& maxima = section.maxima;
  facts.uniform_slots = std::max({common.ubuf.count, slots_read, count_of(maxima.uniform)});
  facts.sampler_count = count_of(maxima.sampler);
  facts.texture_count = count_of(maxima.texture);
  facts.storage_image_count = count_of(maxima.storage_image);
  facts.input_count = extent_of(section.inputs, &interface_entry::input_slot);
  facts.output_count = extent_of(section.outputs, &interface_entry::output_slot);
  if (stage == shader_stage::vertex) facts.input_count = attribute_extent(common.sinp);
  if (stage == shader_stage::fragment) fragment_targets_of(binary, facts);
  if (const cmpbe_chunk_PDSC* messages = binary.bfre ? binary.bfre->pdsc : nullptr) {
    facts.messages = {messages->varying0, messages->varying1};
    facts.message_waits = messages->primary_shader_wait;
  }
  auto* program = static_cast<stage_program*>(keep->alloc(sizeof(stage_program), alignof(stage_program)));
  if (!program) return Result::OutOfMemory;
  *program = stage_program();
  TRY(stage_program_build(*program, facts, *keep));
  record.entries[record.entry_count++] = program;
  return Result::Ok;
}

namespace {

constexpr uint8_t kCapturedWidthCode = 5;  // 32-bit components.

// The compiler's capture layout gives each captured output slot its buffer and byte offset there. What a capture
// writes is always 32 bits a component, so a captured entry travels as words.
void take_captures(const cmpbe_chunk_CXFB& layout, std::span<interface_entry> outputs) {
  constexpr cmpbe_chunk_CXFE kNotCaptured = {0xFFFF, 0xFFFF};
  const std::array<uint16_t, kCaptureBuffers> strides = {layout.stride_0, layout.stride_1, layout.stride_2,
                                                         layout.stride_3};
  const std::span<const cmpbe_chunk_CXFE> records(layout.cxfe, layout.count);
  for (interface_entry& entry : outputs) {
    if (entry.output_slot < 0 || uint32_t(entry.output_slot) >= records.size()) continue;
    const cmpbe_chunk_CXFE& record = records[entry.output_slot];
    if ((record.buffer == kNotCaptured.buffer && record.offset == kNotCaptured.offset) ||
        record.buffer >= kCaptureBuffers)
      continue;
    entry.capture_index = entry.output_slot;
    entry.capture_buffer = uint8_t(record.buffer);
    entry.capture_offset = record.offset;
    entry.capture_stride = strides[record.buffer];
    entry.precision_class = kCapturedWidthCode;
  }
}

// Walks a varying's type in the order of its locations and keeps an entry for each vector and matrix column. A member
// of a structure or block lies at the variable's slot plus its offset, counted in locations, and takes its declared
// location in turn after the member before it, unless it declares one of its own:
//
//   struct S { float a; mat2 b; };  flat out S v[2];   (slot 4, location 1)
//   =>  v[0].a slot 4 location 1, v[0].b slots 5 and 6 locations 2 and 3, then v[1] alike from slot 7 location 4
class varying_flattener {
 public:
  varying_flattener(bool is_input, interface_entry* entries) : is_input_(is_input), entries_(entries) {}

  void variable(const cmpbe_chunk_SYMB& symbol) {
    symbol_ = &symbol;
    flat_index_ = 0;
    const int32_t location = symbol.flags.has(SymbolFlag::HasLocation) ? int32_t(symbol.location) : kNoLocation;
    walk(symbol.type, {0, location, symbol.semantics, nullptr, 0});
  }

  uint32_t count = 0;

 private:
  static constexpr int32_t kNoLocation = -1;

  // Where in the variable a part of its type lies, and the member that holds it.
  struct place {
    uint32_t offset;  // Locations from the variable's first.
    int32_t location;
    uint32_t semantics;
    const char* member;
    uint32_t member_offset;  // Where the member that holds the part begins.

    place advanced(uint32_t locations) const {
      return {offset + locations, location == kNoLocation ? kNoLocation : location + int32_t(locations), semantics,
              member, member_offset};
    }
  };

  void walk(const cmpbe_chunk_TYPE& type, const place& at) {
    if (type.tpar) {
      const uint32_t span = type_location_span(type.tpar->element_type, false);
      for (uint32_t i = 0; i < type.tpar->array_size; ++i) walk(type.tpar->element_type, at.advanced(i * span));
      return;
    }
    if (type.tpma) {
      // Each column passes at a slot of its own.
      const cmpbe_chunk_TYPE column{.tpge = &type.tpma->column_type};
      for (uint32_t i = 0; i < type.tpma->nof_columns; ++i) keep(column, at.advanced(i));
      return;
    }
    const std::span<const cmpbe_chunk_TPSE> members = members_of(type);
    if (members.empty()) return keep(type, at);
    int32_t next_location = at.location;
    for (const cmpbe_chunk_TPSE& member : members) {
      const int32_t location = member.location != kNoSymbolLocation ? int32_t(member.location) : next_location;
      const uint32_t offset = at.offset + member.offset;
      walk(member.type, {offset, location, member.semantics, text_of(member.name), offset});
      const int32_t span = int32_t(type_location_span(member.type, false));
      next_location = location == kNoLocation ? kNoLocation : location + span;
    }
  }

  void keep(const cmpbe_chunk_TYPE& type, const place& at) {
    const cmpbe_chunk_SYMB& symbol = *symbol_;
    interface_entry entry = entry_of(type, at.semantics, symbol.flags, int32_t(symbol.address + at.offset), at.location,
                                     text_of(symbol.name), at.member, flat_index_++, is_input_);
    entry.element = int32_t(at.offset - at.member_offset);
    if (entry.kind != interface_kind::kSkipped) entries_[count++] = entry;
  }

  bool is_input_;
  interface_entry* entries_;
  const cmpbe_chunk_SYMB* symbol_ = nullptr;
  int32_t flat_index_ = 0;
};

}  // namespace

Result stage_interface::collect_varyings(const cmpbe_chunk_SSYM& list, bool is_input, std::span<interface_entry>& out,
                                         const cmpbe_chunk_CXFB* capture_layout) {
  // Far more than any stage passes, since each entry is a slot of its own; a larger count is a damaged container.
  constexpr uint64_t kMaxListEntries = 1 << 16;
  uint64_t count = 0;
  for (const cmpbe_chunk_SYMB& symbol : list.symbols()) {
    if (symbol.address != kNoSymbolAddress) count += entries_of(symbol.type, kMaxListEntries);
    if (count > kMaxListEntries) return Result::BadInput;
  }
  auto* entries = static_cast<interface_entry*>(
      scratch->alloc(sizeof(interface_entry) * std::max<uint64_t>(count, 1), alignof(interface_entry)));
  if (!entries) return Result::OutOfMemory;
  varying_flattener flattener{is_input, entries};
  for (const cmpbe_chunk_SYMB& symbol : list.symbols()) {
    if (symbol.address != kNoSymbolAddress) flattener.variable(symbol);
  }
  out = {entries, flattener.count};
  if (!is_input && capture_layout) take_captures(*capture_layout, out);
  return Result::Ok;
}

uint32_t stage_variant_requests(shader_stage stage, const cmpbe_chunk_CMMN& block,
                                std::array<uint32_t, kMaxVariantRequests>& requests) {
  constexpr uint32_t kPlain = 0;
  uint32_t count = 0;
  requests[count++] = kPlain;
  if (stage == shader_stage::fragment && block.vela.lang == cmpbe_chunk_VELA_lang::Spirv) return count;
  const auto asked = [&](uint32_t request) {
    return std::find(requests.begin(), requests.begin() + count, request) != requests.begin() + count;
  };
  bool plain_seen = false;
  for (const cmpbe_chunk_EBIN& binary : block.binaries()) {
    const uint32_t variant = binary.fsha.variant;
    std::optional<uint32_t> request;
    if (variant & kPerFragmentRequest)
      request = kPerFragmentRequest | (variant & kNoLodRequest);
    else if (variant & kNoLodRequest)
      request = kNoLodRequest;
    else if (plain_seen && (variant & uint32_t(ShaderVariant::PositionShader)))
      request = kPlain;
    if ((variant & ~uint32_t(ShaderVariant::Pilot)) == 0) plain_seen = true;
    if (!request || (*request != kPlain && asked(*request))) continue;
    if (count == requests.size()) break;
    requests[count++] = *request;
  }
  return count;
}

const cmpbe_chunk_EBIN* stage_variant_choice(shader_stage stage, std::span<const cmpbe_chunk_EBIN> binaries,
                                             bool first_request, uint32_t request) {
  const variant_preference preference = preference_of(stage, first_request, request);
  for (uint32_t word : std::span(preference.words).first(preference.count)) {
    for (const cmpbe_chunk_EBIN& binary : binaries) {
      if (binary.fsha.variant == word && !is_partner(binary)) return &binary;
    }
  }
  return nullptr;
}

stage_signature stage_signature_of(const cmpbe_chunk_QBS2& container, const cmpbe_chunk_CMMN& block) {
  return {static_cast<uint32_t>(container.vehw.core), static_cast<uint32_t>(container.vehw.major),
          static_cast<uint32_t>(container.vehw.minor), static_cast<uint32_t>(block.vela.lang)};
}

Result stage_interface::collect(shader_stage stage, const compiled_stage& compiled) {
  const cmpbe_chunk_QBS2* container = compiled.container;
  if (!container) return Result::BadInput;
  const stage_shape* shape = shape_of(stage);
  if (!shape) return Result::BadInput;
  const cmpbe_chunk_CMMN* common = block_of(*container, stage);
  if (!common) return Result::BadInput;
  const std::span<const cmpbe_chunk_EBIN> binaries = common->binaries();
  if (binaries.empty()) return Result::BadInput;

  stage_section& section = state->sections[to_underlying(stage)];
  section.container = container;
  section.signature = stage_signature_of(*container, *common);
  stage_specifics specifics;
  if (stage == shader_stage::compute) {
    const cmpbe_chunk_KERN& kernel = container->ccom->kern;
    if (const cmpbe_chunk_KWGS* size = kernel.workgroup_size) {
      if (size->x == 0 || size->y == 0 || size->z == 0) return Result::BadInput;
      specifics.local_size = {size->x, size->y, size->z};
    }
    specifics.local_bytes = kernel.workgroup_local_size;
  }
  if (stage == shader_stage::tess_control || stage == shader_stage::tess_evaluation)
    TRY(tessellation_facts_of(*container, specifics));
  if (stage == shader_stage::geometry) TRY(geometry_facts_of(*container->cgeo, specifics));
  // The driver's own programs pass nothing between stages.
  if (layout && stage != shader_stage::compute) {
    if (stage != shader_stage::vertex) TRY(collect_varyings(common->sinp, true, section.inputs));
    if (stage != shader_stage::fragment) TRY(collect_varyings(common->sout, false, section.outputs, common->cxfb));
  }
  section.maxima =
      layout ? maxima_from_layout(layout->table_for(stage), set_mask_of(binaries)) : maxima_from_symbols(*common);

  std::array<uint32_t, kMaxVariantRequests> requests{};
  const uint32_t count = stage_variant_requests(stage, *common, requests);
  section.records = static_cast<interface_record*>(scratch->alloc(sizeof(interface_record) * count));
  if (!section.records) return Result::OutOfMemory;
  std::fill_n(section.records, count, interface_record());
  section.record_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    interface_record& record = section.records[i];
    const cmpbe_chunk_EBIN* chosen = stage_variant_choice(stage, binaries, i == 0, requests[i]);
    // A binary that the compiler made for this request has the variant; one that lacks it is refused.
    if (!chosen) return Result::BadInput;
    record.variant = chosen->fsha.variant;
    record.flags = (requests[i] & kNoLodRequest ? 1 : 0) | (requests[i] & kPerFragmentRequest ? 2 : 0);
    if (chosen->fsha.variant & uint32_t(ShaderVariant::Pilot)) {
      if (chosen->aux_idx >= binaries.size() || !is_partner(binaries[chosen->aux_idx])) return Result::BadInput;
      TRY(add_variant(record, stage, section, *common, binaries[chosen->aux_idx], shape->partner_kind));
    }
    TRY(add_variant(record, stage, section, *common, *chosen, shape->kind));
    // A geometry stage whose output the compiler cannot count runs its counting variant first.
    if (stage == shader_stage::geometry && !container->cgeo->gsvc) {
      const cmpbe_chunk_EBIN* counting = counting_variant(binaries);
      if (!counting) return Result::BadInput;
      TRY(add_variant(record, stage, section, *common, *counting, program_kind::kGeometryCount));
    }
  }
  specifics.variants = count;
  stage_link_state_merge(*state, stage, specifics);
  return Result::Ok;
}

void stage_link_state_merge(stage_link_state& state, shader_stage stage, const stage_specifics& specifics) {
  if (stage == shader_stage::compute) {
    state.local_size = specifics.local_size;
    state.local_bytes = specifics.local_bytes;
  }
  if (stage == shader_stage::fragment) state.fragment_variants = specifics.variants;
  if (stage == shader_stage::tess_control || stage == shader_stage::tess_evaluation) {
    // Either stage may declare the domain, and the control stage says how many vertices it writes.
    const tessellation_facts& control =
        stage == shader_stage::tess_control ? specifics.tessellation : state.tessellation;
    const uint32_t control_vertices = control.control_vertices, control_local_bytes = control.control_local_bytes;
    if (specifics.tessellation_declared && !state.tessellation_declared) state.tessellation = specifics.tessellation;
    state.tessellation_declared |= specifics.tessellation_declared;
    state.tessellation.control_vertices = control_vertices;
    state.tessellation.control_local_bytes = control_local_bytes;
  }
  if (stage == shader_stage::geometry) state.geometry = specifics.geometry;
  state.stage_mask |= 1u << to_underlying(stage);
}

void stage_link_state_release(stage_link_state& state) {
  for (unsigned stage = 0; stage < kShaderStageCount; ++stage) {
    stage_section& section = state.sections[stage];
    for (uint32_t i = 0; i < section.record_count; ++i) {
      interface_record& record = section.records[i];
      for (uint32_t code = 0; code < record.code_count; ++code) shader_code_entry_release(record.code[code]);
      record.code_count = 0;
    }
  }
}

}  // namespace quor::vulkan
