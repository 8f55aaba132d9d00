#include "cframe/pass/frame_record.h"

namespace quor {

Result cframe_layer_records_resize(cmem_array<cframe_layer_record>& records, uint32_t count) {
  return records.resize(count);
}

void cframe_layer_records_free(cmem_heap& heap, cmem_array<cframe_layer_record>& records) {
  records = cmem_array<cframe_layer_record>(heap);
}

void cframe_layer_records_take_saves(std::span<cframe_layer_record> records, std::span<cframe_layer_saves> saves) {
  for (size_t layer = 0; layer < std::min(records.size(), saves.size()); ++layer) {
    cframe_layer_record& record = records[layer];
    for (unsigned number = 0; number < kTargetCount; ++number) {
      RefPtr<cobj_surface_instance>& samples = saves[layer].saved.samples[number];
      if (samples) record.saved.samples[number] = std::move(samples);
    }
    record.saved_local_storage = std::move(saves[layer].local_storage);
  }
}

void cframe_layer_release_targets(cframe_layer_record& layer, BufferMask mask) {
  for (unsigned target = 0; target < kTargetCount; ++target) {
    BufferMask buffers = target_buffers(target);
    if ((mask & buffers) == buffers) layer.held[target] = {};
  }
}

void cframe_layer_records_forget_saved(std::span<cframe_layer_record> records) {
  for (cframe_layer_record& layer : records) {
    layer.saved = {};
    layer.saved_local_storage.reset();
  }
}

cframe_layer_record* cframe_frame_layer_record(cframe_frame& frame, unsigned layer) {
  return layer < frame.layer_records.size() ? &frame.layer_records[layer] : nullptr;
}

void cframe_frame_release_held(cframe_frame& frame, unsigned number, unsigned layer) {
  cframe_layer_record* record = cframe_frame_layer_record(frame, layer);
  if (!record) return;
  record->held[number] = {};
  record->saved.samples[number].reset();
}

void cframe_frame_mark_target_released(cframe_frame& frame, unsigned number) {
  for (unsigned layer = 0; layer < frame.layer_records.size(); ++layer) cframe_frame_release_held(frame, number, layer);
}

}  // namespace quor
