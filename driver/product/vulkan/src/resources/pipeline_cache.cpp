/*
 * Stores data under text keys in a string dictionary, where each entry is a single allocation of
 * head, zero-terminated key and data. The same layout serves as the saved form: get_data copies
 * entries behind the header, and create reads them back. Stores, loads and merges all work on this
 * dictionary, and total_ follows the bytes of its entries, so that a size query needs no walk. The
 * helpers new_entry and insert take no lock themselves; cache_store and get_data lock the mutex
 * around their use of the dictionary.
 */
#include "vulkan/src/resources/pipeline_cache.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "vulkan/src/resources/callback_dictionary.h"

namespace quor::vulkan {
namespace {

constexpr size_t kEntryAlignment = alignof(pipeline_cache_entry);

// Copies instead of casting, since saved entries follow one another without padding and a field
// may lie at any address.
template <typename T>
T read_le(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// The key and data of an entry of saved bytes, when it lies wholly within `bytes` and its key is text of the length
// that it states, neither empty (no store makes one) nor longer than a key may be.
struct saved_entry {
  std::string_view key;
  std::span<const uint8_t> data;
  size_t size;
};

std::optional<saved_entry> read_saved_entry(std::span<const uint8_t> bytes) {
  constexpr size_t kHead = sizeof(pipeline_cache_entry);
  if (bytes.size() < kHead) return std::nullopt;
  // The lengths come from the saved bytes, so each is checked before it is used. The key length is
  // bounded by what is left first; then the subtraction for the data cannot wrap, and no sum of
  // two large lengths is formed that could overflow.
  uint64_t key_length = read_le<uint64_t>(bytes.data());
  uint64_t data_length = read_le<uint64_t>(bytes.data() + offsetof(pipeline_cache_entry, data_length));
  uint64_t left = bytes.size() - kHead;
  constexpr uint64_t kShortestKey = 2;  // One character and the zero.
  if (key_length < kShortestKey || key_length > pipeline_cache_entry::kMaxKeyLength + 1 || key_length > left)
    return std::nullopt;
  if (data_length > left - key_length) return std::nullopt;
  const char* key = reinterpret_cast<const char*>(bytes.data() + kHead);
  // The stated length counts the zero: for "abc" it is 4 and strnlen must give 3. An earlier zero
  // gives less and a missing one gives 4, and both are refused.
  if (strnlen(key, key_length) != key_length - 1) return std::nullopt;
  return saved_entry{{key, key_length - 1},
                     bytes.subspan(kHead + key_length, data_length),
                     static_cast<size_t>(kHead + key_length + data_length)};
}

// Keys are cut at the longest that an entry holds.
std::string_view bounded(std::string_view key) { return key.substr(0, pipeline_cache_entry::kMaxKeyLength); }

}  // namespace

pipeline_cache::pipeline_cache(const allocation_callbacks& callbacks) : callbacks_(callbacks) {
  cutils_strdict_init(entries_, callback_dictionary_allocator(callbacks_));
}

pipeline_cache::~pipeline_cache() {
  cutils_strdict_iter iterator = cutils_strdict_iter_init(entries_);
  void* value;
  while (!cutils_strdict_iter_next(iterator, &value).empty()) free_entry(static_cast<pipeline_cache_entry*>(value));
  cutils_strdict_term(entries_);
}

VkResult pipeline_cache::create(const allocation_callbacks& callbacks, const pipeline_cache_header& header,
                                std::span<const uint8_t> initial_data, pipeline_cache*& cache) {
  void* memory = allocate(callbacks, sizeof(pipeline_cache));
  if (!memory) return VK_ERROR_OUT_OF_HOST_MEMORY;
  auto* created = new (memory) pipeline_cache(callbacks);
  // Data with another header is ignored, and the cache is created empty with success. The size is
  // tested first so that the comparison stays within the data.
  bool usable =
      initial_data.size() >= header.size() && std::memcmp(initial_data.data(), header.data(), header.size()) == 0;
  if (usable && failed(created->load_initial_data(initial_data.subspan(header.size())))) {
    destroy(created);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  cache = created;
  return VK_SUCCESS;
}

void pipeline_cache::destroy(pipeline_cache* cache) {
  if (!cache) return;
  // Copied out because the callbacks live in the object that is about to be destroyed.
  allocation_callbacks callbacks = cache->callbacks_;
  vulkan::destroy(callbacks, cache);
}

Result pipeline_cache::load_initial_data(std::span<const uint8_t> entries) {
  while (!entries.empty()) {
    std::optional<saved_entry> saved = read_saved_entry(entries);
    // A malformed entry ends the load without an error. Entries before it stay, but what follows
    // cannot be found, as its position depends on this entry's size.
    if (!saved) return Result::Ok;
    TRY(load_entry(saved->key, saved->data));
    entries = entries.subspan(saved->size);
  }
  return Result::Ok;
}

Result pipeline_cache::load_entry(std::string_view key, std::span<const uint8_t> data) {
  pipeline_cache_entry* entry = new_entry(key, data, 0);
  if (!entry) return Result::OutOfMemory;
  return insert(entry);
}

pipeline_cache_entry* pipeline_cache::new_entry(std::string_view key, std::span<const uint8_t> data,
                                                uint64_t use_count) {
  key = bounded(key);
  // Key "abc" with 10 bytes of data takes the head plus 4 plus 10 bytes. The stored key length
  // includes the zero, so users of the key subtract one.
  size_t size = sizeof(pipeline_cache_entry) + key.size() + 1 + data.size();
  void* memory = allocate(callbacks_, size, kEntryAlignment);
  if (!memory) return nullptr;
  auto* entry = new (memory) pipeline_cache_entry{key.size() + 1, data.size(), use_count};
  std::memcpy(entry->key(), key.data(), key.size());
  entry->key()[key.size()] = '\0';
  if (!data.empty()) std::memcpy(entry->data(), data.data(), data.size());
  return entry;
}

void pipeline_cache::free_entry(pipeline_cache_entry* entry) { release(callbacks_, entry); }

// Takes over the entry: on failure it is freed here, and the caller must not touch it again. An
// older entry under the same key is removed first and stays lost if the insertion then fails.
Result pipeline_cache::insert(pipeline_cache_entry* entry) {
  std::string_view key(entry->key(), entry->key_length - 1);
  void* old;
  if (!failed(cutils_strdict_remove(entries_, key, &old))) {
    auto* replaced = static_cast<pipeline_cache_entry*>(old);
    total_ -= replaced->total_size();
    free_entry(replaced);
  }
  if (Result result = cutils_strdict_insert(entries_, key, entry, false); failed(result)) {
    free_entry(entry);
    return result;
  }
  total_ += entry->total_size();
  return Result::Ok;
}

void pipeline_cache::cache_store::store(std::string_view key, std::span<const uint8_t> data) {
  // An empty key must not get in, because read_saved_entry refuses it and the load of saved data
  // would end there.
  if (key.empty() || key.size() > pipeline_cache_entry::kMaxKeyLength) return;
  std::scoped_lock lock(cache_.mutex_);
  // Running out of memory is not reported; the data is just not cached.
  if (pipeline_cache_entry* entry = cache_.new_entry(key, data, 1)) cache_.insert(entry);
}

uint64_t pipeline_cache::cache_store::load(std::string_view key, std::span<uint8_t> destination) {
  std::scoped_lock lock(cache_.mutex_);
  auto* entry = cutils_strdict_find<pipeline_cache_entry>(cache_.entries_, bounded(key));
  if (!entry) return 0;
  // An empty destination asks for the size and does not count as a use.
  if (destination.empty()) return entry->data_length;
  ++entry->use_count;
  // A destination that is too small gets nothing, not a part. The result 0 then looks like a miss.
  if (entry->data_length == 0 || entry->data_length > destination.size()) return 0;
  std::memcpy(destination.data(), entry->data(), entry->data_length);
  return entry->data_length;
}

VkResult pipeline_cache::merge(std::span<pipeline_cache* const> sources) {
  for (pipeline_cache* source : sources) {
    // Only the source is locked, as Vulkan has the caller synchronise the destination of a merge.
    std::scoped_lock lock(source->mutex_);
    cutils_strdict_iter iterator = cutils_strdict_iter_init(source->entries_);
    void* value;
    while (!cutils_strdict_iter_next(iterator, &value).empty()) {
      const auto* entry = static_cast<const pipeline_cache_entry*>(value);
      // The destination gets its own copy, use count included. It replaces an entry with the same
      // key, so the last source wins, and after a failure what was merged so far stays.
      pipeline_cache_entry* copy =
          new_entry({entry->key(), entry->key_length - 1}, {entry->data(), entry->data_length}, entry->use_count);
      if (!copy || failed(insert(copy))) return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
  }
  return VK_SUCCESS;
}

VkResult pipeline_cache::get_data(const pipeline_cache_header& header, size_t* size, void* data) {
  if (!data) {
    std::scoped_lock lock(mutex_);
    *size = total_ + header.size();
    return VK_SUCCESS;
  }
  if (*size < header.size()) {
    *size = 0;
    return VK_INCOMPLETE;
  }
  auto* out = static_cast<uint8_t*>(data);
  std::memcpy(out, header.data(), header.size());
  std::scoped_lock lock(mutex_);
  size_t written = header.size();
  size_t room = *size - written;
  size_t count = cutils_strdict_count(entries_);
  if (count != 0 && room != 0) {
    // If this allocation fails, only the header is written and the result is VK_INCOMPLETE
    // whenever the cache holds entries.
    auto* sorted = static_cast<pipeline_cache_entry**>(allocate(callbacks_, count * sizeof(void*)));
    if (sorted) {
      cutils_strdict_iter iterator = cutils_strdict_iter_init(entries_);
      void* value;
      for (size_t i = 0; !cutils_strdict_iter_next(iterator, &value).empty(); ++i)
        sorted[i] = static_cast<pipeline_cache_entry*>(value);
      std::stable_sort(sorted, sorted + count, compare_use);
      for (size_t i = 0; i < count; ++i) {
        const pipeline_cache_entry& entry = *sorted[i];
        // Only whole entries are written, and the first that does not fit ends the copy, even if a
        // smaller one would follow.
        if (entry.total_size() > room) break;
        auto* head = out + written;
        std::memcpy(head, &entry, entry.total_size());
        uint64_t unused = 0;
        // Use counts are not saved; load_entry starts them at 0 too.
        std::memcpy(head + offsetof(pipeline_cache_entry, use_count), &unused, sizeof(unused));
        written += entry.total_size();
        room -= entry.total_size();
      }
      release(callbacks_, sorted);
    }
  }
  *size = written;
  // Take a 32-byte header and entries of 100 and 200 bytes in that order: a 200-byte buffer
  // receives 132 of 332 bytes, so the result is VK_INCOMPLETE.
  return written < total_ + header.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

}  // namespace quor::vulkan
