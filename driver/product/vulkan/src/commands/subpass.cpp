#include "vulkan/src/commands/subpass.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <span>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/barrier.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_draw.h"
#include "vulkan/src/commands/meta/internal_draw_context.h"
#include "vulkan/src/commands/meta/internal_pipelines.h"
#include "vulkan/src/commands/meta/preload_plan.h"
#include "vulkan/src/commands/meta/resolve_builder.h"
#include "vulkan/src/commands/resolve_command.h"
#include "vulkan/src/objects/framebuffer.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/objects/image_view.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

constexpr stage_mask kVertexClass = uint8_t(stage_class::vertex);
constexpr stage_mask kFragmentClass = uint8_t(stage_class::fragment);

aspect_write write_mode_of(const attachment_head& head, store_action store) {
  if (!head.slot_present) return aspect_write::absent;
  return store == store_action::store ? aspect_write::written : aspect_write::kept;
}

attachment_desc colour_desc_of(const render_target_slot& slot, const render_target_slot& resolve, uint8_t index) {
  attachment_desc desc;
  desc.format = slot.head.format;
  desc.used = slot.head.slot_present;
  desc.write_mode = write_mode_of(slot.head, slot.head.store);
  desc.load_actions = slot.head.load_actions;
  if (resolve.head.slot_present) {
    desc.resolve = true;
    desc.writeback_map = index;
    desc.write_mode = aspect_write::written;
  }
  return desc;
}

attachment_desc depth_desc_of(const render_target_slot& slot) {
  attachment_desc desc;
  desc.format = slot.head.format;
  desc.used = slot.head.slot_present;
  desc.write_mode = write_mode_of(slot.head, slot.head.store);
  desc.stencil_write_mode = write_mode_of(slot.head, slot.head.stencil_store);
  if (slot.head.slot_present && !format_has_class(slot.head.format, FormatClass::Depth))
    desc.write_mode = aspect_write::absent;
  if (slot.head.slot_present && !format_has_class(slot.head.format, FormatClass::Stencil))
    desc.stencil_write_mode = aspect_write::absent;
  desc.load_actions = slot.head.load_actions;
  desc.stencil_load_actions = slot.head.stencil_load_actions;
  return desc;
}

// The bit number of the n-th set bit of the mask, from the lowest; 32 when it has fewer.
unsigned nth_set_bit(uint32_t mask, unsigned n) {
  for (; mask; mask &= mask - 1) {
    if (n-- == 0) return unsigned(std::countr_zero(mask));
  }
  return 32;
}

// The load actions of a multiview attachment by frame: frame i takes the action of the i-th view of the mask, as one
// bit, the lowest of that view's.
uint32_t load_actions_by_frame(uint32_t load_actions, uint32_t view_mask) {
  if (!view_mask) return load_actions;
  uint32_t word = kNoLoadActions;
  unsigned frame = 0;
  for (uint32_t mask = view_mask & 0xff; mask; mask &= mask - 1, ++frame) {
    const uint32_t nibble = uint32_t(load_action_of(load_actions, unsigned(std::countr_zero(mask))));
    word = with_load_action(word, frame, load_action(nibble & (~nibble + 1)));
  }
  return word;
}

// The attachment's first level in the frame: frame i of a multiview pass renders the layer of the i-th view of the
// mask, and without a mask frame i renders layer i. Null when the view has no such layer.
const subresource_record* frame_record_of(const image_view_backend& view, uint32_t view_mask, unsigned frame) {
  const uint32_t levels = std::max(view.range.level_count, 1u);
  const uint64_t layers = view.subresource_count / levels;
  const uint64_t layer = view_mask ? nth_set_bit(view_mask, frame) : frame;
  return layer < layers ? view.subresources[layer * levels] : nullptr;
}

