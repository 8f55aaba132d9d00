// The writers of timeline records. The records of one writer share their timestamp.

#include "cinstr/src/record_table.h"
#include "cinstr/src/timeline_stream.h"
#include "cinstr/timeline.h"
#include "cutils/bits.h"

namespace quor {
namespace {

using enum RecordType;

// Derives the format letter from the C++ type. The order of the tests matters: a 64-bit pointer
// also has the size of an L, so pointers are picked out first. Enums of 32 bits count as I. Other
// sizes, such as a bool, give '?', which occurs in no format.
template <typename Argument>
constexpr char kFormatLetter = std::is_same_v<Argument, std::string_view> ? 's'
                               : std::is_pointer_v<Argument>              ? 'p'
                               : sizeof(Argument) == sizeof(uint64_t)     ? 'L'
                               : sizeof(Argument) == sizeof(uint32_t)     ? 'I'
                                                                          : '?';

// For a pointer and a uint32_t this spells "@tpI".
template <typename... Arguments>
constexpr char kFormatOf[] = {'@', 't', kFormatLetter<Arguments>..., '\0'};

// A record that is still to be given its time and its thread.
template <RecordType kType, typename... Arguments>
auto record(Arguments... arguments) {
  // Stops the build when the arguments do not fit the row. NewCtx with an extra number would spell
  // "@tpI" against the row's "@tp".
  static_assert(cinstr_tl_record_table[to_underlying(kType)].format == kFormatOf<Arguments...>);
  // Captures by value, as emit calls the function twice. A string_view still refers to the
  // caller's text, which has to last until emit returns.
  return [=](TimelineEncoder& encoder, uint64_t time, uint32_t thread) {
    encoder.write(kType, time, thread, arguments...);
  };
}

// Writes its records under one reservation, so they lie next to each other in one packet and are
// dropped together if there is no room or no stream. Nothing may return between the reservation
// and the commit, since the locks would stay held.
template <typename... Records>
Result emit(const Records&... records) {
  // Time and thread are placeholders here; their parameter types give them their full width. A
  // NewCtx takes 4 + 8 + 4 + 8 = 24 bytes with 64-bit pointers.
  TimelineEncoder measure;
  (records(measure, 0, 0), ...);
  uint8_t* position = cinstr_tl_reserve(measure.size());
  if (!position) return Result::BadInput;
  TimelineEncoder encoder(position);
  // Read after the reservation, while the stream is locked, so that times do not run backwards
  // along the stream.
  uint64_t time = cinstr_timestamp();
  (records(encoder, time, cinstr_thread_id()), ...);
  cinstr_tl_commit();
  return Result::Ok;
}

}  // namespace

Result cinstr_tl_obj_new(const void* context) { return emit(record<NewCtx>(context)); }
Result cinstr_tl_obj_attr(const void* context, TimelineApi api) { return emit(record<AttribCtxApiType>(context, api)); }
Result cinstr_tl_device_ctx(const void* context, uint32_t id) { return emit(record<AttribCtxCtxNr>(context, id)); }
Result cinstr_tl_egl_record(const void* context, const void* other) { return emit(record<RetCtxCtx>(context, other)); }
Result cinstr_tl_obj_del(const void* context) { return emit(record<DelCtx>(context)); }
Result cinstr_tl_ctx_del_record(const void* context) { return cinstr_tl_obj_del(context); }

// Announces the context before the records that refer to it. With 64-bit pointers the group takes
// 24 + 28 + 28 + 32 = 112 bytes.
Result cinstr_tl_ctx_records(const void* context, TimelineApi api, uint32_t version, const void* device_context) {
  return emit(record<NewCtx>(context), record<AttribCtxApiType>(context, api),
              record<AttribCtxApiVersion>(context, version), record<RetCtxCtx>(context, device_context));
}

Result cinstr_tl_worker_records(const void* worker, const void* context, uint32_t number) {
  return emit(record<NewLpu>(worker), record<AttribLpuLpuNr>(worker, number), record<LifelinkLpuCtx>(worker, context));
}

Result cinstr_tl_queue_new(const void* queue) { return emit(record<NewQueue>(queue)); }
Result cinstr_tl_queue_del(const void* queue) { return emit(record<DelQueue>(queue)); }
Result cinstr_tl_command_new(const void* command) { return emit(record<NewCommand>(command)); }
Result cinstr_tl_command_del(const void* command) { return emit(record<DelCommand>(command)); }
Result cinstr_tl_event_new(const void* event) { return emit(record<NewEvent>(event)); }
Result cinstr_tl_event_del(const void* event) { return emit(record<DelEvent>(event)); }

// Writes the same record type as the calls below that take the name as a plain uint32_t; both
// types must have 32 bits to match the I.
Result cinstr_tl_command_attr(const void* command, TimelineCommand name) {
  return emit(record<AttribCommandApiName>(command, name));
}

Result cinstr_tl_enqueue_records(const void* command, const void* queue, const void* event) {
  return emit(record<RetCommandQueue>(command, queue), record<DepCommandEvent>(command, event));
}

// Announces the closure as new on each call, before it ties the command to it.
Result cinstr_tl_flush_records(const void* closure, const void* command) {
  return emit(record<NewClosure>(closure), record<RetClosureCommand>(closure, command));
}

Result cinstr_tl_dependency(const void* event, const void* command, bool implicit) {
  // Widens the flag to 0 or 1 in 32 bits, because a bool has no format letter.
  return emit(record<DepEventCommand>(event, command, uint32_t{implicit}));
}

Result cinstr_tl_executor_records(const void* atom, uint32_t number, TimelineAtomType type, uint32_t subtype,
                                  const void* context) {
  return emit(record<NewAtom>(atom, number, type, subtype), record<RetAtomCtx>(atom, context));
}

Result cinstr_tl_executor_record(const void* closure, const void* atom) {
  return emit(record<RetClosureAtom>(closure, atom));
}
// Ends the relation that cinstr_tl_executor_record began, and takes the same pair in the same
// order.
Result cinstr_tl_backend_record(const void* closure, const void* atom) {
  return emit(record<NretClosureAtom>(closure, atom));
}

Result cinstr_tl_backend_records(const void* atom, const void* context) {
  return emit(record<DelAtom>(atom), record<NretAtomCtx>(atom, context));
}

Result cinstr_tl_cl_record_9(const void* queue, const char* device_name) {
  // The conversion picks the letter s; a bare char pointer would count as p and fail the check in
  // record(). The text must be non-null and end with a zero, as its length is measured here.
  return emit(record<AttribQueueDeviceName>(queue, std::string_view(device_name)));
}

Result cinstr_tl_cl_records_a(const void* command, uint32_t api_name, const void* event, const void* context) {
  return emit(record<AttribCommandApiName>(command, api_name), record<RetEventCtx>(event, context));
}

// Unlike cinstr_tl_flush_records, this does not announce the closure; it only adds relations to
// it.
Result cinstr_tl_cl_records_b(const void* closure, const void* kernel, const void* command, uint32_t api_name,
                              const void* event, const void* context) {
  return emit(record<RetClosureKernel>(closure, kernel), record<AttribCommandApiName>(command, api_name),
              record<RetEventCtx>(event, context));
}

Result cinstr_tl_cl_records_c(const void* kernel, const char* name) {
  return emit(record<NewKernel>(kernel), record<AttribKernelName>(kernel, std::string_view(name)));
}

// The api name has no object of its own and belongs to the thread id in its record. Sharing one
// emit gives both records the same thread and time. cinstr_tl_cl_record_38 writes the matching end
// of the block.
Result cinstr_tl_cl_records_d(uint32_t api_name, const void* queue) {
  return emit(record<AttribThreadApiName>(api_name), record<BlockQueue>(queue));
}

Result cinstr_tl_cl_record_10(const void* queue, const void* context) {
  return emit(record<RetQueueCtx>(queue, context));
}
Result cinstr_tl_cl_record_17(const void* event, const void* context) {
  return emit(record<RetEventCtx>(event, context));
}
Result cinstr_tl_cl_queue_record(const void* closure, const void* worker) {
  return emit(record<RetClosureLpu>(closure, worker));
}
Result cinstr_tl_cl_record_31(const void* closure, const void* worker) {
  return emit(record<NretClosureLpu>(closure, worker));
}
Result cinstr_tl_cl_record_35(const void* kernel) { return emit(record<DelKernel>(kernel)); }
Result cinstr_tl_cl_record_36(uint32_t api_name) { return emit(record<AttribThreadApiName>(api_name)); }
Result cinstr_tl_cl_record_38(const void* queue) { return emit(record<NblockQueue>(queue)); }

// The two times come from the caller and are separate from the time of the record itself.
Result cinstr_tl_cl_record_39(const void* closure, uint64_t start, uint64_t end) {
  return emit(record<AttribClosureTimestamps>(closure, start, end));
}

}  // namespace quor
