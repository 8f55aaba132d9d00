// What a frame keeps of each layer of its targets: what the layer's frame shaders load into them, which of them the
// application declared undefined in that layer alone, the samples saved beside their averages, and the pixel local
// storage that the last pass wrote out.
#pragma once

#include <span>

#include "cframe/programs/internal_draws.h"

namespace quor {

// The samples of the layer's targets whose attachments hold only their averages. A pass writes them beside the
// averages and the next one loads them in their place, until the target's contents change otherwise.
struct cframe_saved_layer {
  std::array<RefPtr<cobj_surface_instance>, kTargetCount> samples;
};

struct cframe_layer_record {
  // From the build of the layer's frame shaders to the flush that submits them.
  cframe_held_views held;
  // Targets whose contents are undefined in this layer. A target joins the frame's invalidated mask only once it is so
  // in every layer.
  BufferMask invalidated = 0;
  cframe_saved_layer saved;
  // For the next pass to load, until it does.
  RefPtr<cobj_surface_instance> saved_local_storage;
};

// Sizes the records for new attachments: ends those above the count and adds empty ones. The layers keep what they
// hold of each target, but the pixel local storage that they saved is undefined with the new attachments. OutOfMemory
// leaves the records as they were, less that storage.
Result cframe_layer_records_resize(cmem_array<cframe_layer_record>& records, uint32_t count);
// Ends every record, with all that it holds of the targets, and frees the array, which can then grow again on the heap.
void cframe_layer_records_free(cmem_heap& heap, cmem_array<cframe_layer_record>& records);
// Lets go of what the layer holds of the targets that the mask covers whole, whose contents need no load any more.
void cframe_layer_release_targets(cframe_layer_record& layer, BufferMask mask);
// Forgets the samples that every layer saved, which another size or sample layout of the frame leaves of no use.
void cframe_layer_records_forget_saved(std::span<cframe_layer_record> records);

}  // namespace quor
