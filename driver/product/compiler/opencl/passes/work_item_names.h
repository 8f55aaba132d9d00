// The mangled names of the work-item queries that the kernel transformations rewrite, and the dimensions of a launch.
#pragma once

#include <llvm/ADT/StringRef.h>

namespace quor {

inline constexpr llvm::StringLiteral kGlobalId = "_Z13get_global_idj";
inline constexpr llvm::StringLiteral kGlobalSize = "_Z15get_global_sizej";
inline constexpr llvm::StringLiteral kGlobalOffset = "_Z17get_global_offsetj";
inline constexpr llvm::StringLiteral kLocalId = "_Z12get_local_idj";
inline constexpr llvm::StringLiteral kLocalSize = "_Z14get_local_sizej";
inline constexpr llvm::StringLiteral kEnqueuedLocalSize = "_Z23get_enqueued_local_sizej";
inline constexpr llvm::StringLiteral kGroupId = "_Z12get_group_idj";
inline constexpr llvm::StringLiteral kLocalLinearId = "_Z19get_local_linear_idv";
inline constexpr llvm::StringLiteral kGlobalLinearId = "_Z20get_global_linear_idv";
inline constexpr unsigned kDimensions = 3;

}  // namespace quor
