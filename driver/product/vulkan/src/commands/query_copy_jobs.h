// What vkCmdCopyQueryPoolResults hands the query copy program: the output table, a GPU record of one attribute buffer
// over the destination and the four elements that the program may write of each query's output, and the parameters.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/attribute.h"
#include "vulkan/src/resources/internal_program_records.h"

namespace quor::vulkan {

struct query_copy_table {
  gpu::AttributeBuffer buffer;             // Element n is the output of query n.
  std::array<gpu::Attribute, 4> elements;  // By query_copy_binding.
};
static_assert(sizeof(query_copy_table) == 48);
inline constexpr uint64_t kQueryCopyTableAlignment = 32;

// The outputs of `count` queries, `stride` bytes apart from `destination`, of a pool of `query_bytes` a query whose
// queries have one value, or two.
query_copy_table query_copy_table_of(uint64_t destination, uint64_t stride, uint32_t count, uint64_t query_bytes,
                                     bool two_values);

}  // namespace quor::vulkan
