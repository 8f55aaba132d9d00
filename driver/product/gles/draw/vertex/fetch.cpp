// Describes a vertex array object to the GPU, and copies what of it lies in the application's memory.

#include <limits>
#include <utility>

#include "cpom/draw_state.h"
#include "gles/context/draw_record.h"
#include "gles/draw/vertex/vertex_array.h"

namespace quor {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;
using gpu::AttributeBufferType;
using gpu::PaddedCount;

// Anything lower is an offset into a buffer that is no longer bound.
constexpr uintptr_t kLowestClientPointer = 4096;

// Fills the descriptor table of one vertex array from its stored layout and its bindings as last
// seen. Attributes in application memory are only gathered in a mask at first, then grouped into
// streams. in_buffers_ and by_instance_ are never cleared, so a builder serves one build() only.
class DescriptorBuilder {
 public:
  DescriptorBuilder(gles_vertex_array& vao, const gles_current_attribs& current)
      : vao_(vao), table_(vao.descriptors), current_(current) {}

  void build() {
    table_.buffer_desc_count = vao_.client_stream_count = 0;
    table_.changed = vao_.descriptors_valid = true;
    vao_.current_slot.reset();
    // The new buffer of the current values has no address yet.
    vao_.current_upload_seen = current_.upload_count - 1;
    AttribMask client_mask = 0;
    for (unsigned index : set_bits(vao_.layout.read_mask)) {
      const gles_vertex_binding& binding = binding_of(index);
      if (!extract_bits(vao_.enabled_mask, index, 1)) {
        describe_current_value(index);
      } else if (binding.address_seen && binding.buffer) {
        describe_buffer(index);
      } else if (!binding.buffer && !vao_.name && binding.offset >= kLowestClientPointer) {
        // With no buffer bound in array object 0, the binding's offset is the application's
        // pointer. Such arrays wait until all are known, because interleaved ones share a stream.
        client_mask |= 1u << index;
      } else {
        describe_no_data(index);
      }
    }
    gles_client_streams_build(client_mask);
    take_away_first_vertex();
  }

 private:
  const gles_vertex_binding& binding_of(unsigned index) const { return vao_.bindings[vao_.attribs[index].binding]; }

  uint32_t add_buffer(AttributeBuffer buffer) {
    table_.buffers[table_.buffer_desc_count] = buffer;
    return table_.buffer_desc_count++;
  }

  // Adds a descriptor and returns its slot. Without an instance stride the buffer is linear. With
  // one, divisor 0 repeats the same elements for each instance, and another divisor moves on after
  // divisor * padded.count() vertices. For a padded count of 8, divisor 2 gives 16, a shift of 4;
  // divisor 3 gives 24, which needs the magic multiplier.
  uint32_t gles_vertex_buffer_desc_alloc(uint32_t stride, uint32_t divisor, gpu::Address address, uint64_t size) {
    const PaddedCount padded = vao_.layout.instance_stride;
    auto buffer = AttributeBuffer::make(AttributeBufferType::Linear, address, stride,
                                        std::min(size, AttributeBuffer::kSize.max()));
    if (padded == PaddedCount::none()) return add_buffer(buffer);
    if (!divisor)
      return add_buffer(
          buffer.set(AttributeBuffer::kType, AttributeBufferType::Modulus).set(AttributeBuffer::kModulus, padded.bits));

    const uint64_t period = std::min(divisor * padded.count(), uint64_t{1} << AttributeBuffer::kShift.max());
    if (std::has_single_bit(period))
      return add_buffer(buffer.set(AttributeBuffer::kType, AttributeBufferType::ShiftDivisor)
                            .set(AttributeBuffer::kShift, floor_log2(period)));

    const auto division = gpu::MagicDivision::by(period);
    // The magic form takes two consecutive entries starting at an even slot. With 3 buffers in the
    // table, entry 3 stays empty and the pair takes 4 and 5.
    if (table_.buffer_desc_count % 2) add_buffer({});
    uint32_t slot = add_buffer(buffer.set(AttributeBuffer::kType, AttributeBufferType::MagicDivisor)
                                   .set(AttributeBuffer::kShift, division.shift)
                                   .set(AttributeBuffer::kRoundUp, division.round_up));
    add_buffer(AttributeBuffer::continuation()
                   .set(AttributeBuffer::kMultiplier, division.multiplier)
                   .set(AttributeBuffer::kDivisor, divisor));
    return slot;
  }

