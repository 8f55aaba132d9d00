// The names and lifetime of vertex array objects.

#include "gles/draw/vertex/vertex_array.h"

#include "gles/context/draw_services.h"
#include "gles/context/entry/entry_bodies.h"
#include "gles/context/modules.h"

namespace quor {
namespace {

// Null both for a name that was never generated and for one that was generated but never bound.
gles_vertex_array* find(const gles_context& ctx, GLuint name) {
  return gles_ns_find<gles_vertex_array>(ctx.vertex->names, name);
}

// Null after raising an error.
gles_vertex_array* gles_vertex_array_create(gles_context& ctx, GLuint name) {
  // A generated name without an object passes this test, so it is the first bind that makes the
  // object.
  if (!gles_ns_lookup(ctx.vertex->names, name))
    return gles_refuse<gles_vertex_array*>(ctx, GL_INVALID_OPERATION, Message::ObjectNameNotGenerated);
  cmem_ptr<gles_vertex_array> vao = cmem_make<gles_vertex_array>(ctx.heap, name);
  // Until the release below, the smart pointer still owns the object, so a failed insertion frees
  // it on return. Afterwards the table's plain pointer is what keeps track of it.
  if (!vao || !gles_ns_insert(ctx.vertex->names, name, vao.get()))
    return gles_refuse<gles_vertex_array*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  if (ctx.gles1) ctx.gles1->vertex_array_init(*vao);
  return vao.release();
}

// Lets go of the buffers that the object names, and of the object. Its name has gone, and it is not current.
void gles_vertex_array_destroy(gles_vertex_array* vao) { cmem_delete(vao); }

}  // namespace

gles_vertex_array::gles_vertex_array(GLuint name) : name(name) {
  for (size_t i = 0; i < attribs.size(); ++i) attribs[i].binding = i;
}

// The label stays empty. A field added to the struct must be added to this list too, or a copy
// silently gets its default. The descriptors travel together with `descriptors_valid` and the
// layout that they were built for, so the copy's cached state is as valid as the source's.
gles_vertex_array::gles_vertex_array(GLuint name, const gles_vertex_array& source)
    : name(name),
      element_buffer(source.element_buffer),
      attribs(source.attribs),
      bindings(source.bindings),
      enabled_mask(source.enabled_mask),
      divisor_mask(source.divisor_mask),
      descriptors_valid(source.descriptors_valid),
      layout(source.layout),
      used_bindings(source.used_bindings),
      current_slot(source.current_slot),
      current_upload_seen(source.current_upload_seen),
      client_stream_count(source.client_stream_count),
      client_streams(source.client_streams),
      descriptors(source.descriptors) {}

void gles_current_attribs_init(gles_vertex_state& vertex) {
  constexpr GLint kPatchVertices = 3;
  gles_current_attribs& current = vertex.current;
  // The values are raw words, so the last component, 1.0, is stored as its bit pattern 0x3F800000,
  // to be read through the float format that the next line sets.
  current.values.fill({0, 0, 0, std::bit_cast<uint32_t>(1.0f)});
  current.formats.fill(gpu::FormatIndex::Rgba32Float);
  vertex.patch_vertices = kPatchVertices;
  vertex.bounding_box = {-1, -1, -1, 1, 1, 1, 1, 1};
}

Result gles_vao_module_init(gles_context& ctx) {
  cmem_ptr<gles_vertex_state> vertex(cmem_new<gles_vertex_state>(ctx.heap));
  if (!vertex) return Result::OutOfMemory;
  TRY(gles_ns_init(ctx, vertex->names));
  gles_current_attribs_init(*vertex);
  ctx.vertex = vertex.release();
  return Result::Ok;
}

// The named objects go first, because the walk needs the table that lies in the state. The default
// object is a member of the state and goes with it.
void gles_vao_module_term(gles_context& ctx) {
  gles_ns_for_each<gles_vertex_array>(ctx.vertex->names,
                                      [](gles_vertex_array& vao) { gles_vertex_array_destroy(&vao); });
  cmem_delete(std::exchange(ctx.vertex, nullptr));
}

void gles_vao_label_op(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  gles_vertex_array* vao = find(ctx, name);
  visit(vao ? &vao->label : nullptr);
}

void gles_gen_vertex_arrays(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.vertex->names, count, names);
}

