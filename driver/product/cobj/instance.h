// Instances: the storage behind a surface. Whoever holds one keeps it alive after the surface has moved on to another.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <span>

#include "cmem/array.h"
#include "cmem/gpu_heap.h"
#include "cobj/layout.h"
#include "cutils/ref_ptr.h"

namespace quor {

// Names a version of an instance's contents. All zero for an instance that is not tracked.
struct cobj_fence_pair {
  int32_t generation = 0;
  int32_t write_count = 0;

  bool operator==(const cobj_fence_pair&) const = default;
};

struct cobj_byte_range {
  uint64_t offset;
  uint64_t size;
};

enum class InstanceKind : uint8_t { Image, Buffer, Set };

// A number that no other instance of the process has had, from 1 up. Thread-safe.
uint64_t cobj_instance_next_serial();

struct cobj_instance {
  cobj_instance(cctx_context& context, InstanceKind kind) : context(context), kind(kind) {}
  virtual ~cobj_instance() = default;

  // Fills `handles` with the addresses of the imported memory, as far as it has room, and says how many it wrote.
  virtual size_t get_import_handles(std::span<uint64_t> handles) const = 0;
  // `destination` is of the same kind.
  virtual Result copy_to(cobj_instance& destination, const cobj_byte_range* skipped) = 0;
  virtual bool is_protected() const = 0;

  RefCount references;
  cctx_context& context;
  const InstanceKind kind;
  cmem_gpu_heap* heap = nullptr;  // Null for memory that the caller gave.
  int32_t generation = 0;         // 0: writes are not tracked.
  // Tells apart instances whose fence pairs are equal: each surface counts its generations from the same start, and an
  // address may be taken again once its instance has gone.
  const uint64_t serial = cobj_instance_next_serial();
  std::atomic<int32_t> write_count = 0;
  size_t import_count = 0;
  std::atomic<bool> is_current = true;  // Cleared when its surface replaces it.
};

inline void ref_retain(cobj_instance* instance) { instance->references.retain(); }
void ref_release(cobj_instance* instance);

// One memory part of an image, or its CRC buffer.
struct cobj_part {
  cmem_gpu_handle memory;  // The parts of an image that the driver allocated share one handle.
  uint64_t size = 0;
  int32_t row_stride = 0;
  int32_t slice_stride = 0;
  uint64_t offset = 0;

  // Of the first tile.
  uint64_t address() const { return memory.address + offset; }
};

enum class ContentState : uint32_t { Written = 0, WrittenWithCrc = 1, NeverWritten = 2 };

// A set of the channels red, green, blue and alpha, from bit 0.
using cobj_channel_mask = uint8_t;
inline constexpr cobj_channel_mask kAllChannels = 0xF;
using cobj_channel_values = std::array<int32_t, 4>;

// What a write does to the contents of an image.
struct cobj_write_record {
  enum class Kind : uint32_t { KeepsState = 0, UpdatesCrc = 1, IgnoresCrc = 2 };

  Kind kind = Kind::IgnoresCrc;
  cobj_channel_mask written = kAllChannels;
  cobj_channel_mask defined = kAllChannels;
  cobj_channel_mask constant = 0;  // The channels that hold their entry of `values` all over.
  cobj_channel_values values = {};
};

// Gives the caller's memory back when an external instance goes. `crc` may be null.
using cobj_image_release = void (*)(std::span<cobj_part> parts, cobj_part* crc, void* data);
using cobj_buffer_release = void (*)(cmem_gpu_handle& memory, void* data);

// An image.
struct cobj_surface_instance final : cobj_instance {
  explicit cobj_surface_instance(cctx_context& context) : cobj_instance(context, InstanceKind::Image) {}
  ~cobj_surface_instance() override;

  size_t get_import_handles(std::span<uint64_t> handles) const override;
  Result copy_to(cobj_instance& destination, const cobj_byte_range* skipped) override;
  bool is_protected() const override;

  unsigned part_count() const { return cobj_format_get_plane_count(format); }

  cobj_pixel_format format;
  cobj_extent extent;
  Flags<SurfaceUsage> usage;
  std::array<cobj_part, kMaxImageParts> parts;
  uint8_t base_alignment_log2 = 0;
  bool is_external = false;
  cobj_image_release release = nullptr;
  void* release_data = nullptr;
  std::atomic<ContentState> content_state = ContentState::NeverWritten;

