// What launches need before any kernel code: a work-group size where the application gave none, and the names of the
// built-in library's symbols through which launch parameters reach a kernel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "compiler/opencl/clcc.h"

namespace quor {

static_assert(sizeof(clcc_ndrange) == 80);

enum class qcl_launch_symbol : uint32_t {
  GlobalOffsetPlusSubdivisionOffset,
  GroupIdSubdivisionOffset,
  GlobalOffset,
  GlobalSize,
  LocalSize,
  EnqueuedLocalSize,
  NumGroups,
  WorkDim,
  LocalMemSize,
  PrivateMemSize,
  ImagePropertiesReadOnly,
  ImagePropertiesWritable,
  SamplerArray,
  PrintfBuffer,
  EventBuffer,
  ProgramScopeStruct,
  ProgramScopeInitialValues,
  DefaultQueue,
  OwnerPayload,
  DeviceEnqueueCommit,
};
inline constexpr size_t kLaunchSymbolCount = 20;

const char* qcl_launch_symbol_name(qcl_launch_symbol symbol);

// The work-items of a work group where a launch names none.
inline constexpr uint32_t kDefaultWorkGroupLimit = 64;

// Local sizes for the global sizes of `dimensions` dimensions, whose product stays within `limit`: powers of two that
// divide the global sizes first, then 8 in one dimension, then the largest divisors.
std::array<size_t, 3> qcl_default_local_size(const size_t* global, uint32_t dimensions, uint32_t limit);
// A copy of the range, with default local sizes where the first is 0.
clcc_ndrange qcl_ndrange_complete(const clcc_ndrange& range);

}  // namespace quor
