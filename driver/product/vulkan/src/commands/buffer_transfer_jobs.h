// What a buffer fill or copy hands its program: the attribute buffers and attributes over the destination (and the
// source), the program's arguments and its workgroups. The records of the descriptors are the GPU's; they lie one
// after the other at a 32-byte boundary of the command's GPU memory, the buffers first.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/attribute.h"
#include "vulkan/src/resources/internal_program_records.h"

namespace quor::vulkan {

inline constexpr uint64_t kTransferDescriptorAlignment = 32;

template <size_t N>
struct transfer_descriptors {
  std::array<gpu::AttributeBuffer, N> buffers;
  std::array<gpu::Attribute, N> attributes;
};
static_assert(sizeof(transfer_descriptors<2>) == 48 && sizeof(transfer_descriptors<4>) == 96);

struct fill_job_layout {
  transfer_descriptors<2> descriptors;  // By fill_binding.
  fill_arguments arguments;
  uint32_t workgroups = 1;
};

struct copy_job_layout {
  transfer_descriptors<4> descriptors;  // By copy_binding.
  copy_arguments arguments;
  uint32_t workgroups = 1;
};

// The descriptors' sizes are 32-bit: a fill or copy is made of jobs over at most this many bytes each, a multiple of
// 64, so that every piece starts where the first does within its 64-byte block.
inline constexpr uint64_t kLargestTransferBytes = uint64_t{1} << 31;
// The length of the piece of a transfer of `bytes` that starts `done` bytes in.
inline uint64_t transfer_piece(uint64_t bytes, uint64_t done) {
  return bytes - done < kLargestTransferBytes ? bytes - done : kLargestTransferBytes;
}

// A fill of `words` 32-bit words of `data` from `destination`, which is 4-byte aligned: the 16-byte part through the
// first buffer, the one to three words after it through the second.
fill_job_layout fill_job_layout_of(uint64_t destination, uint64_t words, uint32_t data);

// A copy of `bytes` bytes: as elements of the largest size of 16, 8, 4, 2 and 1 that both addresses are multiples
// of, and the bytes after the last element one by one.
copy_job_layout copy_job_layout_of(uint64_t source, uint64_t destination, uint64_t bytes);

}  // namespace quor::vulkan
