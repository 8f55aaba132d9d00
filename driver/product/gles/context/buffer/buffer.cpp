// The names, records and binding points of buffers, and their parameters.
#include "gles/context/buffer/buffer.h"

#include "gles/context/draw_services.h"
#include "gles/context/modules.h"
#include "gles/context/state/values.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

// The slot is a pointer to a member and not an address, so one constant table serves the buffer
// state of every context.
struct TargetRow {
  GLenum target;
  RefPtr<gles_buffer_record> gles_buffer_state::*slot;
};

// GL_ELEMENT_ARRAY_BUFFER has no row, because its binding belongs to the current vertex array;
// gles_buffer_slot handles it apart. A target added here is also covered by the unbinding on
// deletion, which walks the same table.
constexpr TargetRow kTargets[] = {
    {GL_ARRAY_BUFFER, &gles_buffer_state::array},
    {GL_UNIFORM_BUFFER, &gles_buffer_state::uniform},
    {GL_PIXEL_PACK_BUFFER, &gles_buffer_state::pixel_pack},
    {GL_PIXEL_UNPACK_BUFFER, &gles_buffer_state::pixel_unpack},
    {GL_COPY_READ_BUFFER, &gles_buffer_state::copy_read},
    {GL_COPY_WRITE_BUFFER, &gles_buffer_state::copy_write},
    {GL_TRANSFORM_FEEDBACK_BUFFER, &gles_buffer_state::transform_feedback},
    {GL_DRAW_INDIRECT_BUFFER, &gles_buffer_state::draw_indirect},
    {GL_DISPATCH_INDIRECT_BUFFER, &gles_buffer_state::dispatch_indirect},
    {GL_ATOMIC_COUNTER_BUFFER, &gles_buffer_state::atomic_counter},
    {GL_SHADER_STORAGE_BUFFER, &gles_buffer_state::shader_storage},
    {GL_TEXTURE_BUFFER, &gles_buffer_state::texture},
};

// The callback by which the name cache makes this context's record for a shared object. The
// downcast holds because the cache is set up on the share group's buffer namespace.
gles_context_object* gles_buffer_record_create(gles_context& ctx, gles_object& object) {
  return cmem_new<gles_buffer_record>(ctx.heap, ctx, static_cast<gles_buffer_object&>(object));
}

// Removes the buffer from the binding points of the record's own context; those of other contexts
// are not touched. Clearing a slot drops a reference, so the caller has to keep the record alive
// until the last call here.
void gles_buffer_unbind_from_context(gles_context_object& record) {
  auto& buffer = static_cast<gles_buffer_record&>(record);
  gles_buffer_state& state = *buffer.owner.buffers;
  for (const TargetRow& row : kTargets) {
    if (state.*row.slot == &buffer) (state.*row.slot).reset();
  }
  // The setter lowers the count with each point it clears, so the loop ends after the last one.
  // For a buffer at points 2 and 5 the count goes from 2 to 0 and the loop stops before index 6;
  // with a count of 0 it never starts.
  for (GLuint index = 0; buffer.uniform_binding_count && index < state.uniform_bindings.size(); ++index) {
    if (state.uniform_bindings[index].buffer == &buffer) gles_set_uniform_buffer_binding(buffer.owner, index, {});
  }
  using Bindings = std::span<gles_indexed_buffer_binding>;
  // Spans give the two arrays one type, so that a single loop can walk both. Assigning an empty
  // binding clears the offset and size along with the reference.
  for (Bindings bindings : {Bindings(state.atomic_bindings), Bindings(state.storage_bindings)}) {
    for (gles_indexed_buffer_binding& binding : bindings) {
      if (binding.buffer == &buffer) binding = {};
    }
  }
  // Vertex arrays and transform feedback keep their buffers outside gles_buffer_state, so each has
  // to let go of the buffer itself.
  gles_vao_unbind_buffer(buffer.owner, buffer);
  gles_xfb_buffer_deleted(buffer.owner, buffer);
}

// False after raising an error.
bool bind(gles_context& ctx, RefPtr<gles_buffer_record>& slot, GLuint name) {
  // Name 0 unbinds, and any other name gets its object on first use, generated or not. If that
  // fails the slot keeps its old buffer.
  gles_buffer_record* buffer = name == 0 ? nullptr : gles_buffer_lookup(ctx, name, BufferLookup::Create);
  if (name != 0 && !buffer) return false;
  slot = RefPtr(buffer);
  return true;
}

