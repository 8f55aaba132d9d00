#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quor {

// Counts the live allocations of one kind of memory by size class, without locks.
struct cutils_memusage_channel {
  static constexpr unsigned kMaxBuckets = 64;
  using BucketFunction = unsigned (*)(const cutils_memusage_channel& channel, uint64_t size);

  struct Bucket {
    std::atomic<uint64_t> allocations;
    std::atomic<uint64_t> bytes;
  };

  BucketFunction bucket_of;
  const char* name;
  unsigned bucket_count;
  std::array<Bucket, kMaxBuckets> buckets;
};

void cutils_memusage_init(cutils_memusage_channel& channel, const char* name, unsigned bucket_count,
                          cutils_memusage_channel::BucketFunction bucket_of);
void cutils_memusage_add(cutils_memusage_channel& channel, uint64_t size);
void cutils_memusage_sub(cutils_memusage_channel& channel, uint64_t size);
// The bit length of the size, capped at the last bucket.
unsigned cutils_memusage_bucket(const cutils_memusage_channel& channel, uint64_t size);
uint64_t cutils_memusage_total(const cutils_memusage_channel& channel);

}  // namespace quor