// The memory of the attachment's first level for each frame.
writeback_desc writeback_of(const image_view_backend& view, uint32_t load_actions, bool stencil, uint32_t view_mask) {
  writeback_desc desc;
  desc.layout = writeback_layout_of(view.image->description.kind);
  desc.load_actions = load_actions_by_frame(load_actions, view_mask);
  for (unsigned frame = 0; frame < kMaxViews; ++frame) {
    const subresource_record* found = frame_record_of(view, view_mask, frame);
    if (!found) continue;
    const subresource_record& record = *found;
    const auto& planes = stencil && view.image->has_separate_stencil() ? record.stencil_planes : record.planes;
    for (unsigned plane = 0; plane < kWritebackPlanes && plane < planes.size(); ++plane)
      desc.views[frame][plane] = writeback_plane_of(planes[plane]);
    // A layer's tile signatures follow the head of its tile status area.
    if (!stencil) desc.signatures[frame] = {record.tile_status, record.tile_status_stride};
  }
  return desc;
}

const image_view_backend* view_at(const pass_instance& pass, uint32_t attachment) {
  return attachment < pass.view_count ? pass.views[attachment] : nullptr;
}

const VkClearValue* clear_value_at(const pass_instance& pass, uint32_t attachment) {
  return attachment < pass.clear_value_count ? &pass.clear_values[attachment] : nullptr;
}

// The clear values of the hardware pass's targets, by slot.
clear_value_set clear_values_of(const pass_instance& pass, const subpass_record& record) {
  clear_value_set values;
  for (unsigned slot = 0; slot < record.colour_slot_count; ++slot) {
    if (const VkClearValue* value = clear_value_at(pass, record.colour_slots[slot].attachment))
      values.colours[slot] = clear_colour_of(value->color);
  }
  if (record.has_depth_stencil()) {
    if (const VkClearValue* value = clear_value_at(pass, record.depth_stencil.attachment)) {
      values.depth = value->depthStencil.depth;
      values.stencil = value->depthStencil.stencil;
    }
  }
  return values;
}

frame_params frame_params_of(const pass_instance& pass, const subpass_record& record) {
  frame_params params;
  params.width = pass.width;
  params.height = pass.height;
  params.layers = pass.layers;
  params.area = pass.area;
  params.clear_values = clear_values_of(pass, record);
  for (unsigned slot = 0; slot < record.colour_slot_count; ++slot) {
    const render_target_slot& target = record.colour_slots[slot];
    if (const image_view_backend* view = view_at(pass, target.attachment))
      params.colours[slot] = writeback_of(*view, target.head.load_actions, false, record.view_mask);
    const render_target_slot& resolve = record.resolve_slots[slot];
    if (const image_view_backend* view = resolve.head.slot_present ? view_at(pass, resolve.attachment) : nullptr)
      params.alternate_colours[slot] = writeback_of(*view, resolve.head.load_actions, false, record.view_mask);
  }
  if (record.has_depth_stencil()) {
    if (const image_view_backend* view = view_at(pass, record.depth_stencil.attachment)) {
      params.depth = writeback_of(*view, record.depth_stencil.head.load_actions, false, record.view_mask);
      params.stencil = writeback_of(*view, record.depth_stencil.head.stencil_load_actions, true, record.view_mask);
    }
  }
  return params;
}

// By frame: the colour slot of the reference target, whose tiles the frame signs, or -1 for none.
using signature_marks = std::array<int8_t, kMaxViews>;
constexpr signature_marks kNoSignatures = {-1, -1, -1, -1, -1, -1, -1, -1};

bool covers_image(const render_area& area, const image& object) {
  return area.x0 == 0 && area.y0 == 0 && uint32_t(area.x1) + 1 == object.description.width &&
         uint32_t(area.y1) + 1 == object.description.height;
}

bool is_tile_aligned(const render_area& area) {
  const auto on_tile = [](int32_t pixel) { return pixel % int32_t(gpu::kTileSize) == 0; };
  return on_tile(area.x0) && on_tile(area.y0) && on_tile(area.x1 + 1) && on_tile(area.y1 + 1);
}

// The reference target: the first colour slot that may be one whose first frame's layer keeps tile status, unless the
// render area leaves it tiles in part and its tiles are stored compressed. -1 for none.
int subpass_reference_attachment(const subpass_record& record, const pass_instance& pass) {
  for (uint8_t slots = record.plan.reference_mask; slots; slots &= slots - 1) {
    const unsigned slot = unsigned(std::countr_zero(slots));
    const image_view_backend* view = view_at(pass, record.colour_slots[slot].attachment);
    const subresource_record* first = view ? frame_record_of(*view, record.view_mask, 0) : nullptr;
    if (!first || !first->tile_status) continue;
    if (covers_image(pass.area, *view->image) || is_tile_aligned(pass.area) ||
        writeback_layout_of(view->image->description.kind) != writeback_layout::compressed)
      return int(slot);
  }
  return -1;
}