// Offset and size arrive as unsigned, so negative values have to be refused by the caller. All
// checks on the arguments come before the first change, which leaves both bindings as they were
// when one of them fails.
void bind_indexed(gles_context& ctx, GLenum target, GLuint index, GLuint name, uint64_t offset, uint64_t size) {
  constexpr unsigned kWordAlignment = sizeof(GLuint);
  bool is_capture = target == GL_TRANSFORM_FEEDBACK_BUFFER;
  bool is_block = target == GL_UNIFORM_BUFFER || target == GL_SHADER_STORAGE_BUFFER;
  if (!is_capture && !is_block && target != GL_ATOMIC_COUNTER_BUFFER)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
  gles_indexed_buffer_binding* binding = gles_get_indexed_buffer_binding(ctx, target, index);
  if (!binding)
    return gles_set_error(ctx, GL_INVALID_VALUE, is_capture ? Message::XfbIndexOutOfRange : Message::BadBindingPoint);
  // Uniform and storage blocks have the stricter alignment; capture and atomic counters need whole
  // words. An offset of 6 fails for the latter, since 6 % 4 is 2.
  if (offset % (is_block ? gles_limits::kBlockOffsetAlignment : kWordAlignment) != 0) {
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadOffsetAlignment);
  }
  if (is_capture && size % kWordAlignment != 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadSizeAlignment);
  if (is_capture && gles_xfb_is_active(ctx))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::XfbBindBufferWhileActive);

  // An indexed bind also sets the target's general binding point, as GL requires.
  RefPtr<gles_buffer_record>& slot = *gles_buffer_slot(ctx, target);
  if (!bind(ctx, slot, name)) return;
  // With name 0 the slot is empty, and the offset and size are dropped too, so the point does not
  // keep a range without a buffer.
  gles_indexed_buffer_binding bound =
      slot ? gles_indexed_buffer_binding{slot, offset, size} : gles_indexed_buffer_binding{};
  // Uniform points must go through the setter, which keeps the buffer's binding count and the draw
  // state in step. A plain assignment would leave the count wrong.
  if (target == GL_UNIFORM_BUFFER) return gles_set_uniform_buffer_binding(ctx, index, std::move(bound));
  *binding = std::move(bound);
}

// Takes the object's mutex because the mapping is part of the shared object, which other contexts
// can change. Size and usage come from this context's copy, which gles_get_bound_buffer has just
// synchronised. An empty result means that the name is unknown to this API version.
std::optional<GLint64> buffer_parameter(const gles_context& ctx, gles_buffer_record& buffer, GLenum pname) {
  std::scoped_lock lock(buffer.object->mutex);
  const gles_buffer_mapping& mapping = buffer.shared().mapping;
  switch (pname) {
    case GL_BUFFER_SIZE: return buffer.size;
    case GL_BUFFER_USAGE: return buffer.usage;
    // A constant, since the OES_mapbuffer extension knows no other access.
    case GL_BUFFER_ACCESS_OES: return GL_WRITE_ONLY_OES;
    case GL_BUFFER_MAPPED: return buffer.mapped;
    default: break;
  }
  // The rest are later versions' own.
  if (ctx.api == ApiKind::Gles1) return std::nullopt;
  switch (pname) {
    case GL_BUFFER_IMMUTABLE_STORAGE_EXT: return buffer.immutable;
    case GL_BUFFER_STORAGE_FLAGS_EXT: return buffer.storage_flags;
    case GL_BUFFER_ACCESS_FLAGS: return mapping.access;
    case GL_BUFFER_MAP_LENGTH: return mapping.range.size;
    case GL_BUFFER_MAP_OFFSET: return mapping.range.offset;
    default: return std::nullopt;
  }
}

void get_parameter(gles_context& ctx, GLenum target, GLenum pname, void* out, gles_value_type type) {
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  // The lookup has already raised the error, for a bad target or for nothing bound, so a second
  // one is not wanted.
  if (!buffer) return;
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  std::optional<GLint64> value = buffer_parameter(ctx, *buffer, pname);
  if (!value) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  gles_convert_values(out, type, &*value, gles_value_type::Int64, 1);
}

}  // namespace

Result gles_buffer_module_init(gles_context& ctx) {
  ctx.buffers = cmem_new<gles_buffer_state>(ctx.heap);
  if (!ctx.buffers) return Result::OutOfMemory;
  // The cache is tied to the namespace of the share group: names and objects are shared, while the
  // records made by the callback belong to this context.
  gles_ns_cache_reset(ctx.buffers->cache, ctx, ctx.share_group->buffers, gles_buffer_record_create);
  return Result::Ok;
}

void gles_buffer_module_term(gles_context& ctx) {
  // The cache is a member of the state, so it has to be shut down before the state is freed.
  gles_ns_cache_term(ctx.buffers->cache);
  cmem_delete(ctx.buffers);
}

gles_buffer_record::gles_buffer_record(gles_context& ctx, gles_buffer_object& object)
    : gles_context_object(ctx, object) {
  gles_deps_init(ctx, deps);
}

