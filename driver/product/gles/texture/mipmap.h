// Mipmap generation on the GPU: the filter programs of a context, the generator that runs them, and the batches of it
// that are still on the GPU.
#pragma once

#include "cframe/mipmap.h"
#include "cpom/interface_table.h"
#include "gles/context/sync/work_gate.h"
#include "gles/texture/texture.h"

namespace quor {

// The bits of a slot: each program filters for one of them.
inline constexpr unsigned kMipmapOddWidth = 1 << 0, kMipmapOddHeight = 1 << 1, kMipmapHighPrecision = 1 << 2,
                          kMipmapVolume = 1 << 3;
inline constexpr unsigned kMipmapSlotCount = 1 << 4;

struct gles_mipmap_programs {
  gles_mipmap_programs(gles_context& context, cframe_mipmap_ptr generator)
      : context(context), generator(std::move(generator)) {}

  gles_context& context;
  cframe_mipmap_ptr generator;
  // Linked by the first level that needs them; the context's internal programs keep them.
  std::array<gles_program_state*, kMipmapSlotCount> programs{};
  std::array<const gles_location_entry*, kMipmapSlotCount> params{};  // Null where the program has no "params".
  // Submitted batches whose completion callback has not run yet.
  gles_work_gate in_flight;
};

// Returns once every batch submitted so far has completed and its callback has run. Any thread.
void gles_mipmap_wait_idle(gles_mipmap_programs& record);

// The completion callback of a batch, registered with a reference on the event, which it drops. Runs on the thread
// that completes the batch.
void gles_mipmap_job_done(cmar_event* event, EventStatus status, void* record);

}  // namespace quor