// The frames that sign the reference target: each whose layer of it keeps tile status. None in a protected command
// buffer, nor without the fragment pass that decides for them.
signature_marks reference_marks(const command_buffer_backend& backend, const subpass_record& record, unsigned views) {
  const pass_instance& pass = backend.pass;
  signature_marks marks = kNoSignatures;
  const bool signs = !backend.is_protected && backend.fragment_jobs.active();
  const int slot = signs ? subpass_reference_attachment(record, pass) : -1;
  if (slot < 0) return marks;
  const image_view_backend& view = *view_at(pass, record.colour_slots[slot].attachment);
  for (unsigned frame = 0; frame < std::min(views, kMaxViews); ++frame) {
    const subresource_record* layer = frame_record_of(view, record.view_mask, frame);
    if (layer && layer->tile_status) marks[frame] = int8_t(slot);
  }
  return marks;
}

uint32_t signing_frames(const signature_marks& marks) {
  return uint32_t(std::ranges::count_if(marks, [](int8_t mark) { return mark >= 0; }));
}

// Where the target's contents enter the frame's tiles: the action of its view, or without views that of all layers.
load_action frame_load_action(const render_target_slot& target, uint32_t view_mask, unsigned frame) {
  if (!view_mask) return load_action_of(target.head.load_actions, 0);
  return load_action_of(load_actions_by_frame(target.head.load_actions, view_mask), frame);
}

struct pilot_entry {
  const fragment_pilot* pilot = nullptr;
  uint64_t address = 0;  // The frame's tagged framebuffer pointer.
};

// The pilot that decides for a frame that signs the reference target, and what the frame tells it. A frame that
// writes tiles in part may read no signatures and leaves none true. Otherwise it reads them while they are true, and
// makes them true when it writes back every tile of the image, without loading it; but one that starts the tiles
// from undefined contents reads none.
pilot_entry pilot_entry_of(const pass_instance& pass, const fragment_job_state& pilots, const subpass_record& record,
                           unsigned slot, unsigned frame) {
  const uint64_t pointer = pass.frames[frame].descriptor;  // Aligned below its tag.
  const render_target_slot& target = record.colour_slots[slot];
  const bool whole = covers_image(pass.area, *view_at(pass, target.attachment)->image);
  if (!whole && !is_tile_aligned(pass.area))
    return {.pilot = &pilots.no_reads, .address = pointer | signature_tag::kNoReads};
  const load_action action = frame_load_action(target, record.view_mask, frame);
  uint8_t tag = 0;
  if (whole && action != load_action::load && record.plan.frame.targets[slot].get(gpu::RenderTarget::kWriteCleanTiles))
    tag |= signature_tag::kRewritesAll;
  if (action == load_action::dont_care)
    return {.pilot = &pilots.no_reads, .address = pointer | tag | signature_tag::kNoReads};
  return {.pilot = &pilots.keeps_reads, .address = pointer | tag};
}

void register_signing_frames(const pass_instance& pass, fragment_job_state& jobs, const subpass_record& record,
                             const signature_marks& marks, command_allocation& allocation) {
  for (unsigned frame = 0; frame < kMaxViews; ++frame) {
    if (marks[frame] < 0) continue;
    const pilot_entry entry = pilot_entry_of(pass, jobs, record, unsigned(marks[frame]), frame);
    jobs.add(entry.address, entry.pilot->thread_limit, entry.pilot->record, allocation);
  }
}

// The synchronisation words of the layers that the hardware pass's frames write: each colour target's and each
// resolve target's, one for each frame. A frame that signs its layer leaves the word to its pilot, unless the pass
// takes the target from VK_IMAGE_LAYOUT_UNDEFINED: memory that another resource shares may have been written since,
// unseen, and as a barrier from that layout, the pass forgets the signatures. A swapchain image keeps them, as there.
struct synchronised_layers {
  std::array<uint64_t, 2 * kMaxColourSlots * kMaxViews> words{};
  uint32_t count = 0;

