#pragma once

namespace quor {

// The application's cache of compiled code. `get` returns the size of the stored value, or 0.
struct gles_blob_cache {
  long (*get)(const void* key, long key_size, void* value, long value_size, void* user) = nullptr;
  void (*set)(const void* key, long key_size, const void* value, long value_size, void* user) = nullptr;
  void* user = nullptr;
};

}  // namespace quor
