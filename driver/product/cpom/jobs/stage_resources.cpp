// The tables through which one stage finds its textures, uniforms and attributes.

#include "cpom/jobs/builder.h"

namespace quor {
namespace {

using gpu::DrawDescriptor;
using gpu::SamplerDescriptor;
using gpu::TextureDescriptor;

// An element of a stage's array of storage buffers.
struct StorageBufferUniform {
  // The layout is shared with the shader, and slots are found by the size of the whole element.
  // With an address of eight bytes, slot 3 begins at byte 48.
  gpu::Address address;
  int32_t last_index = -1;  // Of the array without a size at its end.
  uint32_t padding = 0;
};

// The wrap modes of the axes that a texture does not have follow the last one that it has.
SamplerDescriptor sampler_for(SamplerDescriptor sampler, const TextureDescriptor& texture) {
  using enum gpu::TextureDimension;
  // The order of the two steps matters: for a one-dimensional texture T first takes the mode of S,
  // and R then takes it from T. A two-dimensional texture changes R alone.
  gpu::TextureDimension dimension = texture.get(TextureDescriptor::kDimension);
  if (dimension == OneD) sampler.set(SamplerDescriptor::kWrapT, sampler.get(SamplerDescriptor::kWrapS));
  if (dimension != Cube && dimension != ThreeD)
    sampler.set(SamplerDescriptor::kWrapR, sampler.get(SamplerDescriptor::kWrapT));
  return sampler;
}

// A texel fetch reads through no sampler object, so it decodes sRGB as the texture itself asks; the slot's filtered
// lookups follow the sampler.
TextureDescriptor texture_for(const gles_texture_slot& slot) {
  // An empty slot yields a default descriptor, so the table has an entry for each key and the
  // indices do not shift.
  if (!slot.texture) return TextureDescriptor();
  TextureDescriptor texture = slot.texture->descriptor;
  // Set on the copy, because other slots may use the same texture without skipping the decode.
  if (slot.fetch_skips_srgb_decode) texture.set(TextureDescriptor::kFetchSkipsSrgbDecode, true);
  return texture;
}

// Both tables are indexed by the stage's sampler number, which sampler_keys turns into a texture
// slot. The addresses and the change count are stored after both allocations have succeeded, so a
// failure leaves the old tables in place.
Result build_texture_tables(gles_draw_state& state, const gles_stage_storage& storage, gles_stage_tables& tables) {
  size_t count = storage.sampler_keys.size();
  auto* textures = gles_pool_alloc<TextureDescriptor>(*state.pools->general, count);
  auto* samplers = gles_pool_alloc<SamplerDescriptor>(*state.pools->general, count);
  if (!textures || !samplers) return Result::Failure;
  for (size_t i = 0; i < count; ++i) {
    const gles_texture_slot& slot = state.texture_slots[storage.sampler_keys[i]];
    textures[i] = texture_for(slot);
    // Needs textures[i] to be written first, since the dimension decides the wrap modes.
    samplers[i] = sampler_for(slot.sampler, textures[i]);
  }
  tables.textures = gpu_address_of(textures);
  tables.samplers = gpu_address_of(samplers);
  tables.key_change_count = storage.key_change_count;
  return Result::Ok;
}

// Shaders find storage and counter buffers through addresses among their uniforms.
void write_buffer_addresses(const gles_draw_state& state, gles_program_instance& instance,
                            const gles_stage_storage& storage) {
  if (storage.storage_addresses) {
    for (const gles_storage_record& record : storage.storage_records) {
      gles_buffer_range range = gles_draw_state_uniform_data(state, record.binding);
      StorageBufferUniform uniform{range.address};
      // The size check keeps the subtraction from wrapping. A range of 100 bytes with 20 fixed
      // ones and a stride of 16 holds 5 elements, so the last index is 4. A rest shorter than one
      // stride ends as -1, like an empty array.
      if (record.trailing_stride && range.size > record.fixed_size)
        uniform.last_index = (range.size - record.fixed_size) / record.trailing_stride - 1;
      gles_program_state_upload_bytes(instance, *storage.storage_addresses, &uniform, sizeof uniform,
                                      record.slot * sizeof uniform);
    }
  }
  if (instance.counter_addresses) {
    std::array<gpu::Address, kDrawCounterBufferSlots> addresses;
    std::ranges::transform(state.counter_buffers, addresses.begin(), &gles_buffer_range::address);
    gles_program_state_upload_bytes(instance, *instance.counter_addresses, addresses.data(), sizeof addresses);
  }
}

// Puts the values that a variant expects in its fast-access uniforms at the offsets it was
// compiled for. What is skipped here stays as the caller's memset left it.
void copy_push_uniforms(uint8_t* destination, const gles_variant_info& variant, const gles_stage_record& record,
                        const gles_stage_storage& storage) {
  for (const gles_relocation& relocation : variant.relocations) {
    // For a constant, the offset field holds the value itself and is copied as data.
    const void* source = &relocation.offset;
    if (relocation.buffer != gles_relocation::kConstant) {
      const gles_uniform_buffer_layout& buffer = record.uniform_buffers[relocation.buffer];
      // A named block lives in a buffer object, not in the program's own storage, so there is
      // nothing to copy from here.
      if (buffer.block_index != kNoLocation) continue;
      source = storage.data.data() + buffer.data_offset + relocation.offset;
    }
    std::memcpy(destination + relocation.register_offset, source, relocation.size);
  }
}

// Counts in units of 64 bits and rounds up; a count of 3 is 24 bytes, or 32 if kUnit is 16. No
// variant needs no space, which lets callers pass a missing pilot or attribute part.
size_t push_size_of(const gles_variant_info* variant) {
  return variant ? align_up(variant->nof_rmu * sizeof(uint64_t), gpu::UniformBuffer::kUnit) : 0;
}

// Needs a selected variant in the tables. The memory holds, in order, the stage's fast-access
// uniforms, the pilot's, the default block and one zeroed unit. With 512 and 64 bytes for the
// first two, the default block begins at 576.
Result build_uniform_data(gles_draw_state& state, const gles_stage_record& record, gles_program_instance& instance,
                          gles_stage_tables& tables) {
  // One pilot serves all variants, and so may write beyond what this one reads.
  constexpr size_t kPilotOutputSize = 512;
  const gles_stage_storage& storage = instance.stages[record.stage];
  const gles_variant_info& variant = *tables.variant;
  const gles_variant_info* pilot = variant.pilot ? variant.pilot->info : nullptr;
  // The variant and its attribute part share this area from its start, and a pilot may write there
  // too, so it takes the largest of the needs and not their sum.
  const size_t own_size =
      std::max({push_size_of(&variant), push_size_of(variant.attribute_part), pilot ? kPilotOutputSize : 0});
  // One allocation holds the fast-access uniforms, the pilot's, and the default block.
  // Its last unit is what a block without a buffer reads.
  const size_t push_size = own_size + push_size_of(pilot);
  auto* memory = gles_pool_alloc<uint8_t>(pilot ? *state.pools->second : *state.pools->general,
                                          push_size + storage.data.size() + gpu::UniformBuffer::kUnit);
  if (!memory) return Result::Failure;
  // Clears the fast-access areas, since the copies below may leave gaps. The default block is
  // overwritten as a whole and needs no clearing.
  std::memset(memory, 0, push_size);
  tables.push_uniforms = gpu_address_of(memory);
  tables.pilot_push_uniforms = tables.push_uniforms + own_size;
  if (pilot) {
    // Tells the pilot where to write its results. The address has to be in the storage before the
    // copies below are taken from it.
    if (storage.pilot_output)
      gles_program_state_upload_bytes(instance, *storage.pilot_output, &tables.push_uniforms, sizeof(gpu::Address));
    copy_push_uniforms(memory + own_size, *pilot, record, storage);
  }
  copy_push_uniforms(memory, variant, record, storage);
  if (variant.attribute_part) copy_push_uniforms(memory, *variant.attribute_part, record, storage);
  std::memset(std::ranges::copy(storage.data, memory + push_size).out, 0, gpu::UniformBuffer::kUnit);

  tables.default_block = tables.push_uniforms + push_size;
  // Read after the upload above, so that a change counted there does not make the next draw build
  // the data again.
  tables.data_change_count = storage.data_change_count;
  return Result::Ok;
}

// Entries for the default block point into the memory from build_uniform_data, so the table must
// be built again whenever that memory moves.
Result build_uniform_buffer_table(gles_draw_state& state, const gles_stage_record& record,
                                  const gles_program_instance& instance, gles_stage_tables& tables) {
  auto* entries = gles_pool_alloc<gpu::UniformBuffer>(*state.pools->general, record.uniform_buffers.size());
  if (!entries) return Result::Failure;
  tables.uniform_buffers = gpu_address_of(entries);
  tables.binding_change_count = instance.binding_change_count;
  for (const gles_uniform_buffer_layout& buffer : record.uniform_buffers) {
    gles_buffer_range range{tables.default_block + buffer.data_offset, buffer.size};
    if (buffer.block_index != kNoLocation) {
      uint32_t binding = instance.block_bindings[buffer.block_index];
      // A binding beyond the array is treated like one without a buffer.
      range = binding < state.uniform_buffers.size() ? state.uniform_buffers[binding] : gles_buffer_range();
      // Falls back to the zeroed unit behind the default block. This finds it as long as
      // uniform_data_size equals the size of the storage's data.
      if (!range.address) range = {tables.default_block + record.uniform_data_size, gpu::UniformBuffer::kUnit};
    }
    *entries++ = gpu::UniformBuffer::make(range.address, range.size);
  }
  return Result::Ok;
}

}  // namespace

const gles_variant_info* gles_draw_state_select_variant(gles_draw_state& state, ProgramStage stage,
                                                        gles_variant_request request) {
  gles_stage_tables& tables = state.cache.stages[stage];
  const gles_variant_item* item = gles_stage_select_variant(state.program->record(stage), request);
  const gles_variant_info* variant = item ? item->info : nullptr;
  // The fast-access uniforms are laid out for one variant. Clearing the address makes
  // gles_draw_state_build_stage_resources build them for the new one, while the texture tables can
  // stay.
  if (variant != tables.variant) tables.push_uniforms = 0;
  tables.request = request;
  tables.slot = item ? item->slot : nullptr;
  return tables.variant = variant;
}

// Call it after gles_draw_state_select_variant has found a variant for the stage. Tables that are
// still valid are reused, and each stale flag is cleared after its rebuild has succeeded, so a
// failed draw leaves it set.
Result gles_draw_state_build_stage_resources(gles_draw_state& state, ProgramStage stage, DrawDescriptor& draw) {
  gles_program_instance& instance = *state.program->instances[stage];
  const gles_stage_record& record = state.program->record(stage);
  const gles_stage_storage& storage = instance.stages[stage];
  gles_draw_state::Cache& cache = state.cache;
  gles_stage_tables& tables = cache.stages[stage];

  bool textures_stale =
      !tables.textures || cache.stale_textures.has(stage) || tables.key_change_count != storage.key_change_count;
  if (record.sampler_count && textures_stale) TRY(build_texture_tables(state, storage, tables));
  cache.stale_textures = cache.stale_textures.without(stage);

  // Must precede the check of data_change_count, so that a buffer address that has moved is
  // noticed and reaches the copy.
  write_buffer_addresses(state, instance, storage);
  // No job can wait for the pilot of an earlier draw.
  if (!tables.push_uniforms || tables.variant->pilot || tables.data_change_count != storage.data_change_count) {
    // The old table points into the default block that is about to be replaced; zero makes the
    // check below build a new one.
    tables.uniform_buffers = 0;
    TRY(build_uniform_data(state, record, instance, tables));
  }
  bool buffers_stale = !tables.uniform_buffers || cache.stale_uniform_buffers.has(stage) ||
                       tables.binding_change_count != instance.binding_change_count;
  if (!record.uniform_buffers.empty() && buffers_stale)
    TRY(build_uniform_buffer_table(state, record, instance, tables));
  cache.stale_uniform_buffers = cache.stale_uniform_buffers.without(stage);

  draw.set(DrawDescriptor::kTextures, tables.textures)
      .set(DrawDescriptor::kSamplers, tables.samplers)
      .set(DrawDescriptor::kUniformBuffers, tables.uniform_buffers)
      .set(DrawDescriptor::kPushUniforms, tables.push_uniforms);
  // For fragments, kState already holds the packed state from gles_draw_state_build_blend and must
  // not be overwritten.
  if (stage != ProgramStage::Fragment) draw.set(DrawDescriptor::kState, tables.slot->memory.address);
  return Result::Ok;
}

// Expects a variant with a pilot and tables already built by
// gles_draw_state_build_stage_resources, because it takes their addresses as they are.
Result gles_draw_state_add_pilot_job(gles_draw_state& state, const gles_draw_params& params, ProgramStage stage,
                                     gles_job_list& list, gles_job_index& index) {
  const gles_stage_tables& tables = state.cache.stages[stage];
  const gles_variant_item& pilot = *tables.variant->pilot;
  gpu::ComputeJob* job = gles_draw_state_new_shader_job(state, gpu::JobType::Compute);
  if (!job) return Result::Failure;
  // One vertex of one instance: the pilot runs once for the whole draw.
  job->invocation = *gpu::Invocation::for_vertices(1, 1);
  // The pilot sees the same textures and buffers as its stage but has fast-access uniforms of its
  // own. Its results go to the stage's area, whose address it reads from a uniform.
  job->draw.set(DrawDescriptor::kTextures, tables.textures)
      .set(DrawDescriptor::kSamplers, tables.samplers)
      .set(DrawDescriptor::kUniformBuffers, tables.uniform_buffers)
      .set(DrawDescriptor::kPushUniforms, tables.pilot_push_uniforms)
      .set(DrawDescriptor::kState, pilot.slot->memory.address);
  const JobRole role = stage == ProgramStage::Fragment ? JobRole::FragmentPilot
                       : stage == ProgramStage::Vertex ? JobRole::VertexPilot
                                                       : JobRole::ComputePilot;
  index = gles_draw_state_add_job(params, list, role, job->header, {pilot.info->stack_bytes});
  return Result::Ok;
}

Result gles_draw_state_attach_attributes(gles_draw_state& state, gles_vertex_descriptors* table, uint32_t count,
                                         gles_attribute_tables& cached, DrawDescriptor& draw) {
  // A stage without attributes leaves the draw's fields untouched.
  if (!count) return Result::Ok;
  if (!cached.attributes || cached.source != table || (table && table->changed)) {
    uint32_t buffer_count = table ? table->buffer_desc_count : 0;
    // The GPU may rewrite them for an indirect draw.
    auto* buffers = gles_pool_alloc<gpu::AttributeBuffer>(*state.pools->second, std::max(buffer_count, 1u));
    auto* attributes = gles_pool_alloc<gpu::Attribute>(*state.pools->second, count);
    if (!buffers || !attributes) return Result::Failure;
    // A shader may use more attributes than the table describes. With a count of 5 and 3
    // described, entries 3 and 4 are disabled and not left uninitialised.
    uint32_t known = table ? std::min<uint32_t>(count, table->attributes.size()) : 0;
    std::fill(attributes + known, attributes + count, gpu::Attribute::disabled());
    if (table) {
      std::copy_n(table->buffers.begin(), buffer_count, buffers);
      std::copy_n(table->attributes.begin(), known, attributes);
      // Cleared after both allocations have succeeded, so a failed draw still finds the change.
      // gles_draw_state_repeats_last_draw reads the same flag and refuses to repeat while it is
      // set.
      table->changed = false;
    }
    cached = {table, gpu_address_of(buffers), gpu_address_of(attributes)};
  }
  draw.set(DrawDescriptor::kAttributeBuffers, cached.buffers).set(DrawDescriptor::kAttributes, cached.attributes);
  return Result::Ok;
}

}  // namespace quor
