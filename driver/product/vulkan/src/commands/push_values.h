// Push values: the 64-bit slots of fast-access uniforms that a job hands its shader, filled from a stage program's
// template before the job runs.
//
//   template { slot 10 offset 0, 8 bytes -> 0 ; immediate 7 -> 12 }   push block { 1, 2 }
//   =>  table { 1, 2, 0, 7 } (32-bit words)
#pragma once

#include <cstdint>
#include <span>

#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {

// The bytes that one source of a template may be read from.
struct push_source {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

// Writes each entry of the template into `destination`, which holds `destination_size` bytes. An entry reads its
// source slot, or stores its immediate: 16 bits for kPushImmediate16, 32 for kPushImmediate32. What lies beyond a
// source, or beyond the sources given, reads as zero; what lies beyond the destination is not written.
void push_values_fill(std::span<const push_value_entry> entries, uint8_t* destination, uint64_t destination_size,
                      std::span<const push_source> sources);

}  // namespace quor::vulkan
