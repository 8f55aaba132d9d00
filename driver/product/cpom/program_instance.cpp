/*
 * Keeps the changeable values of a linked program: each stage has its own copy of the default
 * uniforms and its own sampler keys, laid out by the stage's record. Creation sizes and zeroes
 * that storage, looks up the uniforms that the driver writes and sets the declared bindings.
 * Afterwards a value arrives by an upload, through a direct pointer, or by copy items that are
 * built once and run for each record; all of these find its place with offset_of. Change counts
 * record the writes, and whoever uses a direct pointer has to bump the count itself.
 */
#include "cpom/program_instance.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cpom/device.h"
#include "cutils/small_float.h"

namespace quor {
namespace {

constexpr uint32_t kTrue = ~uint32_t{0};

// Of a stage that has a place for the entry.
size_t offset_of(const gles_program_instance& instance, const gles_location_entry& entry, ProgramStage stage) {
  // Word 1 of the entry's stage location is an index into the stage's uniform buffers, and the
  // entry's offset counts from the start of that buffer: a buffer at 64 and an offset of 16 give
  // byte 80 of the stage's data.
  const auto buffer = static_cast<uint32_t>(gles_location_entry_stage_word1(entry, stage));
  return instance.program->stages[stage]->uniform_buffers[buffer].data_offset +
         gles_location_entry_stage_offset(entry, stage);
}

void store_component(uint8_t* destination, const gles_symbol& type, uint32_t bits) {
  // Has to come before any narrowing: 0x10000 is true, but its low 16 bits are all zero and would
  // be stored as false.
  if (type.component_kind == VariableKind::Bool) bits = bits ? kTrue : 0;
  const uint8_t size_shift = gles_symbol_component_shift(type);
  if (size_shift >= kWordSizeShift) return store_unaligned(destination, bits);
  // Word-sized values have returned by now with their bits unchanged; a narrow float is converted,
  // so 1.0 goes from 0x3F800000 to 0x3C00.
  if (type.component_kind == VariableKind::Float) bits = stdlibp_vexa_hard_f32_to_f16(std::bit_cast<float>(bits));
  if (size_shift == kHalfSizeShift)
    store_unaligned<uint16_t>(destination, bits);
  else
    *destination = bits;
}

void store_value(uint8_t* destination, const gles_symbol& type, const uint8_t* values) {
  for (unsigned column = 0; column < type.columns; ++column) {
    for (unsigned row = 0; row < type.vector_size; ++row, values += sizeof(uint32_t)) {
      // The values arrive column by column, and a row-major matrix swaps the roles of the two
      // indices. With a stride of 16 and 4-byte components, column 1, row 2 lands at 1 * 16 + 2 *
      // 4 = 24, or by rows at 2 * 16 + 1 * 4 = 36.
      auto [major, minor] = type.row_major ? std::pair(row, column) : std::pair(column, row);
      store_component(destination + major * type.matrix_stride + (minor << gles_symbol_component_shift(type)), type,
                      load_unaligned<uint32_t>(values));
    }
  }
}

void list_storage_records(const gles_program_interface& interface, ProgramStage stage, gles_stage_storage& storage) {
  for (const gles_location_entry& block : interface.storage_blocks.location_map) {
    if (!block.stages.has(stage)) continue;
    const gles_stage_location& location = *block.in_stage[stage];
    const auto slot = static_cast<uint32_t>(gles_location_entry_stage_word0(block, stage));
    gles_storage_record record{static_cast<uint32_t>(block.binding), slot, 0,
                               gles_symbol_trailing_array_stride(*location.symbol)};
    if (const gles_symbol* array = gles_symbol_trailing_array(*location.symbol)) record.fixed_size = array->offset;
    storage.storage_records.push_back(record);
  }
  // A stage without storage blocks keeps a null `storage_addresses`, so the name is looked up only
  // where there are records whose slots index it.
  if (storage.storage_records.empty()) return;
  storage.storage_addresses = gles_program_find_symbol(interface.default_uniforms, gles_storage_addresses_name(stage));
}

void bind_samplers(gles_program_instance& instance) {
  for (const gles_location_entry& sampler : instance.program->interface.samplers.location_map) {
    // A declared binding beyond the last texture unit is clamped to that unit, which keeps the
    // unit in the key below kProgramTextureUnits.
    unsigned unit = std::min<unsigned>(sampler.binding, kProgramTextureUnits - 1);
    gles_program_state_set_uniform_key(
        instance, sampler,
        gles_sampler_key(gles_sampler_type_info(gles_location_entry_sampler_type(sampler))->target, unit));
  }
}

using Routine = gles_copy_item::Routine;

// The lengths, in elements, of the vectors that convert at once.
constexpr uint32_t kShortVector = 4;
constexpr uint32_t kLongVector = 16;
// The sizes, in bytes, of the copies of a constant length: a word, and a vector of four.
constexpr uint32_t kWordBytes = sizeof(uint32_t);
constexpr uint32_t kVectorBytes = kShortVector * kWordBytes;

// The length is part of the instantiation and the size argument is ignored, so routine_of may
// choose this only when the size equals kBytes.
template <uint32_t kBytes>
void copy_fixed(uint8_t* destination, const uint8_t* source, uint32_t) {
  std::memcpy(destination, source, kBytes);
}
void copy_bytes(uint8_t* destination, const uint8_t* source, uint32_t size) { std::memcpy(destination, source, size); }

template <uint32_t kCount, void (*kConvert)(uint16_t*, const float*)>
void floats_to_halves(uint8_t* destination, const uint8_t* source, uint32_t) {
  // The byte pointers promise no alignment, so the values pass through local arrays of the types
  // that the vector conversion takes.
  float values[kCount];
  uint16_t halves[kCount];
  std::memcpy(values, source, sizeof values);
  kConvert(halves, values);
  std::memcpy(destination, halves, sizeof halves);
}

void each_float_to_half(uint8_t* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    store_unaligned(destination + i * sizeof(uint16_t),
                    stdlibp_vexa_hard_f32_to_f16(load_unaligned<float>(source + i * sizeof(float))));
  }
}

// Element by element: `Narrow` is the stored type, `kBoolean` makes every value other than 0 all ones.
template <typename Narrow, bool kBoolean>
void each_integer(uint8_t* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = load_unaligned<uint32_t>(source + i * sizeof(uint32_t));
    if (kBoolean) value = value ? kTrue : 0;
    store_unaligned(destination + i * sizeof(Narrow), static_cast<Narrow>(value));
  }
}

