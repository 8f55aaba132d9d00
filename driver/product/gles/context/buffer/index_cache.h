// What draws have found out about ranges of an element buffer, kept until those bytes change.
#pragma once

#include <list>
#include <map>
#include <memory>

#include "cobj/instance.h"

namespace quor {

// The draw code derives its results from this.
struct gles_index_result {
  virtual ~gles_index_result() = default;
};

struct gles_index_key {
  uint64_t offset;
  uint64_t length;  // In bytes.
  uint32_t kind;    // The index type, and whatever else the result depends on.

  auto operator<=>(const gles_index_key&) const = default;
};

struct gles_index_cache {
  static constexpr size_t kMaxEntries = 1024;

  struct Entry {
    gles_index_key key;
    std::unique_ptr<gles_index_result> result;
  };
  std::list<Entry> entries;  // The most recently used first.
  std::map<gles_index_key, std::list<Entry>::iterator> by_key;
};

void gles_index_cache_invalidate_all(gles_index_cache& cache);
void gles_index_cache_invalidate_range(gles_index_cache& cache, cobj_byte_range changed);

}  // namespace quor