  mutable std::mutex mutex;  // Guards what follows.
  cobj_part crc;
  cobj_channel_values constant_values = {};
  cobj_channel_mask constant_channels = 0;
  cobj_channel_mask defined_channels = 0;
};

struct cobj_buffer_instance final : cobj_instance {
  explicit cobj_buffer_instance(cctx_context& context) : cobj_instance(context, InstanceKind::Buffer) {}
  ~cobj_buffer_instance() override;

  size_t get_import_handles(std::span<uint64_t> handles) const override;
  Result copy_to(cobj_instance& destination, const cobj_byte_range* skipped) override;
  bool is_protected() const override;

  cmem_gpu_handle memory;
  uint64_t size = 0;
  bool is_external = false;
  cobj_buffer_release release = nullptr;
  void* release_data = nullptr;
};

// The same reference, as the kind that the instance is known to be.
template <typename Derived>
RefPtr<Derived> instance_cast(RefPtr<cobj_instance> instance) {
  return RefPtr<Derived>::adopt(static_cast<Derived*>(instance.leak()));
}

// ---- Versions of the contents

cobj_fence_pair cobj_instance_get_fence_pair(const cobj_instance& instance);
// Counts a write. `before` and `after` may be null, here and below.
void cobj_instance_fence_begin(cobj_instance& instance, cobj_fence_pair* before, cobj_fence_pair* after);
inline bool cobj_instance_same_storage(cobj_fence_pair a, cobj_fence_pair b) { return a.generation != 0 && a == b; }
// For an image, counts a write of unknown contents. Other kinds ignore it.
void cobj_instance_begin_write(cobj_instance& instance, cobj_fence_pair* before, cobj_fence_pair* after);
// Counts a write, and notes what it leaves in the image; without a record, unknown contents.
void cobj_instance_fence_begin_checked(cobj_surface_instance& image, const cobj_write_record* record,
                                       cobj_fence_pair* before, cobj_fence_pair* after);
// Whether every channel of the mask is known to hold its value all over.
bool cobj_instance_has_constant(const cobj_surface_instance& image, cobj_channel_mask channels,
                                const cobj_channel_values& values);
cobj_channel_mask cobj_instance_get_defined_channels(const cobj_surface_instance& image);

// ---- Memory

// The number of imported parts. `handles` receives as many of their addresses as it has room for.
size_t cobj_instance_get_import_handles(const cobj_instance& instance, std::span<uint64_t> handles);
std::optional<uint64_t> cobj_instance_get_buffer_import_handle(const cobj_buffer_instance& buffer);
inline bool cobj_instance_is_protected(const cobj_instance& instance) { return instance.is_protected(); }
// On the CPU. A buffer leaves out `skipped`, which the caller is about to overwrite. BadInput for unlike instances.
Result cobj_instance_copy(cobj_instance& source, cobj_instance& destination, const cobj_byte_range* skipped = nullptr);
// Allocates the buffer on first use. BadInput for an external image that came without one.
Result cobj_instance_get_crc_buffer(cobj_surface_instance& image, cobj_part& crc);
// The buffer as a memory part of an image.
cobj_part cobj_instance_describe_buffer(const cobj_buffer_instance& buffer, int32_t row_stride, int32_t slice_stride,
                                        uint64_t offset);
// A plane of `format` that lies in the instance's memory from `offset` on, at the strides given: in a buffer, or in the
// first part of an image. BadInput when the offset lies past the memory's end, or a stride is no whole number of the
// format's elements.
Result cobj_instance_describe_plane(const cobj_instance& instance, cobj_part& plane, cobj_pixel_format format,
                                    int32_t row_stride, int32_t slice_stride, uint64_t offset);

// Several images that the GPU sees side by side, `alias.stride` bytes apart.
struct cobj_instance_array {
  ~cobj_instance_array();

  RefCount references;
  cmem_alias alias;
  cmem_array<RefPtr<cobj_surface_instance>> images;
};
inline void ref_retain(cobj_instance_array* array) { array->references.retain(); }
void ref_release(cobj_instance_array* array);

// Some images may be null, but not all.
Result cobj_instance_array_create(RefPtr<cobj_instance_array>& array, std::span<cobj_surface_instance* const> images);
inline RefPtr<cobj_surface_instance> cobj_instance_array_get(const cobj_instance_array& array, size_t index) {
  return array.images[index];
}

// A region of an image.
struct cobj_surface_view {
  RefPtr<cobj_surface_instance> instance;
  cobj_region region;
};

// The whole image; without one, a single pixel.
cobj_surface_view cobj_view_init(cobj_surface_instance* image);

}  // namespace quor
