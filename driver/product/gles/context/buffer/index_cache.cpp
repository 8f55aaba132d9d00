/*
 * Remembers results for index ranges in a list ordered by last use, with a map from each key to
 * its list position. Lookup returns the slot itself, null for a new key, for the caller to fill.
 * List and map must change together, or the map would hold dead iterators.
 */
#include "gles/context/buffer/index_cache.h"

#include "gles/context/buffer/buffer.h"

namespace quor {

std::unique_ptr<gles_index_result>& gles_index_cache_lookup(gles_buffer_record& buffer, const gles_index_key& key) {
  gles_index_cache& cache = buffer.index_cache;
  // Draw after draw asks for the same range, which is then the most recent.
  if (!cache.entries.empty() && cache.entries.front().key == key) return cache.entries.front().result;
  auto [position, is_new] = cache.by_key.try_emplace(key);
  if (is_new)
    position->second = cache.entries.insert(cache.entries.begin(), {key, nullptr});
  else
    cache.entries.splice(cache.entries.begin(), cache.entries, position->second);
  // Only a new key can reach 1025 entries; the last one then goes, never the front one being
  // returned.
  if (cache.entries.size() > cache.kMaxEntries) {
    cache.by_key.erase(cache.entries.back().key);
    cache.entries.pop_back();
  }
  return cache.entries.front().result;
}

void gles_index_cache_release_entry(gles_buffer_record& buffer, const gles_index_key& key) {
  gles_index_cache& cache = buffer.index_cache;
  auto position = cache.by_key.find(key);
  if (position == cache.by_key.end()) return;
  cache.entries.erase(position->second);
  cache.by_key.erase(position);
}

void gles_index_cache_invalidate_all(gles_index_cache& cache) {
  cache.by_key.clear();
  cache.entries.clear();
}

void gles_index_cache_invalidate_range(gles_index_cache& cache, cobj_byte_range changed) {
  cache.entries.remove_if([&](const gles_index_cache::Entry& entry) {
    // Ranges that merely touch do not overlap: bytes 0 to 11 survive a change at 12.
    bool overlaps =
        entry.key.offset < changed.offset + changed.size && changed.offset < entry.key.offset + entry.key.length;
    return overlaps && cache.by_key.erase(entry.key);
  });
}

}  // namespace quor