  std::span<const uint64_t> span() const { return {words.data(), count}; }
};

synchronised_layers synchronised_layers_of(const pass_instance& pass, const subpass_record& record, unsigned views,
                                           const signature_marks& marks) {
  synchronised_layers layers;
  const auto add = [&](const render_target_slot& target, int slot) {
    const image_view_backend* view = target.head.slot_present ? view_at(pass, target.attachment) : nullptr;
    const bool keeps_signatures = view && !(target.head.enters_undefined && !view->image->swapchain);
    for (unsigned frame = 0; view && frame < views; ++frame) {
      if (keeps_signatures && frame < kMaxViews && marks[frame] >= 0 && marks[frame] == slot) continue;
      const subresource_record* layer = frame_record_of(*view, record.view_mask, frame);
      if (layer && layer->tile_status) layers.words[layers.count++] = layer->tile_status;
    }
  };
  for (unsigned slot = 0; slot < record.colour_slot_count; ++slot) {
    add(record.colour_slots[slot], int(slot));
    add(record.resolve_slots[slot], -1);
  }
  return layers;
}

command_memory_request synchronisation_request(const synchronised_layers& layers) {
  if (!layers.count) return {};
  return barrier_transitions_request(layers.count)
      .combine({.gpu_bytes = sizeof(gpu::JobHeader) + kJobPlacementSlack, .gpu_alignment = gpu::kJobAlignment});
}

// The frames' write-back leaves the layers' tile signatures behind: their words are cleared before the frames run,
// and an empty job holds the fragment work back until they are.
void synchronise_layers(job_batch& batch, command_allocation& allocation, const synchronised_layers& layers) {
  if (!layers.count) return;
  write_zero_jobs_for(batch, allocation, layers.span());
  gpu::JobHeader& job = *job_place(allocation, sizeof(gpu::JobHeader), gpu::JobType::Empty);
  job = gpu::JobHeader::make(gpu::JobType::Empty).set(gpu::JobHeader::kBarrier, true);
  job_batch_append(batch, job, false);
}

unsigned view_count_of(const subpass_record& record, uint32_t layers) {
  return record.view_mask ? unsigned(std::popcount(record.view_mask)) : std::clamp(layers, 1u, kMaxViews);
}

// Submission orders batches by classes of work: the jobs of earlier hardware passes that a batch waits for become
// the classes of their kinds.
stage_mask classes_of_waits(std::span<const uint32_t> waits) {
  constexpr stage_mask kClassOfKind[kPassJobKinds] = {kVertexClass, kFragmentClass, uint8_t(stage_class::auxiliary)};
  stage_mask mask = 0;
  for (uint32_t reference : waits) mask |= kClassOfKind[reference % kPassJobKinds];
  return mask;
}

job_batch& subpass_batch_new(command_buffer_backend& backend, command_allocation& allocation, const subpass_plan& plan,
                             pass_batch kind, unsigned view) {
  const pass_batch_params& params = plan.batches[size_t(kind)];
  job_batch& batch = *job_batch_create(allocation, kind == pass_batch::main ? batch_kind::main : batch_kind::fragment);
  batch.job_reference = params.job_reference;
  batch.wait_list = reinterpret_cast<uint64_t>(params.waits.data());
  batch.wait_count = int32_t(params.waits.size());
  batch.source_mask = params.source_mask | classes_of_waits(params.waits);
  batch.view_index = view;
  // A view's fragment work reads what its vertex and tiler work binned.
  if (kind == pass_batch::fragment) batch.source_mask |= kVertexClass | (view ? kFragmentClass : 0);
  if (kind == pass_batch::main && view) batch.source_mask |= kVertexClass;
  batch.sealed = true;
  backend.list.append_batch(batch);
  return batch;
}

command_memory_request subpass_begin_request(const subpass_plan& plan, unsigned views) {
  command_memory_request request{.host_bytes = uint32_t(2 * views * (sizeof(job_batch) + alignof(job_batch))),
                                 .host_alignment = alignof(job_batch)};
  command_memory_request frames;
  for (unsigned view = 0; view < views; ++view) frame_request_add(plan.frame.mode, frames);
  request.combine({.gpu_bytes = kSubpassSyncRecordBytes + alignof(subpass_sync_record),
                   .gpu_alignment = alignof(subpass_sync_record)});
  return request.combine(frames);
}

