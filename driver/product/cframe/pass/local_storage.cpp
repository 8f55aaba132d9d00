// Pixel local storage lives in the tile buffer alone, and a pass starts with it undefined. So that it outlasts a pass
// that ends before the application is done with it (a flush, a pass grown too large), the pass writes it out after its
// draws through a colour target of its own, and the next pass loads it back before its draws.
#include "cframe/pass/frame_record.h"
#include "gpu/descriptors/shader_words.h"

namespace quor {
namespace {

// Four 32-bit words hold a pixel's storage, byte for byte.
constexpr cobj_pixel_format kSavedFormat =
    cobj_pixel_format::make(gpu::FormatIndex::Rgba32Uint, gpu::ChannelOrder::Rgba, gpu::LayoutKind::Tiled);
static_assert(gpu::LocalStorageMask::kBytesPerPixel == 4 * sizeof(uint32_t));

bool has_saved_storage(const cframe_frame& frame) {
  return std::ranges::any_of(frame.layer_records,
                             [](const cframe_layer_record& layer) { return layer.saved_local_storage != nullptr; });
}

std::optional<unsigned> free_color_target(const cframe_fb_snapshot& snapshot) {
  for (unsigned index = 0; index < kColorTargetCount; ++index) {
    if (!snapshot.targets[index].format.format) return index;
  }
  return std::nullopt;
}

RefPtr<cobj_surface_instance> new_storage_image(cframe_frame& frame) {
  cobj_extent extent{frame.targets.size.width, frame.targets.size.height, 1};
  RefPtr<cobj_surface> surface = cobj_surface_create(frame.context, MemFlag::ReadWrite, extent, kSavedFormat,
                                                     SurfaceUsage::Texture | SurfaceUsage::RenderTarget);
  return surface ? cobj_surface_get_image(*surface) : nullptr;
}

}  // namespace

bool cframe_frame_saves_local_storage(const cframe_frame& frame, bool contents_kept) {
  const cframe_pass& pass = frame.pass;
  return contents_kept && !pass.drops_local_storage && (pass.writes_local_storage || has_saved_storage(frame));
}

Result cframe_frame_plan_local_storage(cframe_frame& frame, unsigned layer, bool contents_kept,
                                       cframe_fb_snapshot& snapshot, RefPtr<cobj_surface_instance>& saved) {
  if (layer >= frame.layer_records.size()) return Result::Ok;
  // The layer holds what it loads until the pass is submitted: a pass without draws of its own keeps what it loaded.
  bool saves = cframe_frame_saves_local_storage(frame, contents_kept);
  const RefPtr<cobj_surface_instance>& loaded = frame.layer_records[layer].saved_local_storage;
  if (loaded) {
    snapshot.local_storage_load = loaded.get();
    snapshot.local_storage_size = gpu::LocalStorageMask::kBytesPerPixel;
    TRY(cframe_frame_add_resource(frame, loaded));
  }
  if (!saves) return Result::Ok;
  // Storage that cannot be kept is an error, never lost in silence. Enabling it refuses framebuffers of several samples
  // or colour attachments, and they stay as they are while it is enabled, so an application cannot get here.
  std::optional<unsigned> target = free_color_target(snapshot);
  if (!target || frame.targets.pattern != gpu::SamplePattern::Single) return Result::BadInput;
  snapshot.local_storage_size = gpu::LocalStorageMask::kBytesPerPixel;

  saved = new_storage_image(frame);
  if (!saved) return Result::OutOfMemory;
  TRY(cframe_frame_add_resource(frame, saved));
  cframe_snapshot_target& store = snapshot.targets[*target];
  cframe_target_format_set(kSavedFormat, store.format);
  store.store = {saved.get(), 0, false};
  // Tiles that no draw of this pass met still hold what the last pass left.
  store.stores_clean_tiles = true;
  snapshot.local_storage_target = *target;
  snapshot.area = frame.targets.whole();
  return Result::Ok;
}

void cframe_frame_forget_local_storage(cframe_frame& frame) {
  frame.pass.drops_local_storage = true;
  // Draws that are already recorded may still read what the last pass wrote out.
  if (frame.pass.has_jobs) return;
  for (cframe_layer_record& layer : frame.layer_records) layer.saved_local_storage.reset();
}

}  // namespace quor
