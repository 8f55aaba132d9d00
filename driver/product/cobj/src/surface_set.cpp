#include "cobj/surface_set.h"

#include <algorithm>

#include "cobj/src/module.h"
#include "cobj/src/set_descriptors.h"

namespace quor {
namespace {

constexpr Flags<MemFlag> kDescriptorMemory = MemFlag::ReadWrite | MemFlag::SameAddress;

uint8_t choose_dimensions(cobj_set_shape shape, cobj_extent extent) {
  if (shape.cube || shape.multisample) return 2;
  return extent.depth > 1 ? 3 : extent.height < 2 ? 1 : 2;
}

void drop_snapshot(cobj_surface_set& set) {
  if (set.current) set.current->is_current = false;
  set.current.reset();
}

template <typename Value>
bool change(cobj_surface_set& set, Value& attribute, const Value& value) {
  auto lock = set.lock();
  if (attribute == value) return false;
  attribute = value;
  drop_snapshot(set);
  return true;
}

Result take_snapshot(const cobj_surface_set& set, cobj_set_instance& snapshot) {
  snapshot.heap = cobj_gpu_heap_for_flags(set.context, set.memory_flags);
  if (!snapshot.heap) return Result::OutOfMemory;
  TRY(cobj_set_build_descriptors(set, *snapshot.heap, snapshot));
  TRY(cmem_array_init(snapshot.members, set.context.cobj->heap, set.views.size()));
  for (const cobj_surface_view& view : set.views) {
    TRY(snapshot.members.push_back(view.instance));
    if (view.instance) snapshot.import_count += view.instance->import_count;
  }
  snapshot.format = set.format;
  snapshot.selection = set.selection;
  return Result::Ok;
}

}  // namespace

cobj_set_instance::~cobj_set_instance() { cobj_gpu_free(context, plane_records, MemChannel::ImageDescriptor); }

size_t cobj_set_instance::get_import_handles(std::span<uint64_t> handles) const {
  size_t count = 0;
  for (const auto& member : members) count += member ? member->get_import_handles(handles.subspan(count)) : 0;
  return count;
}

Result cobj_set_instance::copy_to(cobj_instance&, const cobj_byte_range*) { return Result::BadInput; }

bool cobj_set_instance::is_protected() const {
  return std::ranges::any_of(members, [](const auto& member) { return member && member->is_protected(); });
}

RefPtr<cobj_surface_set> cobj_set_create(cctx_context& context, cobj_set_shape shape, cobj_extent extent,
                                         cobj_pixel_format format, unsigned levels, unsigned layers) {
  auto set = RefPtr<cobj_surface_set>::adopt(cmem_new<cobj_surface_set>(context.cobj->heap, context));
  if (!set) return nullptr;
  if (shape.dimensions == 0) shape.dimensions = choose_dimensions(shape, extent);
  set->memory_flags = kDescriptorMemory;
  set->shape = shape;
  set->extent = extent;
  set->format = format;
  set->levels = levels;
  set->allocated_layers = layers;
  set->views = cmem_array<cobj_surface_view>(context.cobj->heap);
  return failed(set->views.resize(set->index_of(layers, 0))) ? nullptr : set;
}

RefPtr<cobj_set_instance> cobj_set_get_instance(cobj_surface_set& set) {
  auto lock = set.lock();
  if (set.current && set.current->is_current) return instance_cast<cobj_set_instance>(set.current);
  auto snapshot = RefPtr<cobj_set_instance>::adopt(cmem_new<cobj_set_instance>(set.context.cobj->heap, set.context));
  if (!snapshot || failed(take_snapshot(set, *snapshot))) return nullptr;
  set.current = RefPtr<cobj_instance>(snapshot.get());
  return snapshot;
}

void cobj_set_set_subresource_view(cobj_surface_set& set, size_t index, const cobj_surface_view& view) {
  auto lock = set.lock();
  set.views[index] = view;
  drop_snapshot(set);
}

void cobj_set_set_subresource_instance(cobj_surface_set& set, size_t index, cobj_surface_instance* image) {
  cobj_set_set_subresource_view(set, index, cobj_view_init(image));
}

cobj_surface_view cobj_set_get_subresource(const cobj_surface_set& set, size_t index) {
  auto lock = set.lock();
  return set.views[index];
}

bool cobj_set_attach_surface(cobj_surface_set& set, size_t index, const cobj_surface* surface) {
  RefPtr<cobj_surface_instance> image = surface ? cobj_surface_get_image(*surface) : nullptr;
  if (cobj_set_get_subresource(set, index).instance == image) return false;
  cobj_set_set_subresource_instance(set, index, image.get());
  return true;
}

bool cobj_set_set_format(cobj_surface_set& set, cobj_pixel_format format) { return change(set, set.format, format); }
bool cobj_set_set_channel_map(cobj_surface_set& set, const gpu::ChannelSelection& selection) {
  return change(set, set.selection, selection);
}
bool cobj_set_set_extent(cobj_surface_set& set, cobj_extent extent) { return change(set, set.extent, extent); }
bool cobj_set_set_layer_count(cobj_surface_set& set, uint32_t layer_count) {
  return change(set, set.layer_count, layer_count);
}

bool cobj_set_set_lod_range(cobj_surface_set& set, uint16_t min_lod, uint16_t max_lod) {
  bool changed = change(set, set.min_lod, min_lod);
  return change(set, set.max_lod, max_lod) || changed;
}

bool cobj_set_set_crop(cobj_surface_set& set, CropMode mode, const cobj_region& rectangle) {
  bool changed = change(set, set.crop_mode, mode);
  return (mode != CropMode::None && change(set, set.crop, rectangle)) || changed;
}

CropMode cobj_set_get_crop(const cobj_surface_set& set, cobj_region* rectangle) {
  auto lock = set.lock();
  if (rectangle) *rectangle = set.crop;
  return set.crop_mode;
}

}  // namespace quor
