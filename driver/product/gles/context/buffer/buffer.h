// Buffer objects, a context's records of them, and its binding points.
#pragma once

#include "cframe/frame.h"
#include "cobj/cpu_access.h"
#include "cpom/draw_state.h"
#include "gles/context/buffer/index_cache.h"
#include "gles/context/context.h"

namespace quor {

struct gles_draw_record;

// What a record copies from its object.
struct gles_buffer_traits {
  uint64_t size = 0;
  GLenum usage = GL_STATIC_DRAW;
  GLbitfield storage_flags = 0;
  bool immutable = false;
  bool shader_writable = false;  // Its memory is coherent between the GPU's cores.
  bool mapped = false;

  // While it is, neither the GPU nor GL's own commands may use the buffer.
  bool is_mapped_exclusively() const { return mapped && !(storage_flags & GL_MAP_PERSISTENT_BIT_EXT); }
};

struct gles_buffer_mapping {
  RefPtr<cobj_buffer_instance> instance;
  cobj_mapping memory;
  GLbitfield access = 0;
  cobj_byte_range range = {0, 0};
};

struct gles_buffer_object final : gles_object {
  using gles_object::gles_object;

  gles_buffer_traits traits;
  RefPtr<cobj_surface> storage;  // Null while the size is 0.
  gles_buffer_mapping mapping;
  cobj_byte_range changed = {0, 0};  // By the step to the current version.
};

// `version_seen` changes whenever the contents may have, and so does `instance` whenever the storage has moved.
struct gles_buffer_record final : gles_context_object, gles_buffer_traits {
  gles_buffer_record(gles_context& ctx, gles_buffer_object& object);

  gles_buffer_object& shared() const { return static_cast<gles_buffer_object&>(*object); }
  // 0 without storage.
  uint64_t address() const { return instance ? instance->memory.address : 0; }

  RefPtr<cobj_buffer_instance> instance;
  cdeps_tracker deps;
  gles_index_cache index_cache;
  // The context's uniform binding points that hold the record, whose addresses follow its instance.
  uint8_t uniform_binding_count = 0;
};

// The entry of a region of the buffer's indices: the slot for its result, empty when the region is new, which the
// caller then fills. It is valid until the next call on the buffer's cache. Entries go when the bytes that they cover
// change.
std::unique_ptr<gles_index_result>& gles_index_cache_lookup(gles_buffer_record& buffer, const gles_index_key& key);
// Removes the region's entry, as when its indices cannot be read.
void gles_index_cache_release_entry(gles_buffer_record& buffer, const gles_index_key& key);

struct gles_indexed_buffer_binding {
  RefPtr<gles_buffer_record> buffer;
  uint64_t offset = 0;
  uint64_t size = 0;  // 0 for the whole buffer.

