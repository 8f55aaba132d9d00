// How the outputs of one stage reach the next: through which buffers, at which offsets and in which formats.
#pragma once

#include <span>
#include <vector>

#include "cmem/heap.h"
#include "cpom/linked_program.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/fixed_function_key.h"

namespace quor {

enum class VaryingKind : uint8_t {
  Position,
  PointSize,
  General,
  Captured,  // Has the layout of a transform feedback buffer, and may be that buffer itself.
  PerView,
  ViewId,
  PrimitiveId,
  PerPatch,
  TessLevels,
  BoundingBox,
  TessCoord,
  IndexBuffer,  // The draw's indices, read as an input.
};

struct gles_varying_buffer {
  VaryingKind kind;
  uint32_t stride = 0;
  uint8_t view = 0;   // The view that it serves, when there is one such buffer for each.
  uint8_t index = 0;  // Of a captured one, the transform feedback binding.
};

// The buffers through which one stage passes its varyings to the next. The producer's output table and the consumer's
// input table share one list.
struct gles_varying_buffers {
  RefCount references;
  std::vector<gles_varying_buffer> entries;

  // The buffer of that kind for the view, or for all views.
  std::optional<uint32_t> find(VaryingKind kind, unsigned view = 0) const;
};

// An empty list from the heap; null when the heap is exhausted.
RefPtr<gles_varying_buffers> gles_varying_buffers_create(cmem_heap& heap);
// Runs when the last reference goes.
void gles_varying_buffers_destroy(gles_varying_buffers* buffers);
inline void ref_retain(gles_varying_buffers* buffers) { buffers->references.retain(); }
inline void ref_release(gles_varying_buffers* buffers) {
  if (buffers->references.release()) gles_varying_buffers_destroy(buffers);
}

// The varying descriptor of each location of one side of a pair of stages: location l of view v at l + v x the
// location count.
struct gles_varying_table {
  gles_varying_table() = default;
  gles_varying_table(gles_varying_table&& other) noexcept;
  gles_varying_table& operator=(gles_varying_table&& other) noexcept;
  ~gles_varying_table();

  uint32_t location_count = 0;
  std::span<gpu::Attribute> descriptors;  // From the heap.
  RefPtr<gles_varying_buffers> buffers;
};

// Gives the table `location_count` x `view_count` empty descriptors from the heap (none for a count of 0) and a
// reference on the shared list. OutOfMemory when the heap is exhausted, which leaves the table empty.
Result gles_varying_table_init(gles_varying_table& table, cmem_heap& heap, uint32_t location_count, uint32_t view_count,
                               RefPtr<gles_varying_buffers> buffers);
// Frees the descriptors and drops the reference on the list; the table is then empty.
void gles_varying_table_release(gles_varying_table& table);

// The list of a layout not made yet.
extern const gles_varying_buffers kNoVaryingBuffers;

// The varyings from one stage to the next: the producer's output table and the consumer's input table.
struct gles_varying_layout {
  gles_varying_table outputs;
  gles_varying_table inputs;  // One set after the other for each view.
  uint32_t view_count = 1;

  const gles_varying_buffers& buffers() const { return outputs.buffers ? *outputs.buffers : kNoVaryingBuffers; }
};

// The format in which a varying of `count` floating-point components, each of 1 << `size_shift` bytes, is passed.
uint32_t gles_varying_float_format(unsigned count, unsigned size_shift);

// Pairs the outputs of `producer` with the inputs of `consumer`, which is null when nothing follows, into `layout`,
// whose tables and list come from the heap. The two stages may belong to different programs. OutOfMemory when the
// heap is exhausted, which leaves the layout empty.
Result gles_link_layout_varyings(cmem_heap& heap, const gles_linked_program& program, const gles_stage_record& producer,
                                 const gles_stage_record* consumer, gles_varying_layout& layout);

// The varyings from a generated OpenGL ES 1.1 vertex stage to a generated fragment stage, laid out from the vertex
// key: the stages' records give only the addresses of the varyings of each fixed location. As
// `gles_link_layout_varyings` for the rest.
Result gles1_link_vertex_varyings(cmem_heap& heap, const gles1_vertex_key& key, const gles_stage_record& vertex,
                                  const gles_stage_record& fragment, gles_varying_layout& layout);

}  // namespace quor