// The vertex-and-tiler batch and the fragment batch of every view; draws go into view 0's first.
void subpass_batches_create(command_buffer_backend& backend, const subpass_plan& plan, command_allocation& allocation,
                            unsigned views) {
  pass_instance& pass = backend.pass;
  for (unsigned view = 0; view < views; ++view) {
    pass.main_batches[view] = &subpass_batch_new(backend, allocation, plan, pass_batch::main, view);
    pass.fragment_batches[view] = &subpass_batch_new(backend, allocation, plan, pass_batch::fragment, view);
  }
  // Later work waits for the last view's batches.
  pass.main_batches[views - 1]->destination_mask = plan.batches[size_t(pass_batch::main)].destination_mask;
  pass.fragment_batches[views - 1]->destination_mask = plan.batches[size_t(pass_batch::fragment)].destination_mask;
  backend.list.current = pass.main_batches[0];
}

// The framebuffer descriptor of every view, which both of the view's batches render into, and the registrations of
// the frames that sign the reference target.
void subpass_views_begin(command_buffer_backend& backend, const subpass_record& record, command_allocation& allocation,
                         unsigned views, const signature_marks& marks) {
  pass_instance& pass = backend.pass;
  const frame_params params = frame_params_of(pass, record);
  record.plan.frame.write_view_frames(*backend.device->job_state, params, allocation, false, nullptr, marks,
                                      pass.frames.data());
  register_signing_frames(pass, backend.fragment_jobs, record, marks, allocation);
  pass.frame_count = views;
  for (unsigned view = 0; view < views; ++view) {
    for (job_batch* batch : {pass.main_batches[view], pass.fragment_batches[view]}) {
      batch->frame_descriptors[0] = pass.frames[view].descriptor;
      batch->frame_count = 1;
    }
  }
}

void subpass_begin_build(command_buffer_backend& backend, const subpass_record& record, command_allocation& allocation,
                         unsigned views, const synchronised_layers& layers, const signature_marks& marks) {
  backend.draw_lists.reset();
  subpass_batches_create(backend, record.plan, allocation, views);
  synchronise_layers(*backend.pass.fragment_batches[0], allocation, layers);
  subpass_views_begin(backend, record, allocation, views, marks);
  auto* sync =
      new (place_gpu_bytes(allocation, alignof(subpass_sync_record), kSubpassSyncRecordBytes)) subpass_sync_record{};
  sync->chunk = allocation.gpu_chunk;
  backend.pass.subpass_record = gpu_address_of(sync);
  backend.pass.system_values = 0;
  backend.pass.draws_begun = false;
  backend.state.viewport_record = nullptr;
}

// The resolves of the targets that the hardware pass stored as they are, from the layers of each of its frames.
Result resolve_stored_targets(command_buffer_backend& backend, const subpass_record& record) {
  const pass_instance& pass = backend.pass;
  for (uint8_t slots = record.plan.resolved_after; slots; slots &= slots - 1) {
    const unsigned slot = unsigned(std::countr_zero(slots));
    const image_view_backend* source = view_at(pass, record.colour_slots[slot].attachment);
    const image_view_backend* destination = view_at(pass, record.resolve_slots[slot].attachment);
    if (!source || !destination) continue;
    for (unsigned frame = 0; frame < pass.frame_count; ++frame) {
      const unsigned layer = record.view_mask ? nth_set_bit(record.view_mask, frame) : frame;
      TRY(resolve_attachment_layer(backend, *source, *destination, pass.area, layer));
    }
  }
  return Result::Ok;
}

}  // namespace

