// Buffered streams: writers fill a buffer in place, and a full or flushed buffer becomes a packet.
#pragma once

#include <optional>
#include <vector>

#include "cinstr/src/queue_manager.h"
#include "cinstr/src/timer.h"
#include "cutils/flags.h"

namespace quor {

// The first word of a packet.
enum class StreamKind : uint32_t {
  ConnectionHeader = 0x00000000,
  TimelineMetadata = 0x04000000,
  TimelineRecords = 0x04010000,
};

struct PacketHeader {
  StreamKind kind;
  uint32_t payload_size;
};
static_assert(sizeof(PacketHeader) == 8);

// `size` counts the header.
void cinstr_packet_header(StreamKind kind, uint8_t* packet, size_t size);
// Queues a copy of the payload as a packet of its own.
Result cinstr_send_packet(cinstr_qmanager& manager, StreamKind kind, std::span<const uint8_t> payload);

enum class StreamFlag : uint32_t {
  Overflow = 1 << 0,  // A reservation that is larger than a buffer gets one from the heap.
  Autoflush = 1 << 1,
  NoPacketHeader = 1 << 2,
};
QUOR_FLAG_ENUM(StreamFlag);

struct cinstr_stream_settings {
  StreamKind kind;
  Flags<StreamFlag> flags;
  size_t buffer_size;
  size_t buffer_count;
  bool lossless;
  uint32_t autoflush_ms;
};

struct cinstr_stream {
  cinstr_stream(const cinstr_stream_settings& settings, cinstr_qmanager& manager)
      : settings(settings), manager(manager) {}
  ~cinstr_stream();

  size_t header_size() const { return settings.flags.has(StreamFlag::NoPacketHeader) ? 0 : sizeof(PacketHeader); }
  size_t capacity() const { return settings.buffer_size + header_size(); }

  const cinstr_stream_settings settings;
  cinstr_qmanager& manager;
  cinstr_timer* timer = nullptr;
  cinstr_timer_slot* timer_slot = nullptr;

  std::unique_ptr<uint8_t[]> pool;
  std::mutex free_mutex;
  std::condition_variable buffer_freed;
  std::vector<uint8_t*> free_buffers;

  std::mutex lock;  // Held from a reservation to its commit.
  cinstr_packet current;
  size_t last_reserved = 0;
  std::optional<unsigned> idle_periods;  // Since the last commit; nothing after a flush.
};

// Null on failure. `timer` is needed for StreamFlag::Autoflush.
std::unique_ptr<cinstr_stream> cinstr_stream_create(const cinstr_stream_settings& settings, cinstr_qmanager& manager,
                                                    cinstr_timer* timer);
// Flushes, and waits until the queue manager has given every buffer back.
void cinstr_stream_destroy(cinstr_stream& stream);

// Null while no tool is connected, or for a size that the stream cannot hold. Otherwise the stream stays locked until
// the commit, which may say that fewer bytes were used.
uint8_t* cinstr_buffer_alloc(cinstr_stream& stream, size_t size);
void cinstr_buffer_commit(cinstr_stream& stream, std::optional<size_t> used = std::nullopt);
void cinstr_stream_flush(cinstr_stream& stream);

}  // namespace quor