std::optional<UniformConversion> conversion_of(const gles_symbol& type) {
  using enum UniformConversion;
  const bool boolean = type.component_kind == VariableKind::Bool;
  switch (gles_symbol_component_shift(type)) {
    // At word size only booleans need work; floats and integers already have the stage's form.
    case kWordSizeShift: return boolean ? IntToBool : Copy;
    case kHalfSizeShift:
      if (boolean) return IntToShortBool;
      return type.component_kind == VariableKind::Float ? FloatToHalf : IntToShort;
    default: return std::nullopt;
  }
}

// `size` counts bytes for a copy but values for a conversion, so 4 means one word in the first
// case and four floats in the second. Sizes without a fixed routine fall back to copy_bytes or
// each_float_to_half, which take the length at run time.
Routine routine_of(UniformConversion conversion, uint32_t size) {
  switch (conversion) {
    case UniformConversion::Copy:
      return size == kWordBytes ? copy_fixed<kWordBytes> : size == kVectorBytes ? copy_fixed<kVectorBytes> : copy_bytes;
    case UniformConversion::FloatToHalf:
      if (size == kShortVector) return floats_to_halves<kShortVector, stdlibp_vexa_f32x4_to_f16x4>;
      return size == kLongVector ? floats_to_halves<kLongVector, stdlibp_vexa_f32x16_to_f16x16> : each_float_to_half;
    case UniformConversion::IntToShort: return each_integer<uint16_t, false>;
    case UniformConversion::IntToShortBool: return each_integer<uint16_t, true>;
    case UniformConversion::IntToBool: return each_integer<uint32_t, true>;
  }
  return nullptr;
}

}  // namespace

const char* gles_storage_addresses_name(ProgramStage stage) {
  return stage == ProgramStage::Compute ? "gl_quor_SSBOCompute" : "gl_quor_SSBOFragment";
}

// Only these three stages get pilots.
const char* gles_pilot_output_name(ProgramStage stage) {
  if (stage == ProgramStage::Vertex) return "gl_quor_rmu_data_area_ptr_vert";
  return stage == ProgramStage::Fragment ? "gl_quor_rmu_data_area_ptr_frag" : "gl_quor_rmu_data_area_ptr_comp";
}

