/*
 * Keeps a histogram of live allocations. An add and its later sub each run the channel's bucket
 * function, so both must pass the same size to reach the same bucket. Init comes first, as it sets
 * that function and zeroes the counters.
 */
#include "cutils/memusage.h"

#include <algorithm>
#include <bit>

namespace quor {

void cutils_memusage_init(cutils_memusage_channel& channel, const char* name, unsigned bucket_count,
                          cutils_memusage_channel::BucketFunction bucket_of) {
  channel.name = name;
  channel.bucket_count = bucket_count;
  channel.bucket_of = bucket_of;
  for (auto& bucket : channel.buckets) bucket.allocations = bucket.bytes = 0;
}

void cutils_memusage_add(cutils_memusage_channel& channel, uint64_t size) {
  auto& bucket = channel.buckets[channel.bucket_of(channel, size)];
  ++bucket.allocations;
  bucket.bytes += size;
}

void cutils_memusage_sub(cutils_memusage_channel& channel, uint64_t size) {
  auto& bucket = channel.buckets[channel.bucket_of(channel, size)];
  --bucket.allocations;
  bucket.bytes -= size;
}

unsigned cutils_memusage_bucket(const cutils_memusage_channel& channel, uint64_t size) {
  // Size 0 takes bucket 0. Size 4096 has bit length 13 and takes bucket 13, or bucket 7 if there
  // are 8.
  return std::min<unsigned>(std::bit_width(size), channel.bucket_count - 1);
}

uint64_t cutils_memusage_total(const cutils_memusage_channel& channel) {
  uint64_t total = 0;
  for (const auto& bucket : channel.buckets) total += bucket.bytes;
  return total;
}

}  // namespace quor