Result subpass_plan_build(subpass_plan& plan, const subpass_record& record) {
  plan.view_mask = uint8_t(record.view_mask);
  plan.colour_count = record.colour_slot_count;
  plan.resolved_after = plan.resolved_in_tile = 0;
  for (uint8_t slot = 0; slot < record.colour_slot_count; ++slot) {
    plan.colours[slot] = colour_desc_of(record.colour_slots[slot], record.resolve_slots[slot], slot);
    // A target that is stored as well is written back as it is, and resolved from memory after the pass.
    attachment_desc& colour = plan.colours[slot];
    if (colour.resolve && record.colour_slots[slot].head.store == store_action::store) {
      colour.resolve = false;
      colour.writeback_map = kOwnWriteBack;
      plan.resolved_after |= uint8_t(1u << slot);
    }
    if (colour.resolve && averaged_in_tile(colour.format)) plan.resolved_in_tile |= uint8_t(1u << slot);
  }
  plan.depth_stencil = depth_desc_of(record.depth_stencil);
  plan.samples = 1;
  for (uint8_t slot = 0; slot < record.colour_slot_count; ++slot) {
    if (record.colour_slots[slot].head.slot_present) {
      plan.samples = std::max(record.colour_slots[slot].head.samples, 1u);
      break;
    }
  }
  if (record.colour_slot_count == 0 && record.has_depth_stencil())
    plan.samples = std::max(record.depth_stencil.head.samples, 1u);
  const auto loads = [](const attachment_desc& desc, uint32_t word) {
    return desc.used && load_actions_have(word, load_action::load);
  };
  plan.preloads = false;
  for (uint8_t slot = 0; slot < plan.colour_count; ++slot)
    plan.preloads |= loads(plan.colours[slot], plan.colours[slot].load_actions);
  plan.preloads |= loads(plan.depth_stencil, plan.depth_stencil.load_actions) ||
                   loads(plan.depth_stencil, plan.depth_stencil.stencil_load_actions);

  const pass_job kinds[kPassBatchKinds] = {pass_job::vertex_tiler, pass_job::fragment, pass_job::density_map};
  for (unsigned kind = 0; kind < kPassBatchKinds; ++kind) {
    const unsigned job = unsigned(kinds[kind]);
    plan.batches[kind] = {.job_reference = int32_t(job_reference(record.pass_index, kinds[kind])),
                          .waits = record.waits[job].span(),
                          .source_mask = record.external_sources[job],
                          .destination_mask = record.later_destinations[job]};
  }
  plan.reference_mask = 0;
  for (uint8_t slot = 0; slot < plan.colour_count; ++slot) {
    const attachment_desc& colour = plan.colours[slot];
    // A target that leaves the pass in a layout without tile status is written unsigned.
    if (colour.used && colour.write_mode == aspect_write::written && colour.writeback_map == kOwnWriteBack &&
        record.colour_slots[slot].head.samples <= 1 && record.colour_slots[slot].head.ends_with_tile_status)
      plan.reference_mask |= uint8_t(1u << slot);
  }
  plan.frame.x_granule = plan.frame.y_granule = 1;
  plan.frame.mode = frame_shader_mode::shader_block;
  TRY(plan.frame.setup(plan.colour_count, plan.colours.data(), plan.depth_stencil, plan.samples,
                       plan.reference_mask != 0, record.view_mask, false));
  if (!plan.frame.has(frame_flag::signature)) plan.reference_mask = 0;
  return Result::Ok;
}

