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

// What a pass saves of one layer for the next pass to load. The layer takes it only once the pass is submitted, so that
// a pass that fails leaves the layer's record as it was, with no storage that the pass never wrote.
struct cframe_layer_saves {
  cframe_saved_layer saved;
  // The pixel local storage that the pass writes out; none when the layer keeps none after the pass.
  RefPtr<cobj_surface_instance> local_storage;
};

// Sizes the records for new attachments or frame parameters: ends those above the count and adds empty ones. The layers
// below it keep all that they hold, their saved pixel local storage too: only another size of the frame leaves that of
// no use. OutOfMemory leaves the records as they were.
Result cframe_layer_records_resize(cmem_array<cframe_layer_record>& records, uint32_t count);
// Ends every record, with all that it holds of the targets, and frees the array, which can then grow again on the heap.
void cframe_layer_records_free(cmem_heap& heap, cmem_array<cframe_layer_record>& records);
// Hands each layer what a submitted pass saved of it: the samples that it stored, in place of those saved before, and
// the pixel local storage that it wrote out, in place of what it loaded.
void cframe_layer_records_take_saves(std::span<cframe_layer_record> records, std::span<cframe_layer_saves> saves);
// Lets go of what the layer holds of the targets that the mask covers whole, whose contents need no load any more.
void cframe_layer_release_targets(cframe_layer_record& layer, BufferMask mask);
// Forgets the samples and the pixel local storage that every layer saved, which another size or sample layout of the
// frame leaves of no use.
void cframe_layer_records_forget_saved(std::span<cframe_layer_record> records);

}  // namespace quor
