/*
 * Writers reserve bytes in the stream's current buffer, fill them in place and commit; a buffer
 * that is full, flushed or idle for long enough goes to the queue manager as a packet. The
 * stream's lock is held from a successful reservation to its commit and guards the current buffer
 * and the idle count. A second mutex guards the free list alone, so buffers can come back while a
 * writer holds the first lock and waits for one. Packets point into the pool, so destruction has
 * to wait for their return.
 */
#include "cinstr/src/stream.h"

#include <algorithm>

#include "cutils/bits.h"

namespace quor {
namespace {

void free_heap_packet(void*, uint8_t* data) { delete[] data; }

// Needs free_mutex and not the stream's lock, which a writer waiting in take_from_pool still
// holds. The notification is sent under the mutex, so cinstr_stream_destroy cannot finish its wait
// while this still uses the stream.
void return_to_pool(void* owner, uint8_t* data) {
  auto& stream = *static_cast<cinstr_stream*>(owner);
  std::lock_guard lock(stream.free_mutex);
  stream.free_buffers.push_back(data);
  stream.buffer_freed.notify_all();
}

cinstr_packet take_from_pool(cinstr_stream& stream) {
  std::unique_lock lock(stream.free_mutex);
  stream.buffer_freed.wait(lock, [&] { return !stream.free_buffers.empty(); });
  // The size starts behind the header, whose 8 bytes stay unwritten until send_current knows the
  // payload's length.
  cinstr_packet packet{stream.free_buffers.back(), stream.header_size(), return_to_pool, &stream};
  stream.free_buffers.pop_back();
  return packet;
}

// The caller holds the stream's lock, here and in the next two.
void send_current(cinstr_stream& stream) {
  // Emptying the current packet first means that a buffer is handed over once, and that a second
  // flush in a row finds nothing to send.
  cinstr_packet packet = std::exchange(stream.current, {});
  if (!packet.data) return;
  if (stream.header_size() != 0) cinstr_packet_header(stream.settings.kind, packet.data, packet.size);
  cinstr_qmanager_enqueue(stream.manager, packet);
}

// The caller holds the stream's lock. The timer may be halted even from its own callback, as
// fire() runs that without the timer's mutex.
void flush(cinstr_stream& stream) {
  stream.idle_periods.reset();
  if (stream.timer_slot) cinstr_timer_halt(*stream.timer, *stream.timer_slot);
  send_current(stream);
}

// With 16384 bytes of payload and an 8-byte header the capacity is 16392. A buffer filled to 16380
// has no room for 20 more, so it is sent and another one is taken.
bool make_room(cinstr_stream& stream, size_t size) {
  if (stream.current.data && stream.current.size + size <= stream.capacity()) return true;
  // Goes before take_from_pool: with a pool of one buffer, the wait for a free one could otherwise
  // never end.
  send_current(stream);
  if (!cinstr_qmanager_wait_endpoint(stream.manager, stream.settings.lossless)) return false;
  if (size <= stream.settings.buffer_size && stream.settings.buffer_count != 0) {
    stream.current = take_from_pool(stream);
  } else if (stream.settings.flags.has(StreamFlag::Overflow)) {
    // At least a normal capacity, so that later small reservations can share the heap buffer.
    size_t bytes = std::max(size + stream.header_size(), stream.capacity());
    stream.current = {new (std::nothrow) uint8_t[bytes], stream.header_size(), free_heap_packet};
  }
  return stream.current.data;
}

// Flushes only when a whole period has passed without a commit.
void cinstr_stream_idle_flush(void* owner) {
  auto& stream = *static_cast<cinstr_stream*>(owner);
  std::lock_guard lock(stream.lock);
  // A commit sets the count to 0, so the first tick makes it 1 and the second flushes. With a
  // period of 100 ms, a lone commit at 0 is sent at 200, and another commit at 150 moves that to
  // 300. A tick after a flush finds no count and does nothing.
  if (stream.idle_periods && ++*stream.idle_periods > 1) flush(stream);
}

}  // namespace

void cinstr_packet_header(StreamKind kind, uint8_t* packet, size_t size) {
  store_unaligned(packet, PacketHeader{kind, static_cast<uint32_t>(size - sizeof(PacketHeader))});
}

Result cinstr_send_packet(cinstr_qmanager& manager, StreamKind kind, std::span<const uint8_t> payload) {
  size_t size = sizeof(PacketHeader) + payload.size();
  auto* packet = new (std::nothrow) uint8_t[size];
  if (!packet) return Result::BadInput;
  cinstr_packet_header(kind, packet, size);
  std::ranges::copy(payload, packet + sizeof(PacketHeader));
  cinstr_qmanager_enqueue(manager, {packet, size, free_heap_packet});
  return Result::Ok;
}

// Also runs when cinstr_stream_create fails to get the pool; cinstr_stream_destroy then returns at
// once.
cinstr_stream::~cinstr_stream() { cinstr_stream_destroy(*this); }

std::unique_ptr<cinstr_stream> cinstr_stream_create(const cinstr_stream_settings& settings, cinstr_qmanager& manager,
                                                    cinstr_timer* timer) {
  std::unique_ptr<cinstr_stream> stream(new (std::nothrow) cinstr_stream(settings, manager));
  if (stream) stream->pool.reset(new (std::nothrow) uint8_t[stream->capacity() * settings.buffer_count]);
  if (!stream || !stream->pool) return nullptr;
  // Cuts the single allocation into buffers that lie one capacity apart, header included.
  for (size_t index = 0; index < settings.buffer_count; ++index) {
    stream->free_buffers.push_back(&stream->pool[index * stream->capacity()]);
  }
  if (settings.flags.has(StreamFlag::Autoflush)) {
    stream->timer = timer;
    stream->timer_slot = &cinstr_timer_add(*timer, settings.autoflush_ms, true, cinstr_stream_idle_flush, stream.get());
  }
  return stream;
}

// The order matters. The flush releases the stream's lock before the timer slot is removed,
// because the removal waits for a running callback and that callback takes the lock. Only then can
// no new packet appear, and the wait for the buffers is final.
void cinstr_stream_destroy(cinstr_stream& stream) {
  if (!stream.pool) return;
  cinstr_stream_flush(stream);
  if (stream.timer_slot) cinstr_timer_remove(*stream.timer, *stream.timer_slot);
  std::unique_lock lock(stream.free_mutex);
  stream.buffer_freed.wait(lock, [&] { return stream.free_buffers.size() == stream.settings.buffer_count; });
  stream.pool.reset();
}

uint8_t* cinstr_buffer_alloc(cinstr_stream& stream, size_t size) {
  std::unique_lock lock(stream.lock);
  if (!make_room(stream, size)) return nullptr;
  // Leaves the mutex locked on return; the commit adopts it and must therefore run on the same
  // thread. After a null result the lock is free, and there must be no commit.
  lock.release();
  stream.last_reserved = size;
  // Returns the old end of the data and moves the end: at size 8, a reservation of 28 bytes starts
  // at offset 8 and leaves size 36.
  return stream.current.data + std::exchange(stream.current.size, stream.current.size + size);
}

void cinstr_buffer_commit(cinstr_stream& stream, std::optional<size_t> used) {
  std::lock_guard lock(stream.lock, std::adopt_lock);
  // Gives back the unused tail: of 100 bytes reserved and 60 used, 40 are returned. The used count
  // must not exceed the reservation.
  if (used) stream.current.size -= stream.last_reserved - *used;
  // Launches the timer only for the first commit since a flush, so it has to look at the count
  // before the next line sets it.
  if (stream.timer_slot && !stream.idle_periods) cinstr_timer_launch(*stream.timer, *stream.timer_slot);
  stream.idle_periods = 0;
}

void cinstr_stream_flush(cinstr_stream& stream) {
  std::lock_guard lock(stream.lock);
  flush(stream);
}

}  // namespace quor