RefPtr<gles_program_instance> gles_program_internal_buffers(cctx_context& device, RefPtr<gles_linked_program> program) {
  auto instance = RefPtr<gles_program_instance>::adopt(cmem_new<gles_program_instance>(device.cpom->heap));
  if (!instance) return nullptr;
  // Must be set before bind_samplers, which reaches the interface through the instance.
  instance->program = program;
  const gles_program_interface& interface = program->interface;
  for (ProgramStage stage : program->stage_mask) {
    instance->stages[stage].pilot_output =
        gles_program_find_symbol(interface.default_uniforms, gles_pilot_output_name(stage));
    const gles_stage_record& record = *program->stages[stage];
    gles_stage_storage& storage = instance->stages[stage];
    // The new bytes are zero, which gives the uniforms their initial values. The vector must not
    // be resized later: direct pointers and copy items hold addresses inside it, and a
    // reallocation would leave them dangling.
    storage.data.resize(record.uniform_data_size);
    storage.sampler_keys.resize(record.sampler_count);
    list_storage_records(interface, stage, storage);
  }
  // Has to follow the loop above, because setting a key indexes `sampler_keys`, which is empty
  // until its stage has been sized.
  bind_samplers(*instance);
  // Pushed in the order of the map, so a block's position there is the index that
  // gles_block_set_binding takes.
  for (const gles_location_entry& block : interface.uniform_blocks.location_map)
    instance->block_bindings.push_back(block.binding);
  instance->counter_addresses = gles_program_find_symbol(interface.default_uniforms, kAtomicCounterAddressesName);
  instance->target_conversion = gles_program_find_symbol(interface.default_uniforms, "gl_quor_tb_icd");
  return instance;
}

void gles_program_instance_destroy(gles_program_instance* instance) { cmem_delete(instance); }

void ref_release(gles_program_instance* instance) {
  if (instance->references.release()) gles_program_instance_destroy(instance);
}

void gles_program_state_upload_uniform(gles_program_instance& instance, const gles_location_entry& entry,
                                       const void* values) {
  for (ProgramStage stage : entry.stages) {
    gles_stage_storage& storage = instance.stages[stage];
    store_value(&storage.data[offset_of(instance, entry, stage)], *entry.in_stage[stage]->symbol,
                static_cast<const uint8_t*>(values));
    // Counted without a comparison, so storing the same value again still marks the stage's data
    // as changed.
    ++storage.data_change_count;
  }
}

std::optional<gles_uniform_direct> gles_uniform_direct_pointer(gles_program_instance& instance,
                                                               const gles_location_entry& entry) {
  // With several stages a single write through one pointer would leave the other copies stale.
  if (gles_uniform_stage_count(entry) != 1) return std::nullopt;
  const ProgramStage stage = entry.stages.first();
  const gles_symbol& type = *entry.in_stage[stage]->symbol;
  // Booleans are left out because they must first become 0 or all ones, which a plain write would
  // not do.
  const bool numbers = type.component_kind == VariableKind::Float || type.component_kind == VariableKind::Int ||
                       type.component_kind == VariableKind::Uint;
  // A single column has no stride to respect. Columns of three words at a stride of 16 fail, since
  // 3 * 4 is 12, while columns of four words at 16 pass.
  const bool packed =
      type.columns == 1 || (!type.row_major && type.matrix_stride == type.vector_size * sizeof(uint32_t));
  if (!numbers || gles_symbol_component_shift(type) != kWordSizeShift || !packed) return std::nullopt;
  gles_stage_storage& storage = instance.stages[stage];
  return gles_uniform_direct{&storage.data[offset_of(instance, entry, stage)], &storage.data_change_count};
}

void gles_program_state_upload_bytes(gles_program_instance& instance, const gles_location_entry& entry,
                                     const void* bytes, size_t size, size_t offset) {
  for (ProgramStage stage : entry.stages) {
    gles_stage_storage& storage = instance.stages[stage];
    size_t start = offset_of(instance, entry, stage) + offset;
    // Checked before the subtraction below, which would wrap around for a start beyond the end.
    // With 64 bytes of storage, 32 bytes from 48 onward are cut to 16.
    if (start >= storage.data.size()) continue;
    size_t count = std::min(size, storage.data.size() - start);
    // Equal bytes leave the count alone, so that a draw does not upload unchanged data again.
    if (std::memcmp(&storage.data[start], bytes, count) == 0) continue;
    std::memcpy(&storage.data[start], bytes, count);
    ++storage.data_change_count;
  }
}

void gles_program_set_named_uniform(gles_program_instance& instance, std::string_view name, const void* values) {
  if (const gles_location_entry* entry = gles_program_find_symbol(instance.program->interface.default_uniforms, name))
    gles_program_state_upload_uniform(instance, *entry, values);
}

