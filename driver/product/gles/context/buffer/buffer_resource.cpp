// Buffers as the resources of draws and dispatches.
#include "gles/context/buffer/buffer.h"
#include "gles/context/draw_record.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

// Shaders on several cores can only write memory that is coherent between them.
Result gles_buffer_make_gpu_writable(gles_buffer_record& buffer) {
  // Writes still under way must reach the old storage before it is copied below, or the copy would
  // lack them.
  TRY(gles_deps_wait_writers(buffer.owner, buffer.deps));
  RefPtr<cobj_surface> storage =
      gles_buffer_create_storage(buffer.owner, buffer.size, MemFlag::ReadWrite | MemFlag::CoherentLocal);
  if (!storage) return Result::Failure;
  TRY(cobj_instance_copy(*buffer.instance, *cobj_surface_get_instance(*storage)));
  // The shared state changes only after the copy has succeeded, so a failed allocation or copy
  // leaves the buffer on its old storage.
  buffer.shared().storage = storage;
  buffer.shared().traits.shader_writable = true;
  return Result::Ok;
}

// The object's mutex is held from the refresh to the end, so the decision to move the storage
// rests on a record that has just caught up. A buffer without storage succeeds with nothing to do.
Result prepare_shader_write(gles_buffer_record& buffer) {
  std::scoped_lock lock(buffer.object->mutex);
  gles_buffer_record_refresh(buffer);
  if (!buffer.instance) return Result::Ok;
  if (!buffer.shader_writable) TRY(gles_buffer_make_gpu_writable(buffer));
  // The whole buffer counts as changed, since what the shader will write is not known here.
  gles_buffer_publish_change(buffer, {0, buffer.size});
  cobj_instance_fence_begin(*buffer.instance, nullptr, nullptr);
  return Result::Ok;
}

// Gives back the reference that gles_buffer_create_texel_surface took on the storage.
void gles_texel_surface_release(std::span<cobj_part>, cobj_part*, void* storage) {
  ref_release(static_cast<cobj_buffer_instance*>(storage));
}

}  // namespace

// An exclusive mapping raises GL_INVALID_OPERATION. Any other mapping lets the use go on, but
// costs the buffer its cached index results.
bool gles_buffer_check_usable(gles_buffer_record& buffer) {
  gles_buffer_sync(buffer);
  if (!buffer.mapped) [[likely]]
    return true;
  if (buffer.is_mapped_exclusively()) return gles_refuse(buffer.owner, GL_INVALID_OPERATION, Message::BufferMapped);
  // The application may have written anything through its persistent mapping.
  gles_index_cache_invalidate_all(buffer.index_cache);
  return true;
}

// A buffer without storage adds nothing to the draw and still counts as success.
bool gles_resource_add_buffer(gles_draw_record& draw, gles_buffer_record& buffer, JobSlot access) {
  if (!gles_buffer_check_usable(buffer)) return false;
  if (buffer.instance) gles_resource_list_add(draw, {buffer.instance.get(), &buffer.deps, access}, false);
  return true;
}

bool gles_buffer_prepare_shader_write(gles_buffer_record& buffer) {
  return gles_buffer_check_usable(buffer) && gles_check(buffer.owner, prepare_shader_write(buffer));
}

bool gles_buffer_add_binding(gles_draw_record& draw, gles_buffer_record& buffer, JobSlot access) {
  // The draw may already read the storage that the buffer is about to leave.
  if (!buffer.shader_writable && buffer.instance) draw.kept.emplace_back(buffer.instance);
  if (!gles_buffer_prepare_shader_write(buffer)) return false;
  // The instance is read after the preparation, which may have replaced it.
  if (buffer.instance) gles_resource_list_add(draw, {buffer.instance.get(), &buffer.deps, access}, true);
  return true;
}

// Null stands for a failure as well as for a buffer without storage. The pointer is borrowed: no
// reference comes with it.
cobj_buffer_instance* gles_buffer_storage_for_read(gles_buffer_record& buffer) {
  gles_context& ctx = buffer.owner;
  if (!gles_buffer_check_usable(buffer) || !gles_check(ctx, gles_deps_wait_writers(ctx, buffer.deps))) return nullptr;
  return buffer.instance.get();
}

bool gles_buffer_map_for_reading(gles_buffer_record& buffer, cobj_byte_range range, cobj_mapping& mapping) {
  cobj_buffer_instance* storage = gles_buffer_storage_for_read(buffer);
  if (!storage || !gles_check(buffer.owner, cobj_mapping_map(mapping, storage->memory, range.offset, range.size)))
    return false;
  // Without this the CPU could read stale cache lines in place of what the GPU wrote.
  cmem_mapping_sync_to_cpu(mapping);
  return true;
}

RefPtr<cobj_surface> gles_buffer_create_texel_surface(gles_buffer_record& buffer, cobj_pixel_format format,
                                                      uint32_t texels, uint64_t offset) {
  cobj_buffer_instance& storage = *buffer.instance;
  // The surface is a single row, so the row size also serves as the size of the part: 256 texels
  // of 4 bytes make 1024. The buffer must already have storage here.
  int32_t row_size = texels * cobj_format_get_plane_bytes(format, 0);
  cobj_part part = cobj_instance_describe_buffer(storage, row_size, row_size, offset);
  RefPtr<cobj_surface> surface =
      cobj_surface_create_external(storage.context, {texels, 1, 1}, format, SurfaceUsage::Texture, true, {&part, 1},
                                   nullptr, gles_texel_surface_release, &storage);
  // The surface holds its own reference, so its texels outlast a move of the buffer to other
  // storage.
  if (surface) ref_retain(&storage);
  return surface;
}

}  // namespace quor
