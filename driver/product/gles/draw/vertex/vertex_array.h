// Vertex array objects, the current attribute values, and the tables through which a draw fetches both.
#pragma once

#include "cpom/draw_params.h"
#include "cpom/vertex_descriptors.h"
#include "gles/context/buffer/buffer.h"
#include "gles/context/context.h"

namespace quor {

struct gles_draw_block;

using AttribMask = uint32_t;

// How an attribute's components lie in memory, as the application names it.
struct gles_attrib_format {
  static constexpr GLint kMaxSize = 4;

  GLenum type = GL_FLOAT;
  GLint size = kMaxSize;
  bool scaled = false;  // Integers become fractions of their range.
  bool integer = false;

  bool operator==(const gles_attrib_format&) const = default;
};

struct gles_vertex_attrib : gles_attrib_format {
  uint32_t format = gpu::format_code(gpu::FormatIndex::Rgba32Float);
  uint8_t alignment = sizeof(float);
  uint8_t element_size = 4 * sizeof(float);
  uint8_t binding = 0;
  uint32_t relative_offset = 0;
  // Only for queries.
  GLsizei given_stride = 0;
  const void* pointer = nullptr;
};

struct gles_vertex_binding {
  RefPtr<gles_buffer_record> buffer;
  uintptr_t offset = 0;  // Without a buffer, where the client's array is.
  uint32_t stride = 4 * sizeof(float);
  uint32_t divisor = 0;
  // The buffer's storage when the descriptors were written.
  gpu::Address address_seen = 0;
  uint64_t size_seen = 0;
};

// Client arrays that are copied into one attribute buffer for every draw.
struct gles_client_stream {
  uint32_t slot;  // Of the attribute buffer.
  uint32_t stride;
  uint32_t span;  // The bytes of one element that hold data.
  uint32_t divisor;
  const uint8_t* source;  // When the arrays are interleaved as they are needed,
  AttribMask repacked;    // or else those that are copied one by one.
};

// All that the descriptors depend on beside the object's own state.
struct gles_fetch_layout {
  AttribMask read_mask = 0;
  gpu::PaddedCount instance_stride = gpu::PaddedCount::none();
  // Whether an attribute that is read advances by instance. Only then do the offsets depend on the first vertex, which
  // the GPU adds to instance numbers too, and which is 0 otherwise.
  bool instanced_in_use = false;
  uint32_t first_vertex = 0;
  uint32_t format_version_seen = 0;  // The current values' formats that the descriptors were built for.

  bool operator==(const gles_fetch_layout&) const = default;
};

struct gles_vertex_array {
  explicit gles_vertex_array(GLuint name);
  // The state of `source`, without its name and label.
  gles_vertex_array(GLuint name, const gles_vertex_array& source);

  const GLuint name;
  gles_label label;
  RefPtr<gles_buffer_record> element_buffer;
  std::array<gles_vertex_attrib, gles_limits::kVertexAttribs> attribs;
  std::array<gles_vertex_binding, gles_limits::kVertexBindings> bindings;
  AttribMask enabled_mask = 0;
  uint32_t divisor_mask = 0;  // The bindings that advance by instance.

  // The rest counts only while this is set; whoever changes the above clears it.
  bool descriptors_valid = false;
  gles_fetch_layout layout;
  uint32_t used_bindings = 0;           // Those with a buffer that is read.
  std::optional<uint8_t> current_slot;  // The attribute buffer of the current values.
  // The copy of the current values that the buffer points to, as gles_current_attribs::upload_count numbers them.
  uint64_t current_upload_seen = 0;
  uint32_t client_stream_count = 0;
  std::array<gles_client_stream, gles_limits::kVertexAttribs> client_streams;
  gles_vertex_descriptors descriptors;
};

// What an attribute reads while its array is disabled.
struct gles_current_attribs {
  using Value = std::array<uint32_t, 4>;

  std::array<Value, gles_limits::kVertexAttribs> values;
  std::array<gpu::FormatIndex, gles_limits::kVertexAttribs> formats;
  uint32_t format_version = 0;
  // The last copy of `values`, and the identity of the pools that it lies in; 0 once a value has changed.
  gpu::Address gpu_copy = 0;
  uint64_t gpu_copy_id = 0;
  // Advances with every new copy, so that a vertex array object knows when to point its descriptors at it.
  uint64_t upload_count = 0;
};

// What the current vertex program reads, as the draw path needs it.
struct gles_vertex_inputs {
  AttribMask read_mask = 0;  // The locations that the program reads.
  // Those that a packed copy interleaves in its stream. The others it fetches apart.
  AttribMask stream_mask = 0;
  // A packed copy keeps the 32 bits of a float attribute only where both masks have its bit; any other attribute must
  // have equal bits in the two to be copied at all.
  AttribMask match_mask_a = 0;
  AttribMask match_mask_b = 0;