// Brings this context's copy up to date with the shared object: index cache, traits, storage
// instance and, if need be, the uniform ranges.
void gles_buffer_record_refresh(gles_buffer_record& buffer) {
  gles_buffer_object& object = buffer.shared();
  // The object remembers only its latest changed range. One version behind, say 4 against 5, that
  // range is all that was missed; at 4 against 7 the earlier ranges are lost, and the whole index
  // cache has to go.
  if (buffer.version_seen + 1 == object.version)
    gles_index_cache_invalidate_range(buffer.index_cache, object.changed);
  else if (buffer.is_stale())
    gles_index_cache_invalidate_all(buffer.index_cache);
  static_cast<gles_buffer_traits&>(buffer) = object.traits;
  buffer.instance = object.storage ? cobj_surface_get_buffer(*object.storage) : nullptr;
  buffer.version_seen = object.version;
  // The storage may be a different one now, so the draw state needs the ranges again.
  if (buffer.uniform_binding_count) gles_republish_uniform_bindings(buffer);
}

// Keeps uniform_binding_count equal to the number of uniform points that hold the buffer, which
// two loops rely on to stop. The old buffer is counted down before the assignment, which may
// release it. Rebinding the same buffer goes from 1 to 0 and back to 1. The index must be in
// range.
void gles_set_uniform_buffer_binding(gles_context& ctx, GLuint index, gles_indexed_buffer_binding binding) {
  gles_indexed_buffer_binding& point = ctx.buffers->uniform_bindings[index];
  if (point.buffer) --point.buffer->uniform_binding_count;
  if (binding.buffer) ++binding.buffer->uniform_binding_count;
  point = std::move(binding);
  gles_draw_state_set_uniform_buffer(*ctx.draw_state, index, point.range());
}

void gles_republish_uniform_bindings(gles_buffer_record& buffer) {
  gles_context& ctx = buffer.owner;
  std::span points = ctx.buffers->uniform_bindings;
  // There is no bound on the index: the loop ends when as many points were found as the count
  // promises. A count that is too high would run it past the array.
  for (unsigned index = 0, left = buffer.uniform_binding_count; left; ++index) {
    if (points[index].buffer != &buffer) continue;
    gles_draw_state_set_uniform_buffer(*ctx.draw_state, index, points[index].range());
    --left;
  }
}

// The range must be stored before the refresh reads it. A record that was up to date is then
// exactly one version behind, and loses only the index cache entries for that range.
void gles_buffer_publish_change(gles_buffer_record& buffer, cobj_byte_range range) {
  buffer.shared().changed = range;
  ++buffer.object->version;
  gles_buffer_record_refresh(buffer);
}

// For a name without a record, Existing gives null without an error, CreateGenerated refuses names
// that were never generated, and Create accepts any name. A record that is found or made is
// synchronised, so that changes from other contexts show.
gles_buffer_record* gles_buffer_lookup(gles_context& ctx, GLuint name, BufferLookup how) {
  gles_ns_cache& cache = ctx.buffers->cache;
  gles_context_object* record = gles_ns_cache_lookup(cache, name);
  if (!record && how == BufferLookup::CreateGenerated && !gles_ns_has_name(*cache.ns, name)) {
    return gles_refuse<gles_buffer_record*>(ctx, GL_INVALID_OPERATION, Message::ObjectNameNotGenerated);
  }
  if (!record && how != BufferLookup::Existing) {
    record = gles_ns_cache_lookup_or_create(cache, name, [&] { return gles_buffer_object_create(ctx, name); });
  }
  auto* buffer = static_cast<gles_buffer_record*>(record);
  if (buffer) gles_buffer_sync(*buffer);
  return buffer;
}

// For code that has the shared object and not its name. The result holds a reference, and is null
// if no record could be had.
RefPtr<gles_buffer_record> gles_buffer_context_record(gles_context& ctx, gles_buffer_object& object) {
  RefPtr buffer(static_cast<gles_buffer_record*>(gles_object_find_or_lock(ctx.buffers->cache, object).get()));
  if (buffer) gles_buffer_sync(*buffer);
  return buffer;
}

// Null means that this API version has no such target; raising the error is up to the caller. The
// element array comes before the GLES 1.x test because that version has it too.
RefPtr<gles_buffer_record>* gles_buffer_slot(gles_context& ctx, GLenum target) {
  if (target == GL_ELEMENT_ARRAY_BUFFER) return &gles_vertex_array_element_buffer(ctx);
  if (ctx.api == ApiKind::Gles1 && target != GL_ARRAY_BUFFER) return nullptr;
  auto row = std::ranges::find(kTargets, target, &TargetRow::target);
  return row == std::end(kTargets) ? nullptr : &(ctx.buffers->*row->slot);
}

