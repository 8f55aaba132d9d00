// Surface sets: the object behind a texture. A set names one view for each layer, level and face, and its instance is
// a snapshot of them with the GPU's texture descriptor. Any change to the set drops the snapshot.
#pragma once

#include "cobj/surface.h"
#include "gpu/descriptors/texture.h"

namespace quor {

struct cobj_set_shape {
  uint8_t dimensions = 0;  // 1 to 3. With 0, creation chooses from the extent.
  bool cube = false;
  bool multisample = false;  // The extent's depth is then the sample count.
  bool buffer = false;
};

inline constexpr unsigned kCubeFaceCount = 6;

enum class CropMode : uint32_t { None = 0, SubRectangle = 1, DescriptorOnly = 2 };

// Immutable once built.
struct cobj_set_instance final : cobj_instance {
  explicit cobj_set_instance(cctx_context& context) : cobj_instance(context, InstanceKind::Set) {}
  ~cobj_set_instance() override;

  size_t get_import_handles(std::span<uint64_t> handles) const override;
  Result copy_to(cobj_instance& destination, const cobj_byte_range* skipped) override;
  bool is_protected() const override;

  gpu::TextureDescriptor descriptor;
  cmem_gpu_handle plane_records;
  uint64_t plane_records_size = 0;
  cobj_pixel_format format;
  gpu::ChannelSelection selection = gpu::kIdentitySelection;
  cmem_array<RefPtr<cobj_surface_instance>> members;  // Null where a view is missing.
};

struct cobj_surface_set final : cobj_surface {
  using cobj_surface::cobj_surface;

  unsigned face_count() const { return shape.cube ? kCubeFaceCount : 1; }
  size_t index_of(unsigned layer, unsigned level, unsigned face = 0) const {
    return (size_t{layer} * levels + level) * face_count() + face;
  }

  cobj_set_shape shape;
  cobj_pixel_format format;
  gpu::ChannelSelection selection = gpu::kIdentitySelection;
  cobj_extent extent;
  CropMode crop_mode = CropMode::None;
  cobj_region crop;
  uint32_t allocated_layers = 0;
  uint32_t layer_count = 1;  // How many the descriptor shows.
  uint16_t min_lod = 0;      // Its whole part is the base level.
  uint16_t max_lod = 0;
  uint8_t levels = 0;
  cmem_array<cobj_surface_view> views;
};

// Null when memory ran out.
RefPtr<cobj_surface_set> cobj_set_create(cctx_context& context, cobj_set_shape shape, cobj_extent extent,
                                         cobj_pixel_format format, unsigned levels, unsigned layers);
// The snapshot, built when there is none; null when memory ran out.
RefPtr<cobj_set_instance> cobj_set_get_instance(cobj_surface_set& set);

// `image` and `surface` may be null.
void cobj_set_set_subresource_instance(cobj_surface_set& set, size_t index, cobj_surface_instance* image);
void cobj_set_set_subresource_view(cobj_surface_set& set, size_t index, const cobj_surface_view& view);
cobj_surface_view cobj_set_get_subresource(const cobj_surface_set& set, size_t index);

// Each of these says whether it changed anything.
bool cobj_set_attach_surface(cobj_surface_set& set, size_t index, const cobj_surface* surface);
bool cobj_set_set_format(cobj_surface_set& set, cobj_pixel_format format);
bool cobj_set_set_channel_map(cobj_surface_set& set, const gpu::ChannelSelection& selection);
bool cobj_set_set_extent(cobj_surface_set& set, cobj_extent extent);
bool cobj_set_set_lod_range(cobj_surface_set& set, uint16_t min_lod, uint16_t max_lod);
bool cobj_set_set_layer_count(cobj_surface_set& set, uint32_t layer_count);
bool cobj_set_set_crop(cobj_surface_set& set, CropMode mode, const cobj_region& rectangle);
CropMode cobj_set_get_crop(const cobj_surface_set& set, cobj_region* rectangle);

enum class SetFault : uint32_t {
  MissingView = 1,
  WrongSize = 2,
  WrongOrigin = 4,
  WrongLayout = 8,
  WrongFormat = 16,
  Misplaced = 32,  // Outside its image, or at an address that the GPU cannot sample from.
  TooFewLevels = 64,
  NotSrgb = 128,
  CropOutside = 0x100,
  CropWithLayers = 0x400,
};
QUOR_FLAG_ENUM(SetFault);

// Why the set cannot be sampled; empty when it is complete.
Flags<SetFault> cobj_set_check(const cobj_surface_set& set);

}  // namespace quor