  // The bytes of the range that lie within the buffer as it is now.
  uint64_t usable_size() const {
    uint64_t rest = buffer && offset < buffer->size ? buffer->size - offset : 0;
    return size == 0 ? rest : std::min(size, rest);
  }
  // What a shader of a draw reaches through the binding; nothing when no byte of it is usable.
  gles_buffer_range range() const {
    uint64_t usable = usable_size();
    return usable ? gles_buffer_range{buffer->address() + offset, usable} : gles_buffer_range();
  }
};

// The element array belongs to the vertex array object, and indexed capture buffers to the transform feedback object.
struct gles_buffer_state {
  gles_ns_cache cache;
  RefPtr<gles_buffer_record> array, pixel_pack, pixel_unpack, copy_read, copy_write, transform_feedback, draw_indirect,
      dispatch_indirect, uniform, atomic_counter, shader_storage, texture;
  std::array<gles_indexed_buffer_binding, gles_limits::kUniformBufferBindings> uniform_bindings;
  std::array<gles_indexed_buffer_binding, gles_limits::kAtomicBufferBindings> atomic_bindings;
  std::array<gles_indexed_buffer_binding, gles_limits::kStorageBufferBindings> storage_bindings;
};

enum class BufferLookup : uint8_t {
  Existing,         // Null, without an error, for a name that has no object.
  Create,           // Any name but 0 gets one.
  CreateGenerated,  // A name that was not generated raises GL_INVALID_OPERATION.
};
// The record, up to date. Null after an error. Take a reference to keep it.
gles_buffer_record* gles_buffer_lookup(gles_context& ctx, GLuint name, BufferLookup how);
// This context's record of a shared buffer, up to date. Null after raising GL_OUT_OF_MEMORY.
RefPtr<gles_buffer_record> gles_buffer_context_record(gles_context& ctx, gles_buffer_object& object);

// With the object's mutex held.
void gles_buffer_record_refresh(gles_buffer_record& buffer);
// Before any use of a bound buffer, which another context may have changed.
inline void gles_buffer_sync(gles_buffer_record& buffer) {
  if (!buffer.is_stale()) [[likely]]
    return;
  std::scoped_lock lock(buffer.object->mutex);
  gles_buffer_record_refresh(buffer);
}

// The generic binding point; null for what is no target.
RefPtr<gles_buffer_record>* gles_buffer_slot(gles_context& ctx, GLenum target);
// Up to date. Null after raising an error.
gles_buffer_record* gles_get_bound_buffer(gles_context& ctx, GLenum target);
// The indexed binding point; null for what is no such target or index.
gles_indexed_buffer_binding* gles_get_indexed_buffer_binding(gles_context& ctx, GLenum target, GLuint index);
// The offset and the stored size (0 for the whole buffer) of an indexed binding; 0 where there is no such binding.
uint64_t gles_get_indexed_buffer_start(gles_context& ctx, GLenum target, GLuint index);
uint64_t gles_get_indexed_buffer_size(gles_context& ctx, GLenum target, GLuint index);

// Stores a uniform binding point and publishes its range to the context's draws, which read it from then on.
void gles_set_uniform_buffer_binding(gles_context& ctx, GLuint index, gles_indexed_buffer_binding binding);
// Publishes again every uniform binding point that holds the record, whose instance or size has changed.
void gles_republish_uniform_bindings(gles_buffer_record& buffer);

// Nothing happens to a buffer that is not mapped.
void gles_buffer_end_mapping(gles_buffer_record& buffer);

// ---- As a GPU resource. All sync the record first, and give false after raising an error, as for a mapped buffer.

// Before the contents are looked at: what was known of them is forgotten where the application may have written them
// through a persistent mapping.
bool gles_buffer_check_usable(gles_buffer_record& buffer);
// The draw reads the buffer. One without storage adds nothing.
bool gles_resource_add_buffer(gles_draw_record& draw, gles_buffer_record& buffer, JobSlot access);
// The draw's shaders write it. This may move the storage, so take its address afterwards.
bool gles_buffer_add_binding(gles_draw_record& draw, gles_buffer_record& buffer, JobSlot access);
// Only the move, and forgetting what was known of the contents.
bool gles_buffer_prepare_shader_write(gles_buffer_record& buffer);
// The storage, once its writers have finished; this may flush the current frame. Null after raising an error, and for a
// buffer without storage.
cobj_buffer_instance* gles_buffer_storage_for_read(gles_buffer_record& buffer);
// The same, and maps a range that lies within the storage.
bool gles_buffer_map_for_reading(gles_buffer_record& buffer, cobj_byte_range range, cobj_mapping& mapping);
// A row of `texels` texels of `format` from `offset` of the record's current storage, which the surface keeps alive,
// for a buffer texture. Null when memory ran out.
RefPtr<cobj_surface> gles_buffer_create_texel_surface(gles_buffer_record& buffer, cobj_pixel_format format,
                                                      uint32_t texels, uint64_t offset);
// A read-back into a pack buffer begins: `lock` takes the object's mutex and holds it until the read-back has been
// queued, the record catches up with the object, and `range` becomes writable with what surrounds the pixels kept.
// When the buffer that the record catches up with is mapped, or no longer holds `range`, GL_INVALID_OPERATION is
// raised with the lock let go, and the result is BadInput.
Result gles_pack_buffer_begin_write(gles_buffer_record& buffer, cobj_byte_range range,
                                    std::unique_lock<cutils_mutex>& lock);

// ---- For the commands that write a buffer, with its object's mutex held

// An instance into which `range` may be written as soon as the record's dependencies allow, which for storage that can
// be replaced is after its earlier writers. Without `keep_range`, what the range holds now may be lost. The change is
// published, and the record refreshed.
Result gles_buffer_prepare_cpu_write(gles_buffer_record& buffer, cobj_byte_range range, bool keep_range);
void gles_buffer_publish_change(gles_buffer_record& buffer, cobj_byte_range range);
// A buffer object without storage, for a name that it is not yet bound to. Null when memory ran out.
gles_buffer_object* gles_buffer_object_create(gles_context& ctx, GLuint name);
// Null when memory ran out.
RefPtr<cobj_surface> gles_buffer_create_storage(gles_context& ctx, uint64_t size, Flags<MemFlag> flags);

}  // namespace quor