Result begin_subpass(command_buffer_backend& backend, const subpass_record& record) {
  backend.current_subpass = &record;
  const subpass_plan& plan = record.plan;
  if (!backend.memory) return Result::OutOfMemory;
  pass_instance& pass = backend.pass;
  const unsigned views = view_count_of(record, pass.layers);
  // What survives into the tile buffer is loaded by frame shaders before the draws.
  const bool splits_tiles = area_splits_tiles(pass.area, pass.width, pass.height);
  preload_plan preloads;
  if (plan.preloads || splits_tiles) TRY(preload_plan_build(preloads, *backend.device, record, splits_tiles));
  backend.fragment_jobs.reset();
  const signature_marks marks = reference_marks(backend, record, views);
  const synchronised_layers layers = synchronised_layers_of(pass, record, views, marks);
  command_memory_request request = subpass_begin_request(plan, views);
  request.combine(synchronisation_request(layers));
  request.combine(backend.fragment_jobs.registration_request(signing_frames(marks)));
  for (unsigned view = 0; view < views && preloads.loads(); ++view) request.combine(preloads.request);
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    subpass_begin_build(backend, record, allocation, views, layers, marks);
    for (unsigned view = 0; view < views; ++view)
      preload_plan_record(preloads, pass, record, view, pass.frames[view], allocation);
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result end_subpass(command_buffer_backend& backend) {
  pass_instance& pass = backend.pass;
  Result result = Result::Ok;
  if (backend.current_subpass && pass.frame_count && backend.memory) {
    const end_plan& plan = backend.current_subpass->end;
    command_allocation allocation{.memory = backend.memory};
    result = command_memory_allocate(allocation, plan.request(backend).combine(backend.fragment_jobs.request()));
    if (result == Result::Ok) {
      // The pilots decide for every view's frame before it starts: the other views' fragment batches wait for all
      // of view 0's.
      backend.fragment_jobs.emit(*pass.fragment_batches[0], allocation);
      plan.build(backend, allocation);
    }
    command_memory_commit_allocation(allocation);
    if (result == Result::Ok) result = resolve_stored_targets(backend, *backend.current_subpass);
  }
  backend.current_subpass = nullptr;
  pass.frame_count = 0;
  pass.main_batches.fill(nullptr);
  pass.fragment_batches.fill(nullptr);
  backend.list.current = nullptr;
  return result;
}

Result begin_render_pass(command_buffer_backend& backend, const render_pass_desc& desc) {
  pass_instance& pass = backend.pass;
  pass = {};
  pass.render_pass = from_handle<vulkan::render_pass>(desc.render_pass);
  const framebuffer& target = *from_handle<framebuffer>(desc.framebuffer);
  pass.width = target.width;
  pass.height = target.height;
  pass.layers = target.layers;
  pass.area = desc.area;
  if (!backend.memory) return Result::OutOfMemory;
  // What the caller gave lives only as long as the call.
  if (target.has_attachments) {
    pass.views = target.attachments.views;
    pass.view_count = uint32_t(target.attachments.count);
  } else {
    const uint32_t count = desc.attachments.count;
    auto** views = static_cast<const image_view_backend**>(
        command_memory_alloc_host_direct(*backend.memory, count * sizeof(image_view_backend*)));
    if (count && !views) return Result::OutOfMemory;
    for (uint32_t index = 0; index < count; ++index)
      views[index] = &from_handle<image_view>(desc.attachments.data[index])->backend;
    pass.views = views;
    pass.view_count = count;
  }
  // An empty pass keeps only what its end needs, the attachments that it leaves in their final layouts, and its
  // subpasses.
  pass.draws_nothing = desc.draws_nothing;
  if (desc.draws_nothing) return Result::Ok;
  const size_t clear_bytes = desc.clear_values.count * sizeof(VkClearValue);
  auto* clear_values = static_cast<VkClearValue*>(command_memory_alloc_host_direct(*backend.memory, clear_bytes));
  if (clear_bytes && !clear_values) return Result::OutOfMemory;
  if (clear_bytes) std::memcpy(clear_values, desc.clear_values.data, clear_bytes);
  pass.clear_values = clear_values;
  pass.clear_value_count = desc.clear_values.count;
  if (pass.render_pass->step_count == 0) return Result::Ok;
  return begin_subpass(backend, pass.render_pass->record_of(0));
}

Result next_subpass(command_buffer_backend& backend, const next_subpass_desc& desc) {
  pass_instance& pass = backend.pass;
  const vulkan::render_pass& render_pass = *pass.render_pass;
  if (desc.subpass >= render_pass.step_count) return Result::BadInput;
  const subpass_step& step = render_pass.steps[desc.subpass];
  const uint32_t previous = pass.subpass;
  pass.subpass = desc.subpass;
  if (pass.draws_nothing || step.pass_index == render_pass.steps[previous].pass_index) return Result::Ok;
  TRY(end_subpass(backend));
  return begin_subpass(backend, render_pass.subpass_records[step.pass_index]);
}

const subpass_record* current_subpass_record(const command_buffer_backend& backend) {
  const pass_instance& pass = backend.pass;
  if (backend.current_subpass || !pass.draws_nothing) return backend.current_subpass;
  return &pass.render_pass->record_of(pass.subpass);
}

Result end_render_pass(command_buffer_backend& backend) {
  const Result result = end_subpass(backend);
  backend.pass = {};
  return result;
}

}  // namespace quor::vulkan
