/*
 * Manages reference-counted images and buffers: their release, copies of their contents, the
 * record of writes to them and the addresses of their memory. A write to an image is announced
 * through cobj_instance_begin_write or cobj_instance_fence_begin_checked, which advances its write
 * count and updates what is known about its channels. Later queries such as
 * cobj_instance_has_constant rely on that record, so a write that is not announced leaves it
 * stale. The mutex of an image guards the constant and defined channels and the creation of its
 * signature buffer. External instances hand their memory back through a callback, whereas the
 * others free it themselves.
 */
#include "cobj/instance.h"

#include <algorithm>

#include "cobj/cpu_access.h"
#include "cobj/src/module.h"

namespace quor {
namespace {

constexpr unsigned kCrcAlignmentLog2 = 6;
// A multiple of the alignment above, so the signatures behind the prefix stay aligned.
constexpr uint64_t kCrcPrefixSize = 64;

// Memory without an address adds nothing, and handles beyond the end of the span are dropped, so
// count never exceeds the size of the span.
void append_import(const cmem_gpu_handle& memory, std::span<uint64_t> handles, size_t& count) {
  std::optional<uint64_t> address = cmem_gpu_get_region_address(memory);
  if (address && count < handles.size()) handles[count++] = *address;
}

bool is_protected_memory(const cmem_gpu_handle& memory) {
  return memory && cmem_gpu_get_flags(memory).has(MemFlag::Protected);
}

Result copy_bytes(const cmem_gpu_handle& source, const cmem_gpu_handle& destination, uint64_t offset, uint64_t size) {
  // cobj_buffer_instance::copy_to passes empty ranges at either end of the buffer, and these must
  // not reach the mapping.
  if (size == 0) return Result::Ok;
  cobj_mapping from, to;
  TRY(cobj_mapping_map(from, source, offset, size));
  TRY(cobj_mapping_map(to, destination, offset, size));
  return cobj_mapping_copy(from, to);
}

// Uses the extent of the source for both sides, which is valid because copy_to has compared the
// extents.
Result copy_part(const cobj_surface_instance& source, const cobj_surface_instance& destination, unsigned part) {
  cobj_region source_region = cobj_region::at({}, source.extent);
  cobj_region destination_region = source_region;
  cobj_mapping from, to;
  TRY(cobj_instance_map_region(source, part, source_region, from));
  TRY(cobj_instance_map_region(destination, part, destination_region, to));
  return cobj_mapping_copy(from, to);
}

}  // namespace

// Does nothing until the last reference goes. Images return to a pool and every other kind to the
// heap, so the kind has to match the way the instance was allocated.
void ref_release(cobj_instance* instance) {
  if (!instance->references.release()) return;
  if (instance->kind == InstanceKind::Image)
    cmem_pool_delete(instance);
  else
    cmem_delete(instance);
}

// The callback receives the parts in use, and null in place of a signature buffer that does not
// exist. For the driver's own images a single handle is freed for all parts, so these must share
// the allocation of part 0.
cobj_surface_instance::~cobj_surface_instance() {
  if (is_external) {
    if (release) release({parts.data(), part_count()}, crc.memory ? &crc : nullptr, release_data);
    return;
  }
  cobj_gpu_free(context, parts[0].memory, MemChannel::Texture);
  cobj_gpu_free(context, crc.memory, MemChannel::CrcBuffer);
}

size_t cobj_surface_instance::get_import_handles(std::span<uint64_t> handles) const {
  size_t count = 0;
  for (const cobj_part& part : std::span(parts).first(part_count())) append_import(part.memory, handles, count);
  // A signature buffer that cobj_instance_get_crc_buffer allocated is left out; only one that came
  // with an external image is reported.
  if (is_external) append_import(crc.memory, handles, count);
  return count;
}

// The cast relies on cobj_instance_copy, which has compared the kinds. The byte range has no
// meaning for images and is ignored.
Result cobj_surface_instance::copy_to(cobj_instance& destination, const cobj_byte_range*) {
  auto& image = static_cast<cobj_surface_instance&>(destination);
  if (image.part_count() != part_count() || image.extent != extent) return Result::BadInput;
  // Has to precede the lock below, which would otherwise take the same mutex twice.
  if (&image == this) return Result::Ok;
  for (unsigned part = 0; part < part_count(); ++part) TRY(copy_part(*this, image, part));

  // Both mutexes are taken together, so two copies in opposite directions cannot deadlock. If a
  // part fails to copy, this point is not reached and the destination keeps its old channel
  // record, though some of its parts may have changed.
  std::scoped_lock lock(mutex, image.mutex);
  image.constant_values = constant_values;
  image.constant_channels = constant_channels;
  image.defined_channels = defined_channels;
  return Result::Ok;
}

bool cobj_surface_instance::is_protected() const {
  return std::ranges::any_of(parts, is_protected_memory, &cobj_part::memory);
}

cobj_buffer_instance::~cobj_buffer_instance() {
  if (!is_external)
    cobj_gpu_free(context, memory, MemChannel::Buffer);
  else if (release)
    release(memory, release_data);
}

size_t cobj_buffer_instance::get_import_handles(std::span<uint64_t> handles) const {
  size_t count = 0;
  append_import(memory, handles, count);
  return count;
}

Result cobj_buffer_instance::copy_to(cobj_instance& destination, const cobj_byte_range* skipped) {
  auto& buffer = static_cast<cobj_buffer_instance&>(destination);
  if (buffer.size != size) return Result::BadInput;
  // Clamps the skipped range to the buffer without forming offset + size, which could overflow.
  // With a size of 100, skipping 50 bytes at 30 copies 0 to 30 and 80 to 100; skipping 50 at 90
  // copies 0 to 90 alone. Without a range the first copy takes everything and the second is empty.
  uint64_t gap_start = skipped ? std::min(skipped->offset, size) : size;
  uint64_t gap_end = skipped ? gap_start + std::min(skipped->size, size - gap_start) : size;
  TRY(copy_bytes(memory, buffer.memory, 0, gap_start));
  return copy_bytes(memory, buffer.memory, gap_end, size - gap_end);
}

bool cobj_buffer_instance::is_protected() const { return is_protected_memory(memory); }

// Starts at 1, which leaves 0 free to mean none. Relaxed order is enough, as the increment is
// atomic and the number orders no other data.
uint64_t cobj_instance_next_serial() {
  static std::atomic<uint64_t> next = 1;
  return next.fetch_add(1, std::memory_order_relaxed);
}

cobj_fence_pair cobj_instance_get_fence_pair(const cobj_instance& instance) {
  return {instance.generation, instance.write_count};
}

// Generation 0 marks an instance whose writes are not counted: before and after are then equal,
// with a count of 0. Otherwise a write count of 5 gives 5 before and 6 after.
void cobj_instance_fence_begin(cobj_instance& instance, cobj_fence_pair* before, cobj_fence_pair* after) {
  bool is_tracked = instance.generation != 0;
  int32_t count = is_tracked ? instance.write_count++ : 0;
  if (before) *before = {instance.generation, count};
  // The addition is done unsigned, so the count after INT32_MAX wraps to INT32_MIN without signed
  // overflow.
  if (after) *after = {instance.generation, static_cast<int32_t>(static_cast<uint32_t>(count) + is_tracked)};
}

void cobj_instance_begin_write(cobj_instance& instance, cobj_fence_pair* before, cobj_fence_pair* after) {
  // Leaves before and after unset for buffers, so the caller must not read them without having
  // initialized them.
  if (instance.kind != InstanceKind::Image) return;
  cobj_instance_fence_begin_checked(static_cast<cobj_surface_instance&>(instance), nullptr, before, after);
}

void cobj_instance_fence_begin_checked(cobj_surface_instance& image, const cobj_write_record* given,
                                       cobj_fence_pair* before, cobj_fence_pair* after) {
  using Kind = cobj_write_record::Kind;
  cobj_instance_fence_begin(image, before, after);
  cobj_write_record record = given ? *given : cobj_write_record();
  // An image stays NeverWritten here whatever is written, until cobj_instance_get_crc_buffer
  // creates its signature buffer. After that, a write that does not update the signatures marks
  // them as out of date.
  if (image.content_state != ContentState::NeverWritten && record.kind != Kind::KeepsState) {
    image.content_state = record.kind == Kind::UpdatesCrc ? ContentState::WrittenWithCrc : ContentState::Written;
  }
  if (image.generation == 0) return;

  cobj_channel_mask defined = record.written & record.defined;
  cobj_channel_mask constant = record.constant & defined;
  std::lock_guard lock(image.mutex);
  // Values are stored for constant channels only. Those of other channels may be old, so they must
  // be read together with constant_channels.
  for (unsigned channel : set_bits(constant & kAllChannels)) image.constant_values[channel] = record.values[channel];
  // Channels that were not written keep their status, and written ones lose it unless the record
  // renews it. If channels 1 and 3 were constant and a write covers 0 and 1 with only 0 constant,
  // then 0 and 3 are constant afterwards.
  image.constant_channels = constant | (image.constant_channels & ~record.written);
  image.defined_channels = defined | (image.defined_channels & ~record.written);
}

// True only if every requested channel is known to be constant and has the given value. An empty
// mask gives true.
bool cobj_instance_has_constant(const cobj_surface_instance& image, cobj_channel_mask channels,
                                const cobj_channel_values& values) {
  std::lock_guard lock(image.mutex);
  if (channels & ~image.constant_channels) return false;
  for (unsigned channel : set_bits(channels)) {
    if (image.constant_values[channel] != values[channel]) return false;
  }
  return true;
}

cobj_channel_mask cobj_instance_get_defined_channels(const cobj_surface_instance& image) {
  std::lock_guard lock(image.mutex);
  return image.defined_channels;
}

// Returns the full count even if the span was too short for it, so the caller can compare the two
// and try again with more room.
size_t cobj_instance_get_import_handles(const cobj_instance& instance, std::span<uint64_t> handles) {
  if (instance.import_count != 0) instance.get_import_handles(handles);
  return instance.import_count;
}

std::optional<uint64_t> cobj_instance_get_buffer_import_handle(const cobj_buffer_instance& buffer) {
  return cmem_gpu_get_region_address(buffer.memory);
}

// The comparison of kinds is what makes the static casts in both copy_to methods valid.
Result cobj_instance_copy(cobj_instance& source, cobj_instance& destination, const cobj_byte_range* skipped) {
  return source.kind == destination.kind ? source.copy_to(destination, skipped) : Result::BadInput;
}

// Allocates on first use. The lock covers both the test and the allocation, so two callers cannot
// create a buffer each.
Result cobj_instance_get_crc_buffer(cobj_surface_instance& image, cobj_part& crc) {
  std::lock_guard lock(image.mutex);
  if (!image.crc.memory) {
    if (image.is_external) return Result::BadInput;
    cobj_strides strides = cobj_crc_buffer_layout(image.extent);
    uint64_t prefix = image.usage.has(SurfaceUsage::CrcPrefix) ? kCrcPrefixSize : 0;
    cmem_gpu_handle memory;
    // Allocates into a local handle; on failure the image still has no buffer, and a later call
    // can try again.
    TRY(cobj_gpu_alloc(*image.heap, memory, prefix + strides.size, kCrcAlignmentLog2, MemChannel::CrcBuffer));
    image.crc = {memory, prefix + strides.size, int32_t(strides.row_stride), int32_t(strides.slice_stride), prefix};
    // From now on it matters whether a write kept the signatures up to date. So far none has.
    image.content_state = ContentState::Written;
  }
  crc = image.crc;
  return Result::Ok;
}

cobj_part cobj_instance_describe_buffer(const cobj_buffer_instance& buffer, int32_t row_stride, int32_t slice_stride,
                                        uint64_t offset) {
  return {buffer.memory, buffer.size, row_stride, slice_stride, offset};
}

Result cobj_instance_describe_plane(const cobj_instance& instance, cobj_part& plane, cobj_pixel_format format,
                                    int32_t row_stride, int32_t slice_stride, uint64_t offset) {
  if (instance.kind == InstanceKind::Buffer) {
    plane = cobj_instance_describe_buffer(static_cast<const cobj_buffer_instance&>(instance), row_stride, slice_stride,
                                          offset);
  } else if (instance.kind == InstanceKind::Image) {
    const cobj_part& first = static_cast<const cobj_surface_instance&>(instance).parts[0];
    // The offset counts from the start of part 0, not from the start of the memory.
    plane = {first.memory, first.size, row_stride, slice_stride, first.offset + offset};
  } else {
    return Result::BadInput;
  }
  const unsigned element = cobj_format_get_plane_bytes(format, 0);
  // Testing element first turns a size of 0 into BadInput instead of a division by zero. By now
  // plane has been filled in, so its contents count only if the result is Ok.
  const bool whole = element && row_stride % element == 0 && slice_stride % element == 0;
  return whole && offset <= plane.size ? Result::Ok : Result::BadInput;
}

uint64_t cobj_address_of_pixel(const cobj_surface_instance& image, unsigned part, cobj_extent position) {
  cobj_extent tile, index, remainder;
  // Also sets tile, which the division below needs.
  uint64_t tile_bytes = cobj_format_get_tile_bytes(image.format, part, tile);
  // The remainder is dropped, so the address is that of the tile which holds the pixel. With 16x16
  // tiles of 1024 bytes, position (20, 40) lies in tile (1, 2): one tile and two row strides from
  // the start.
  cobj_extent_div_block(position, tile, index, remainder);
  const cobj_part& memory = image.parts[part];
  return memory.address() + index.width * tile_bytes + int64_t{memory.row_stride} * index.height +
         int64_t{memory.slice_stride} * index.depth;
}

// Runs before the members are destroyed, so the images still hold their memory while the alias
// goes away.
cobj_instance_array::~cobj_instance_array() { cmem_alias_destroy(alias); }

void ref_release(cobj_instance_array* array) {
  if (array->references.release()) cmem_delete(array);
}

Result cobj_instance_array_create(RefPtr<cobj_instance_array>& created,
                                  std::span<cobj_surface_instance* const> images) {
  // Entries may be null, but one image is needed to supply the heap.
  auto first = std::ranges::find_if(images, std::identity());
  if (first == images.end()) return Result::BadInput;
  cmem_heap& heap = (*first)->context.cobj->heap;
  auto array = RefPtr<cobj_instance_array>::adopt(cmem_new<cobj_instance_array>(heap));
  if (!array) return Result::OutOfMemory;

  cmem_array<cmem_gpu_handle> pieces(heap);
  TRY(cmem_array_init(array->images, heap, images.size()));
  // A null image keeps its slot in both lists, so the indices in the alias match those of the
  // caller. If a step fails, the half-built array is released and created stays as it was.
  for (cobj_surface_instance* image : images) {
    TRY(array->images.push_back(RefPtr(image)));
    TRY(pieces.push_back(image ? image->parts[0].memory : cmem_gpu_handle()));
  }
  TRY(cmem_alias_create(array->alias, pieces));
  created = std::move(array);
  return Result::Ok;
}

cobj_surface_view cobj_view_init(cobj_surface_instance* image) {
  return {RefPtr(image), image ? cobj_region::at({}, image->extent) : cobj_region()};
}

}  // namespace quor