  bool operator==(const gles_vertex_inputs&) const = default;
};

struct gles_vertex_state {
  gles_object_namespace names;
  gles_vertex_inputs inputs;
  gles_vertex_array default_vao{0};
  gles_vertex_array* current_vao = &default_vao;
  gles_current_attribs current;
  GLint patch_vertices;
  std::array<float, 8> bounding_box;
};

// The defaults of the current values, their formats, the patch size and the primitive bounding box, as a new context
// has them. A GLES 1.x context then gives its own arrays their current values.
void gles_current_attribs_init(gles_vertex_state& vertex);

inline gles_vertex_array& gles_current_vao(const gles_context& ctx) { return *ctx.vertex->current_vao; }
// Whether every enabled attribute has a buffer.
bool gles_vertex_array_all_backed(const gles_vertex_array& vao);

// Called when a program's vertex stage comes to be drawn with: the program's masks, or on GLES 1.x only the first.
inline void gles_set_program_vertex_inputs(gles_context& ctx, AttribMask read_mask, AttribMask stream_mask = 0,
                                           AttribMask match_mask_a = 0, AttribMask match_mask_b = 0) {
  ctx.vertex->inputs = {read_mask, stream_mask, match_mask_a, match_mask_b};
}

// What all the pointer calls do.
void gles_set_attrib_pointer(gles_context& ctx, GLuint index, gles_attrib_format format, GLsizei stride,
                             const void* pointer);
void gles_set_current_attrib(gles_context& ctx, GLuint index, std::array<float, 4> value);

// The missing components of an attribute read as 0, 0, 1.
constexpr uint32_t gles_attribute_format(gpu::FormatIndex index, GLint size) {
  return size < gles_attrib_format::kMaxSize ? gpu::format_code(index, gpu::ChannelOrder::Rgbx)
                                             : gpu::format_code(index);
}

// How many vertices lie between an instance of the draw and the next.
gpu::PaddedCount gles_vao_instancing_layout(const gles_draw_params& params);
// Of the draw's indices, at that offset of the element buffer.
gles_index_key gles_index_key_of(uint64_t offset, const gles_draw_params& params);

// ---- For the draw path. All give false after raising an error, or when there is nothing to draw.

// Writes the attribute and buffer descriptors of `layout` anew, marked changed, and keeps the layout.
void gles_vao_build_descriptors(gles_vertex_array& vao, const gles_current_attribs& current,
                                const gles_fetch_layout& layout);

// Has the primary draw state fetch the attributes of `read_mask` for the vertices and instances of `params`, and sets
// its instance stride. It takes memory from the draw state's pools. When the draw is rewritten, every buffer that
// advances by instance gets two slots, of which the second holds the divisor.
bool gles_vao_prepare_draw(gles_context& ctx, gles_draw_record& draw, AttribMask read_mask, gles_draw_params& params);

// Whether the vertices that the indices of the whole buffer name, of `type` and without the base vertex, lie so far
// apart that a draw of some of them would shade many more vertices than it names, or beyond the GPU's reach. The
// answer is kept with the buffer's other index ranges. True when the buffer cannot be read, and when it holds more
// indices than a draw counts.
bool gles_index_buffer_spreads_far(gles_buffer_record& buffer, gpu::IndexType type, gpu::RestartMode restart);

// Finds the vertices that a direct draw's indices use, and makes the indices available to the GPU. It may flush the
// frame first. `params` comes with the count, type and restart mode of the indices, and the base vertex.
bool gles_prepare_indexed_vertices(gles_context& ctx, gles_draw_record& draw, const void* indices,
                                   std::optional<gles_vertex_range> promised, gles_draw_params& params);
// Gives each run of the draw's vertices, where it shades them in runs, a copy of the draw's block that tells the run's
// first vertex.
Result gles_vertex_runs_tell_first_vertices(gles_context& ctx, const gles_draw_block& block, gles_draw_params& params);

}  // namespace quor