gles_buffer_record* gles_get_bound_buffer(gles_context& ctx, GLenum target) {
  RefPtr<gles_buffer_record>* slot = gles_buffer_slot(ctx, target);
  if (!slot) return gles_refuse<gles_buffer_record*>(ctx, GL_INVALID_ENUM, Message::BadTarget);
  if (!*slot) return gles_refuse<gles_buffer_record*>(ctx, GL_INVALID_OPERATION, Message::NoBufferBound);
  gles_buffer_sync(**slot);
  return slot->get();
}

gles_indexed_buffer_binding* gles_get_indexed_buffer_binding(gles_context& ctx, GLenum target, GLuint index) {
  // Generic because the arrays differ in length and so in type. Null stands for a bad index as
  // well as a bad target, and no error is raised.
  auto within = [&](auto& bindings) { return index < bindings.size() ? &bindings[index] : nullptr; };
  switch (target) {
    case GL_UNIFORM_BUFFER: return within(ctx.buffers->uniform_bindings);
    case GL_ATOMIC_COUNTER_BUFFER: return within(ctx.buffers->atomic_bindings);
    case GL_SHADER_STORAGE_BUFFER: return within(ctx.buffers->storage_bindings);
    case GL_TRANSFORM_FEEDBACK_BUFFER:
      return index < gles_limits::kXfbBufferBindings ? &gles_xfb_get_binding(ctx, index) : nullptr;
    default: return nullptr;
  }
}

uint64_t gles_get_indexed_buffer_start(gles_context& ctx, GLenum target, GLuint index) {
  const gles_indexed_buffer_binding* binding = gles_get_indexed_buffer_binding(ctx, target, index);
  return binding ? binding->offset : 0;
}

uint64_t gles_get_indexed_buffer_size(gles_context& ctx, GLenum target, GLuint index) {
  const gles_indexed_buffer_binding* binding = gles_get_indexed_buffer_binding(ctx, target, index);
  return binding ? binding->size : 0;
}

void gles_gen_buffers(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.share_group->buffers, count, names);
}

void gles_delete_buffers(gles_context& ctx, GLsizei count, const GLuint* names) {
  for (GLuint name : gles_names_to_delete(ctx, count, names)) {
    // The mapping is ended while the record is still bound, and the bindings are cleared
    // afterwards.
    gles_ns_cache_delete(ctx.buffers->cache, name, [](gles_context_object& record) {
      gles_buffer_end_mapping(static_cast<gles_buffer_record&>(record));
      gles_buffer_unbind_from_context(record);
    });
  }
}

// Asks for an object and not just a name: a generated name that was never bound is not a buffer
// yet.
GLboolean gles_is_buffer(gles_context& ctx, GLuint name) { return gles_ns_has_object(ctx.share_group->buffers, name); }

void gles_bind_buffer(gles_context& ctx, GLenum target, GLuint name) {
  RefPtr<gles_buffer_record>* slot = gles_buffer_slot(ctx, target);
  if (!slot) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
  bind(ctx, *slot, name);
}

// Zeros mark a binding of the whole buffer. They cannot be confused with a range, since
// gles_bind_buffer_range refuses size 0 for a real buffer.
void gles_bind_buffer_base(gles_context& ctx, GLenum target, GLuint index, GLuint name) {
  bind_indexed(ctx, target, index, name, 0, 0);
}

void gles_bind_buffer_range(gles_context& ctx, GLenum target, GLuint index, GLuint name, GLintptr offset,
                            GLsizeiptr size) {
  if (size < 0 || (size == 0 && name != 0)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadBufferRange);
  // Has to be tested while the value is signed: as uint64_t, -4 becomes a huge multiple of 4 and
  // would pass the word alignment check.
  if (offset < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadOffsetAlignment);
  bind_indexed(ctx, target, index, name, offset, size);
}

void gles_get_buffer_parameteriv(gles_context& ctx, GLenum target, GLenum pname, GLint* params) {
  get_parameter(ctx, target, pname, params, gles_value_type::Int);
}

void gles_get_buffer_parameteri64v(gles_context& ctx, GLenum target, GLenum pname, GLint64* params) {
  get_parameter(ctx, target, pname, params, gles_value_type::Int64);
}

void gles_get_buffer_pointerv(gles_context& ctx, GLenum target, GLenum pname, void** params) {
  gles_buffer_record* buffer = gles_get_bound_buffer(ctx, target);
  if (!buffer) return;
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (pname != GL_BUFFER_MAP_POINTER) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  // The mapping belongs to the shared object, so the pointer is read under its mutex.
  std::scoped_lock lock(buffer->object->mutex);
  *params = buffer->shared().mapping.memory.data;
}

}  // namespace quor