GLboolean gles_is_vertex_array(gles_context& ctx, GLuint name) { return find(ctx, name) != nullptr; }

// Name 0 is the default object, which is never in the table. When creation fails, the object that
// was current stays so.
void gles_bind_vertex_array(gles_context& ctx, GLuint name) {
  gles_vertex_array* vao = name ? find(ctx, name) : &ctx.vertex->default_vao;
  if (!vao) vao = gles_vertex_array_create(ctx, name);
  if (!vao) return;
  ctx.vertex->current_vao = vao;
  if (ctx.gles1) ctx.gles1->vertex_array_bound(ctx, *vao);
}

void gles_delete_vertex_arrays(gles_context& ctx, GLsizei count, const GLuint* names) {
  for (GLuint name : gles_names_to_delete(ctx, count, names)) {
    gles_vertex_array* vao = find(ctx, name);
    // This must come before the object is destroyed, or `current_vao` would point to freed memory.
    // A name without an object gives null here, which never equals `current_vao`.
    if (vao == ctx.vertex->current_vao) gles_bind_vertex_array(ctx, 0);
    gles_ns_delete_name(ctx.vertex->names, name);
    gles_vertex_array_destroy(vao);
  }
}

GLuint gles_vertex_array_current_name(const gles_context& ctx) { return gles_current_vao(ctx).name; }

RefPtr<gles_buffer_record>& gles_vertex_array_element_buffer(gles_context& ctx) {
  return gles_current_vao(ctx).element_buffer;
}

// Only the current object lets go of the buffer. Other vertex array objects keep their references,
// and with them the buffer's record. The loop runs on after a match, since several bindings may
// name the same buffer.
void gles_vao_unbind_buffer(gles_context& ctx, gles_buffer_record& buffer) {
  gles_vertex_array& vao = gles_current_vao(ctx);
  if (vao.element_buffer.get() == &buffer) vao.element_buffer = nullptr;
  for (gles_vertex_binding& binding : vao.bindings) {
    if (binding.buffer.get() != &buffer) continue;
    binding.buffer = nullptr;
    // Without a buffer the offset counts as a client address, so an old offset of 256 would be
    // taken for a pointer to address 256.
    binding.offset = 0;
    vao.descriptors_valid = false;
  }
}

// Goes from each enabled attribute to its binding: if attribute 3 uses binding 1, it is binding 1
// that needs a buffer. True when no attribute is enabled.
bool gles_vertex_array_all_backed(const gles_vertex_array& vao) {
  for (unsigned index : set_bits(vao.enabled_mask)) {
    if (!vao.bindings[vao.attribs[index].binding].buffer) return false;
  }
  return true;
}

gles_vertex_binding_info gles_get_vertex_binding(const gles_context& ctx, unsigned index) {
  const gles_vertex_array& vao = gles_current_vao(ctx);
  const gles_vertex_binding& binding = vao.bindings[index];
  // On the default object, an offset without a buffer is the client's pointer, so the query gives
  // 0 instead. A named object reports its offset either way.
  GLint64 offset = vao.name || binding.buffer ? binding.offset : 0;
  return {gles_binding_name(binding.buffer), offset, static_cast<GLint>(binding.stride), binding.divisor};
}

GLint gles_get_patch_vertices(const gles_context& ctx) { return ctx.vertex->patch_vertices; }

void gles_patch_parameteri(gles_context& ctx, GLenum pname, GLint value) {
  if (pname != GL_PATCH_VERTICES) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  if (value < 1 || value > GLint{gles_limits::kPatchVertices})
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadParam);
  ctx.vertex->patch_vertices = value;
}

const std::array<float, 8>& gles_get_primitive_bounding_box(const gles_context& ctx) {
  return ctx.vertex->bounding_box;
}

void gles_primitive_bounding_box(gles_context& ctx, GLfloat min_x, GLfloat min_y, GLfloat min_z, GLfloat min_w,
                                 GLfloat max_x, GLfloat max_y, GLfloat max_z, GLfloat max_w) {
  ctx.vertex->bounding_box = {min_x, min_y, min_z, min_w, max_x, max_y, max_z, max_w};
}

}  // namespace quor
