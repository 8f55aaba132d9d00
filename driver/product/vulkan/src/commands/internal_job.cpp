#include "vulkan/src/commands/internal_job.h"

#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

constexpr uint8_t kTransferOnFragmentSide = uint8_t(batch_kind::fragment) | uint8_t(stage_class::transfer);

}  // namespace

internal_target internal_target_of(const image& object, const subresource_record& record, format_id format,
                                   uint32_t aspect, uint32_t slice) {
  const bool stencil_apart = object.has_separate_stencil() && (aspect & VK_IMAGE_ASPECT_STENCIL_BIT);
  const plane_entry& entry = (stencil_apart ? record.stencil_planes : record.planes)[aspect_plane_index(aspect)];
  internal_target target{.format = format, .kind = object.description.kind, .flags = object.description.desc.layout};
  if (object.description.kind == LayoutType::Ofbc) target.flags |= LayoutFlag::Ofbc;
  target.plane = writeback_plane_of(entry);
  target.plane.address += uint64_t(slice) * uint64_t(entry.depth_pitch);
  return target;
}

uint64_t synchronisation_word_of(const subresource_record* record) { return record ? record->tile_status : 0; }

job_batch& internal_job_batch(command_buffer_backend& backend, command_allocation& allocation, stage_mask waits) {
  job_batch& batch = *job_batch_create(allocation, batch_kind::fragment);
  batch.kind_mask = kTransferOnFragmentSide;
  batch.source_mask |= waits;
  batch.has_work = true;
  backend.list.append_batch(batch);
  return batch;
}

}  // namespace quor::vulkan
