/*
 * Holds the process's timeline stream, describes its record types to the reader and encodes values
 * into it. Opening queues the metadata before the stream is published, so no record can come ahead
 * of its description. A writer then reserves, encodes and commits, sharing timeline_mutex in
 * between, while opening and closing take it exclusively.
 */
#include "cinstr/src/timeline_stream.h"

#include <unistd.h>

#include <cstring>
#include <shared_mutex>

#include "cinstr/src/enum_table.h"
#include "cinstr/src/record_table.h"
#include "cinstr/timeline.h"
#include "cutils/cstr.h"

namespace quor {

std::atomic<uint32_t> cinstr_active_roles;

namespace {

constexpr size_t kBufferSize = 16384;
constexpr size_t kBufferCount = 16;
constexpr size_t kLongestString = 16379;
constexpr uint8_t kProtocolVersion = 3;

// Writers share the mutex from their reservation to their commit, so that the stream cannot go from under them.
std::shared_mutex timeline_mutex;
// Owned, though a plain pointer: cinstr_tl_close deletes it, and cinstr_tl_forget drops it without
// running the destructor.
cinstr_stream* timeline;

// Runs twice, to measure and to write, so both runs must produce the same bytes. Once the rows are
// described, the rest are ordinary records that begin with an id. In a run of names the values
// count up: a first value of 5 with "A B" gives A 5 and B 6.
void write_metadata(TimelineEncoder& encoder) {
  encoder.write(kProtocolVersion, uint8_t{sizeof(void*)}, uint32_t{std::size(cinstr_tl_record_table)});
  for (uint32_t id = 0; const cinstr_tl_record_row& row : cinstr_tl_record_table) {
    encoder.write(id++, row.name, row.description, row.format, row.argument_names);
  }
  encoder.write(RecordType::ProcessAttrib, static_cast<uint32_t>(getpid()));
  for (const cinstr_tl_enum_run& run : cinstr_tl_enum_table()) {
    uint32_t value = run.first_value;
    cutils_cstr_split(run.names, ' ',
                      [&](std::string_view name) { encoder.write(RecordType::Enum, run.argument, value++, name); });
  }
}

Result send_metadata(cinstr_qmanager& manager) {
  TimelineEncoder measure;
  write_metadata(measure);
  std::vector<uint8_t> payload(measure.size());
  TimelineEncoder encoder(payload.data());
  write_metadata(encoder);
  return cinstr_send_packet(manager, StreamKind::TimelineMetadata, payload);
}

}  // namespace

// The length counts the terminator: "abc" becomes the number 4, three letters and a zero, 8 bytes
// in all. Longer text is cut to kLongestString.
void TimelineEncoder::write_one(std::string_view text) {
  text = text.substr(0, kLongestString);
  write_one(static_cast<uint32_t>(text.size() + 1));
  cinstr_tl_write(text.data(), text.size());
  write_one('\0');
}

// Copies bytewise because values are packed and may be unaligned. Without a position only the size
// grows.
void TimelineEncoder::cinstr_tl_write(const void* bytes, size_t count) {
  if (position_) std::memcpy(position_ + size_, bytes, count);
  size_ += count;
}

Result cinstr_tl_open(const cinstr_config& config, cinstr_qmanager& manager, cinstr_timer& timer) {
  auto stream = cinstr_stream_create({StreamKind::TimelineRecords, StreamFlag::Autoflush, kBufferSize, kBufferCount,
                                      config.lossless, config.autoflush_ms},
                                     manager, &timer);
  if (!stream) return Result::BadInput;
  TRY(send_metadata(manager));
  std::lock_guard lock(timeline_mutex);
  timeline = stream.release();
  cinstr_active_roles = config.roles.bits();
  return Result::Ok;
}

// The exclusive lock waits for writers between reservation and commit; later ones find no stream.
// Deleting flushes and waits for the buffers, so the manager and the timer must still be there.
void cinstr_tl_close() {
  cinstr_active_roles = 0;
  std::lock_guard lock(timeline_mutex);
  delete std::exchange(timeline, nullptr);
}

// Another thread of the parent may have held the mutex at the fork, and that thread does not exist
// in the child, so the mutex is built anew. Deleting the stream could wait forever for the same
// reason.
void cinstr_tl_forget() {
  cinstr_active_roles = 0;
  timeline = nullptr;
  std::construct_at(&timeline_mutex);
}

uint8_t* cinstr_tl_reserve(size_t size) {
  std::shared_lock lock(timeline_mutex);
  uint8_t* position = timeline ? cinstr_buffer_alloc(*timeline, size) : nullptr;
  // On success the shared lock stays held, and cinstr_tl_commit adopts it on the same thread.
  if (position) lock.release();
  return position;
}

void cinstr_tl_commit() {
  std::shared_lock lock(timeline_mutex, std::adopt_lock);
  cinstr_buffer_commit(*timeline);
}

uint64_t cinstr_timestamp() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return now.tv_sec * kNanosecondsPerSecond + now.tv_nsec;
}

uint32_t cinstr_thread_id() {
  // Asks the system once per thread instead of once per record.
  thread_local uint32_t id = gettid();
  return id;
}

}  // namespace quor