void gles_program_state_set_uniform_key(gles_program_instance& instance, const gles_location_entry& sampler,
                                        uint32_t key) {
  for (ProgramStage stage : sampler.stages) {
    gles_stage_storage& storage = instance.stages[stage];
    // The exchange stores the key and gives back the old one, so only a real change is counted,
    // separately in each stage that has the sampler.
    if (std::exchange(storage.sampler_keys[gles_location_entry_stage_word0(sampler, stage)], key) != key)
      ++storage.key_change_count;
  }
}

void gles_block_set_binding(gles_program_instance& instance, uint32_t block_index, uint32_t binding) {
  if (std::exchange(instance.block_bindings[block_index], binding) != binding) ++instance.binding_change_count;
}

std::optional<double> gles_uniform_read_component(const gles_program_instance& instance,
                                                  const gles_location_entry& entry, unsigned component) {
  ProgramStage stage = entry.stages.first();
  if (stage == ProgramStage::None) return std::nullopt;
  const gles_symbol& type = *entry.in_stage[stage]->symbol;
  // Components wider than a word are refused because `bits` holds only four bytes; the range check
  // keeps the read inside the vector.
  if (type.kind == VariableKind::Matrix || component >= type.vector_size || type.size_shift > kWordSizeShift)
    return std::nullopt;

  uint32_t bits = 0;
  // Fills only the low bytes of a narrow value, and the rest stay zero from the initialisation.
  // With a size shift of 1, component 2 is read as two bytes at offset 4.
  std::memcpy(&bits, &instance.stages[stage].data[offset_of(instance, entry, stage) + (component << type.size_shift)],
              1u << type.size_shift);
  switch (type.kind) {
    case VariableKind::Float:
      return type.size_shift == kWordSizeShift ? std::bit_cast<float>(bits) : cutils_f16_to_f32(bits);
    // The width in bits follows from the size shift: a shift of 1 gives 16, so 0xFFFF reads as -1
    // and not as 65535.
    case VariableKind::Int: return sign_extend(bits, CHAR_BIT << type.size_shift);
    case VariableKind::Bool: return bits != 0;
    default: return bits;
  }
}

bool gles_program_build_copy_items(std::vector<gles_copy_item>& items, gles_program_instance& instance,
                                   const gles_location_entry& entry, uint32_t byte_length, uint32_t source_offset) {
  // Marks where this call's items begin, so that a later stage that cannot be served also takes
  // back those of earlier stages, while the caller's previous items stay.
  const size_t first = items.size();
  for (ProgramStage stage : entry.stages) {
    const gles_symbol& type = *entry.in_stage[stage]->symbol;
    std::optional<UniformConversion> conversion = conversion_of(type);
    if (!conversion || (type.kind == VariableKind::Matrix && type.row_major)) {
      items.resize(first);
      return false;
    }
    const bool is_matrix = type.kind == VariableKind::Matrix;
    const uint32_t vector_count = is_matrix ? type.columns : 1;
    const uint32_t vector_bytes = byte_length / vector_count;
    // For a 3x3 matrix of 36 bytes each vector has 12 bytes: a copy gets size 12 and goes to
    // copy_bytes, a conversion to halves gets size 3 and goes to each_float_to_half.
    const uint32_t size = *conversion == UniformConversion::Copy ? vector_bytes : vector_bytes / sizeof(uint32_t);
    gles_stage_storage& storage = instance.stages[stage];
    items.push_back({
        .vector_count = vector_count,
        .destination_stride = is_matrix ? type.matrix_stride : 0,
        .size = size,
        .source_offset = source_offset,
        .source_stride = vector_bytes,
        .routine = routine_of(*conversion, size),
        .destination = &storage.data[offset_of(instance, entry, stage)],
        .change_count = &storage.data_change_count,
    });
  }
  return true;
}

void gles_copy_item_run(const gles_copy_item& item, const uint8_t* record) {
  const uint8_t* source = record + item.source_offset;
  uint8_t* destination = item.destination;
  // Source and destination advance by their own strides: three-word columns may lie 12 bytes apart
  // in the record and 16 apart in the storage. A scalar or vector makes one pass, so its
  // destination stride of 0 has no effect.
  for (uint32_t i = 0; i < item.vector_count; ++i) {
    item.routine(destination, source, item.size);
    destination += item.destination_stride;
    source += item.source_stride;
  }
  // One step for the whole item, whatever its number of vectors, and also when the stored values
  // stay the same.
  ++*item.change_count;
}

}  // namespace quor
