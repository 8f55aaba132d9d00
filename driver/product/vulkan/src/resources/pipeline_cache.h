// A pipeline cache: a dictionary from text keys to blobs, which pipeline compilation fills and reads, and which the
// application saves and gives back as bytes. The cache knows nothing of what the blobs hold.
//
// The bytes it saves and loads, little-endian and without padding:
//
//   header   32 bytes: the device's pipeline-cache header (length, version, vendor, device, UUID)
//   entry    8 bytes key length K (with its zero), 8 bytes data length D, 8 bytes use count (written as 0)
//            K bytes of key text, D bytes of data
//   ...      entries follow one another to the end
//
// Saved bytes come back from outside, so loading checks every entry against what was given: an entry that does not
// fit, or whose key is not text of its stated length, ends the load, and the cache keeps what came before it.
#pragma once

#include "vulkan/src/api.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "cutils/dictionary.h"
#include "cutils/mutex.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/object.h"

namespace quor::vulkan {

inline constexpr size_t kPipelineCacheHeaderSize = 32;
using pipeline_cache_header = std::array<uint8_t, kPipelineCacheHeaderSize>;

// One allocation: this head, then the key with its zero, then the data.
struct pipeline_cache_entry {
  static constexpr size_t kMaxKeyLength = 1023;  // Characters, without the zero.

  uint64_t key_length;  // With the zero.
  uint64_t data_length;
  uint64_t use_count;  // 1 when stored or merged, 0 when loaded, and 1 more for each lookup that reads the data.

  char* key() { return reinterpret_cast<char*>(this + 1); }
  const char* key() const { return reinterpret_cast<const char*>(this + 1); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(key() + key_length); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(key() + key_length); }
  uint64_t total_size() const { return sizeof(*this) + key_length + data_length; }
};
static_assert(sizeof(pipeline_cache_entry) == 24, "the head of a saved entry");

class pipeline_cache {
 public:
  object_header header{object_type::pipeline_cache};

  // What pipeline compilation sees of a cache. Both operations lock the cache, so any thread may call them.
  class pipeline_cache_ops {
   public:
    virtual ~pipeline_cache_ops() = default;
    // Stores a copy of `data` under `key`, in place of what was there. When memory runs out nothing is stored, and
    // nothing is reported: the blob is then simply not cached.
    virtual void store(std::string_view key, std::span<const uint8_t> data) = 0;
    // With an empty `destination`: the length of the data under `key`, 0 when absent, and no use is counted.
    // Otherwise a use is counted when the key is present, and the data is copied and its length returned when it is
    // not empty and fits; every other case returns 0.
    virtual uint64_t load(std::string_view key, std::span<uint8_t> destination) = 0;
  };

  // Creates a cache that holds what `initial_data` holds when it begins with `header`; other data leaves it empty.
  // VK_ERROR_OUT_OF_HOST_MEMORY when memory runs out, with nothing left behind.
  static VkResult create(const allocation_callbacks& callbacks, const pipeline_cache_header& header,
                         std::span<const uint8_t> initial_data, pipeline_cache*& cache);
  // Frees every entry and the cache. No other thread may use it meanwhile.
  static void destroy(pipeline_cache* cache);

  pipeline_cache_ops& store_interface() { return store_; }

  // Copies every entry of each source into this cache, each source locked in turn; this cache takes no lock, as the
  // application may not use it meanwhile. VK_ERROR_OUT_OF_HOST_MEMORY keeps what was merged before.
  VkResult merge(std::span<pipeline_cache* const> sources);
  // The saved form, most used entries first, as many as fit whole into `*size` bytes. With a null `data`, `*size`
  // becomes the size of all. VK_INCOMPLETE when not everything fit.
  VkResult get_data(const pipeline_cache_header& header, size_t* size, void* data);

  // Bytes that the saved form of all entries takes, without the header.
  uint64_t total_size() const { return total_; }
  size_t entry_count() const { return cutils_strdict_count(entries_); }

  // Orders entries with the most used first.
  static bool compare_use(const pipeline_cache_entry* a, const pipeline_cache_entry* b) {
    return a->use_count > b->use_count;
  }

 private:
  template <typename T>
  friend void destroy(const allocation_callbacks&, T*);

  explicit pipeline_cache(const allocation_callbacks& callbacks);
  ~pipeline_cache();

  class cache_store final : public pipeline_cache_ops {
   public:
    explicit cache_store(pipeline_cache& cache) : cache_(cache) {}
    void store(std::string_view key, std::span<const uint8_t> data) override;
    uint64_t load(std::string_view key, std::span<uint8_t> destination) override;

   private:
    pipeline_cache& cache_;
  };

  pipeline_cache_entry* new_entry(std::string_view key, std::span<const uint8_t> data, uint64_t use_count);
  void free_entry(pipeline_cache_entry* entry);
  // Takes `entry` in place of any of the same key. On failure `entry` is freed.
  Result insert(pipeline_cache_entry* entry);
  Result load_initial_data(std::span<const uint8_t> entries);
  // Inserts an entry of saved data, with no use counted yet.
  Result load_entry(std::string_view key, std::span<const uint8_t> data);

  allocation_callbacks callbacks_;
  cutils_mutex mutex_;  // Guards the entries, their use counts and the total.
  uint64_t total_ = 0;
  cache_store store_{*this};
  cutils_strdict entries_;  // Keys point into their entries.
};

}  // namespace quor::vulkan
