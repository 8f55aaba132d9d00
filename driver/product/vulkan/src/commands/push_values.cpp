/*
 * Fills a job's push table from a template, entry by entry, clipping each write to the table and
 * each read to its source.
 */
#include "vulkan/src/commands/push_values.h"

#include <algorithm>
#include <cstring>

namespace quor::vulkan {

void push_values_fill(std::span<const push_value_entry> entries, uint8_t* destination, uint64_t destination_size,
                      std::span<const push_source> sources) {
  for (const push_value_entry& entry : entries) {
    if (entry.destination >= destination_size) continue;
    // An 8-byte entry at byte 12 of a 16-byte table has room for 4 bytes, which bounds immediates
    // too.
    const uint64_t room = std::min<uint64_t>(entry.size, destination_size - entry.destination);
    uint8_t* to = destination + entry.destination;
    if (entry.source == kPushImmediate16 || entry.source == kPushImmediate32) {
      const uint32_t value = entry.source_offset;
      const uint64_t bytes = entry.source == kPushImmediate16 ? sizeof(uint16_t) : sizeof(uint32_t);
      std::memcpy(to, &value, std::min(bytes, room));
      continue;
    }
    // Zeroing comes first, so a missing, null or short source leaves zeros rather than old table
    // contents.
    std::memset(to, 0, room);
    if (entry.source >= sources.size()) continue;
    const push_source& source = sources[entry.source];
    if (!source.data || entry.source_offset >= source.size) continue;
    std::memcpy(to, source.data + entry.source_offset, std::min(room, source.size - entry.source_offset));
  }
}

}  // namespace quor::vulkan