  void describe(unsigned index, uint32_t slot, uint32_t format, uint32_t offset) {
    table_.attributes[index] = Attribute::make(slot, format, offset).set(Attribute::kOffsetEnable, true);
  }

  void describe_array(unsigned index, uint32_t slot, uint32_t offset) {
    // Remembers the arrays whose offsets take_away_first_vertex() must correct. Current values
    // bypass this: their stride of 0 leaves nothing to correct.
    if (binding_of(index).divisor) by_instance_ |= 1u << index;
    describe(index, slot, vao_.attribs[index].format, offset);
  }

  // The GPU adds the first vertex to every element, also to those that count instances, so the offsets of those take
  // it away. Where one of them cannot, none does, and the job counts from 0.
  void take_away_first_vertex() {
    const int64_t first = vao_.layout.first_vertex;
    auto moved = [&](unsigned index) {
      const Attribute attribute = table_.attributes[index];
      // An offset of 16, a stride of 8 and a first vertex of 100 give 16 - 800 = -784. The product
      // needs 64 bits: 2048 * 2000000 is already beyond the 32-bit field.
      const int64_t stride = table_.buffers[attribute.get(Attribute::kBuffer)].get(AttributeBuffer::kStride);
      return attribute.get(Attribute::kOffset) - stride * first;
    };
    table_.instances_count_from_zero = false;
    // All offsets are tested before one is changed, because the flag holds for the whole table and
    // cannot describe a mix.
    for (unsigned index : set_bits(by_instance_))
      table_.instances_count_from_zero |= !std::in_range<int32_t>(moved(index));
    if (table_.instances_count_from_zero) return;
    for (unsigned index : set_bits(by_instance_))
      table_.attributes[index].set(Attribute::kOffset, static_cast<int32_t>(moved(index)));
  }

  void describe_no_data(unsigned index) { describe(index, 0, gpu::kOpaqueBlackFormat, 0); }

  // One descriptor serves all current values, and the attribute's offset picks one. Its address
  // stays 0 until upload_current_values() sets it; the stride of 0 gives every vertex the same
  // value.
  void describe_current_value(unsigned index) {
    if (!vao_.current_slot)
      vao_.current_slot = add_buffer(AttributeBuffer::make(AttributeBufferType::Linear, 0, 0, sizeof current_.values));
    describe(index, *vao_.current_slot, gpu::format_code(current_.formats[index]), index * sizeof current_.values[0]);
  }

  // Where in the buffer its descriptor starts. An attribute's offset from there is a signed 32-bit field, so a binding
  // whose offset lies beyond its reach has a descriptor that starts at the binding, on the buffer's alignment.
  static uint64_t descriptor_start(const gles_vertex_binding& binding) {
    constexpr uint64_t kReach = std::numeric_limits<int32_t>::max();
    // The worst case adds the buffer address's misalignment, bounded by the full alignment, and
    // the largest relative offset. A binding 3 GiB into its buffer fails the test and starts near
    // itself.
    const uint64_t farthest = AttributeBuffer::kAlignment + binding.offset + gles_limits::kVertexAttribRelativeOffset;
    return farthest <= kReach ? 0 : align_down<uint64_t>(binding.offset, AttributeBuffer::kAlignment);
  }

  // Attributes that step through one buffer alike, from one start, share its descriptor.
  std::optional<uint32_t> shared_slot(const gles_vertex_binding& binding) const {
    for (unsigned index : set_bits(in_buffers_)) {
      const gles_vertex_binding& other = binding_of(index);
      if (other.buffer == binding.buffer && other.stride == binding.stride && other.divisor == binding.divisor &&
          descriptor_start(other) == descriptor_start(binding))
        return table_.attributes[index].get(Attribute::kBuffer);
    }
    return std::nullopt;
  }

