// The timestamps of timer queries.
#include "cframe/pass/frame_record.h"

namespace quor {
namespace {

enum class TimerSlot : uint8_t { GeometryStart, GeometryEnd, FragmentStart, FragmentEnd };
constexpr unsigned kTimerSlotCount = 4;

gpu::WriteValueJob* make_timestamp_job(cframe_frame& frame, const cframe_timer_entry& timer, TimerSlot slot) {
  return cframe_job_upload(*frame.jobs,
                           gpu::WriteValueJob{.target = timer.address + to_underlying(slot) * sizeof(uint64_t)});
}

Result cframe_frame_add_value_job(cframe_frame& frame, const cframe_timer_entry& timer, TimerSlot slot) {
  gpu::WriteValueJob* job = make_timestamp_job(frame, timer, slot);
  if (!job || !cframe_job_batch_open(*frame.jobs)) return Result::OutOfMemory;
  cframe_job_lists_add_value_job(frame.lists, *job);
  return Result::Ok;
}

}  // namespace

Result cframe_frame_query_write(cframe_frame& frame, const cframe_resource* memory, uint64_t address, uint32_t key,
                                bool begin, unsigned& advance) {
  advance = 0;
  auto is_open = [&](const cframe_timer_entry& timer) { return timer.key == key && !timer.ended; };
  cframe_timer_entry* open = std::ranges::find_if(frame.timers, is_open);
  if (begin == (open != frame.timers.end())) return Result::Ok;
  if (begin) {
    if (memory) TRY(cframe_frame_track_resource(frame, *memory, true));
    cframe_timer_entry timer{key, address, false};
    TRY(frame.timers.reserve(frame.timers.size() + 1));
    TRY(cframe_frame_add_value_job(frame, timer, TimerSlot::GeometryStart));
    TRY(frame.timers.push_back(timer));
  } else {
    TRY(cframe_frame_add_value_job(frame, *open, TimerSlot::GeometryEnd));
    open->ended = true;
  }
  advance = kTimerSlotCount;
  return Result::Ok;
}

Result cframe_frame_end_open_timers(cframe_frame& frame) {
  for (const cframe_timer_entry& timer : frame.timers) {
    if (!timer.ended) TRY(cframe_frame_add_value_job(frame, timer, TimerSlot::GeometryEnd));
  }
  return Result::Ok;
}

Result cframe_frame_time_fragment_chain(cframe_frame& frame, cframe_job_chain& chain, bool start) {
  for (const cframe_timer_entry& timer : frame.timers) {
    gpu::WriteValueJob* job =
        make_timestamp_job(frame, timer, start ? TimerSlot::FragmentStart : TimerSlot::FragmentEnd);
    if (!job) return Result::OutOfMemory;
    chain.append_in_order(job->header);
  }
  return Result::Ok;
}

}  // namespace quor