  void describe_buffer(unsigned index) {
    const gles_vertex_binding& binding = binding_of(index);
    // This also keeps the size below from wrapping: the start is at most the offset, and so lies
    // below size_seen.
    if (binding.offset >= binding.size_seen) return describe_no_data(index);
    // The bytes by which the address misses the alignment return in the attribute's offset and in
    // the size. The start is a multiple of the alignment and leaves this remainder unchanged.
    const uint32_t misalignment = binding.address_seen % AttributeBuffer::kAlignment;
    const uint64_t start = descriptor_start(binding);
    std::optional<uint32_t> slot = shared_slot(binding);
    if (!slot)
      slot = gles_vertex_buffer_desc_alloc(binding.stride, binding.divisor, binding.address_seen + start,
                                           misalignment + binding.size_seen - start);
    describe_array(index, *slot, misalignment + (binding.offset - start) + vao_.attribs[index].relative_offset);
    in_buffers_ |= 1u << index;
  }

  // Arrays whose elements all lie within one stride.
  struct Run {
    AttribMask members;
    uintptr_t begin, end;
  };

  // Grows a run from the lowest attribute of `candidates`, which must not be empty. With a stride
  // of 24, elements at 1000 (12 bytes), 1012 (4) and 1016 (8) join into 1000 to 1024; one at 5000
  // stretches too far and waits for a later call.
  Run find_run(AttribMask candidates) const {
    const gles_vertex_binding& first = binding_of(std::countr_zero(candidates));
    Run run = {0, first.offset, first.offset};
    for (unsigned index : set_bits(candidates)) {
      const gles_vertex_binding& binding = binding_of(index);
      Run joined = {run.members | 1u << index, std::min(run.begin, binding.offset),
                    std::max(run.end, binding.offset + vao_.attribs[index].element_size)};
      bool fits = binding.stride == first.stride && binding.divisor == first.divisor &&
                  joined.end - joined.begin <= first.stride;
      // The first is taken even if its element is longer than its stride, so each call removes a
      // candidate and the caller's loop ends.
      if (fits || !run.members) run = joined;
    }
    return run;
  }

  bool is_aligned(const Run& run) const {
    for (unsigned index : set_bits(run.members)) {
      const gles_vertex_binding& binding = binding_of(index);
      // Only distances within the run count, since the upload places its start on the buffer
      // alignment. The OR tests distance and stride at once, which relies on alignments being
      // powers of two.
      if (((binding.offset - run.begin) | binding.stride) % vao_.attribs[index].alignment) return false;
    }
    return true;
  }

  // The descriptor gets its kind and stride now, but address and size 0; upload_stream() fills
  // those in for each draw through the slot kept here.
  uint32_t add_stream(gles_client_stream stream) {
    stream.slot = gles_vertex_buffer_desc_alloc(stream.stride, stream.divisor, 0, 0);
    vao_.client_streams[vao_.client_stream_count++] = stream;
    return stream.slot;
  }

  void gles_client_streams_build(AttribMask rest) {
    AttribMask misaligned = 0;
    while (rest) {
      const Run run = find_run(rest);
      rest &= ~run.members;
      if (!is_aligned(run)) {
        misaligned |= run.members;
        continue;
      }
      const gles_vertex_binding& first = binding_of(std::countr_zero(run.members));
      uint32_t slot = add_stream({.stride = first.stride,
                                  .span = static_cast<uint32_t>(run.end - run.begin),
                                  .divisor = first.divisor,
                                  .source = reinterpret_cast<const uint8_t*>(run.begin)});
      for (unsigned index : set_bits(run.members)) describe_array(index, slot, binding_of(index).offset - run.begin);
    }
    while (misaligned) misaligned &= ~gles_vertex_streams_layout(misaligned);
  }

  // One stream for those that have the divisor of the first, each on a word of its own. Gives those.
  AttribMask gles_vertex_streams_layout(AttribMask candidates) {
    gles_client_stream stream = {.divisor = binding_of(std::countr_zero(candidates)).divisor};
    std::array<uint32_t, gles_limits::kVertexAttribs> offsets;
    for (unsigned index : set_bits(candidates)) {
      if (binding_of(index).divisor != stream.divisor) continue;
      stream.repacked |= 1u << index;
      offsets[index] = stream.stride;
      // Elements of 6, 3 and 4 bytes get offsets 0, 8 and 12 and a stride of 16. repack() walks
      // the same mask with the same rounding, so the two must change together.
      stream.span = stream.stride += align_up<uint32_t>(vao_.attribs[index].element_size, sizeof(uint32_t));
    }
    uint32_t slot = add_stream(stream);
    for (unsigned index : set_bits(stream.repacked)) describe_array(index, slot, offsets[index]);
    return stream.repacked;
  }

  gles_vertex_array& vao_;
  gles_vertex_descriptors& table_;
  const gles_current_attribs& current_;
  AttribMask in_buffers_ = 0;
  AttribMask by_instance_ = 0;  // The arrays described that advance by instance.
};

// Copies one attribute at a time, with `elements` moving on to its place in the packed element.
// The binding's offset is the application's pointer here.
void repack(const gles_vertex_array& vao, const gles_client_stream& stream, uint64_t first, uint64_t count,
            uint8_t* elements) {
  for (unsigned index : set_bits(stream.repacked)) {
    const gles_vertex_attrib& attrib = vao.attribs[index];
    const gles_vertex_binding& binding = vao.bindings[attrib.binding];
    const auto* source = reinterpret_cast<const uint8_t*>(binding.offset) + first * binding.stride;
    for (uint64_t i = 0; i < count; ++i)
      std::memcpy(elements + i * stream.stride, source + i * binding.stride, attrib.element_size);
    elements += align_up<uint32_t>(attrib.element_size, sizeof(uint32_t));
  }
}

// Only the elements that the draw reads are copied; the buffer starts where element 0 would be.
Result upload_stream(gles_vertex_array& vao, const gles_client_stream& stream, const gles_draw_params& params,
                     cmem_gpu_batch& pool) {
  // Arrays that advance by instance start at element 0 and need one element for every `divisor`
  // instances, rounded up: 10 instances with a divisor of 3 read 4.
  const uint64_t first = stream.divisor ? 0 : params.vertices.first;
  const uint64_t count = stream.divisor ? div_round_up<uint64_t>(std::max(params.instance_count, 1u), stream.divisor)
                                        : params.vertices.count();
  // `lead` gives the copy the same remainder as its position, so that the address computed below
  // for element 0 stays aligned.
  const uint64_t position = first * stream.stride, lead = position % AttributeBuffer::kAlignment;
  // The last element counts only up to its span, which may be all the application has there. A
  // stride of 24, a span of 16 and 3 elements make 64 bytes, not 72.
  const uint64_t length = (count - 1) * stream.stride + stream.span;
  uint8_t* memory =
      position + length <= AttributeBuffer::kSize.max() ? gles_pool_alloc<uint8_t>(pool, lead + length) : nullptr;
  if (!memory) return Result::Failure;

  if (stream.repacked) {
    repack(vao, stream, first, count, memory + lead);
  } else {
    std::memcpy(memory + lead, stream.source + position, length);
  }
  // With a stride of 16 and a first vertex of 100, the address lies 1600 bytes before the copy and
  // the size grows by as much. Elements below the first hold nothing of this draw.
  vao.descriptors.buffers[stream.slot]
      .set_address(gpu_address_of(memory + lead) - position)
      .set(AttributeBuffer::kSize, position + length);
  vao.descriptors.changed = true;
  return Result::Ok;
}

// The values are copied once for each pool identity and shared by the array objects that read
// them. The upload count then tells whether this array object's descriptor has the address of the
// latest copy.
Result upload_current_values(gles_vertex_array& vao, gles_current_attribs& current, gles_pool_context& pools) {
  if (current.gpu_copy_id != pools.identity) {
    current.gpu_copy = gpu_address_of(gles_pool_copy<gles_current_attribs::Value>(*pools.general, current.values));
    if (!current.gpu_copy) return Result::Failure;
    current.gpu_copy_id = pools.identity;
    ++current.upload_count;
  }
  if (vao.current_upload_seen == current.upload_count) return Result::Ok;
  vao.descriptors.buffers[*vao.current_slot].set_address(current.gpu_copy);
  vao.descriptors.changed = true;
  vao.current_upload_seen = current.upload_count;
  return Result::Ok;
}

Result upload(gles_vertex_array& vao, gles_current_attribs& current, const gles_draw_params& params,
              gles_pool_context& pools) {
  // Streams are copied for every draw, even when the descriptors were kept, since the application
  // can change its arrays in between.
  for (const gles_client_stream& stream : std::span(vao.client_streams).first(vao.client_stream_count))
    TRY(upload_stream(vao, stream, params, *pools.general));
  return vao.current_slot ? upload_current_values(vao, current, pools) : Result::Ok;
}

uint32_t bindings_read(const gles_vertex_array& vao, AttribMask read_mask) {
  uint32_t bindings = 0;
  for (unsigned index : set_bits(read_mask & vao.enabled_mask)) bindings |= 1u << vao.attribs[index].binding;
  return bindings;
}

// Adds the buffers of the used bindings to the draw. One whose address or size differs from what
// the descriptors were built with makes them stale, and the new values are stored for the rebuild.
bool add_buffers(gles_draw_record& draw, gles_vertex_array& vao) {
  for (unsigned index : set_bits(vao.used_bindings)) {
    gles_vertex_binding& binding = vao.bindings[index];
    if (!binding.buffer) continue;
    if (!gles_resource_add_buffer(draw, *binding.buffer, JobSlot::Geometry)) return false;
    vao.descriptors_valid &=
        binding.address_seen == binding.buffer->address() && binding.size_seen == binding.buffer->size;
    binding.address_seen = binding.buffer->address();
    binding.size_seen = binding.buffer->size;
  }
  return true;
}

}  // namespace

PaddedCount gles_vao_instancing_layout(const gles_draw_params& params) {
  // No multiple of this is a power of two, so the divisors stay in the table.
  constexpr PaddedCount kPlaceholder = PaddedCount::at_least(3);
  constexpr uint64_t kQuad = 4;
  // Always exceeds the vertex count, even a multiple of four: 3 gives 4, while 4 and 5 both give
  // 8, before at_least() is applied.
  return params.rewritten ? kPlaceholder
                          : PaddedCount::at_least(align_down<uint64_t>(params.vertices.count(), kQuad) + kQuad);
}

void gles_vao_build_descriptors(gles_vertex_array& vao, const gles_current_attribs& current,
                                const gles_fetch_layout& layout) {
  // The builder reads the read mask, first vertex and instance stride from the array object, so
  // the layout is stored first.
  vao.layout = layout;
  DescriptorBuilder(vao, current).build();
}

bool gles_vao_prepare_draw(gles_context& ctx, gles_draw_record& draw, AttribMask read_mask, gles_draw_params& params) {
  gles_vertex_array& vao = gles_current_vao(ctx);
  gles_current_attribs& current = ctx.vertex->current;
  constexpr AttribMask kGeneric = low_mask(gles_limits::kVertexAttribs);
  gles_fetch_layout layout = {.read_mask = read_mask & kGeneric, .format_version_seen = current.format_version};
  if (vao.layout.read_mask != layout.read_mask) vao.descriptors_valid = false;
  // The read mask is compared before this, or the bindings of the previous mask would stay in use.
  // add_buffers() can still invalidate, but does not change which bindings are read.
  if (!vao.descriptors_valid) vao.used_bindings = bindings_read(vao, layout.read_mask);
  if (!add_buffers(draw, vao)) return false;

  layout.instanced_in_use = vao.used_bindings & vao.divisor_mask;
  // Only arrays that advance by instance need the first vertex, so other draws do not rebuild the
  // table merely because it moves.
  if (layout.instanced_in_use) layout.first_vertex = params.vertices.first;
  if (layout.instanced_in_use || params.instance_count)
    params.instance_stride = layout.instance_stride = gles_vao_instancing_layout(params);
  if (!vao.descriptors_valid || vao.layout != layout) gles_vao_build_descriptors(vao, current, layout);
  gles_draw_state_set_vertex_attributes(*ctx.draw_state, &vao.descriptors);
  return gles_check(ctx, upload(vao, current, params, *ctx.draw_state->pools));
}

}  // namespace quor
