// The image built-ins of a kernel module, which the GPU does itself: reads and writes become its image intrinsics, and
// the library's conversions of an image to its index become functions of the handle.
#pragma once

#include <array>

#include "gpu/products/features.h"

namespace llvm {
class CallInst;
class Function;
class Value;
}  // namespace llvm

namespace quor {

struct clcc_builtin_name;

// Defines the two index functions in the module of `kernel` and sends every overload of the library's conversion to
// the one of its access: the index is the low 16 bits of the handle.
void clcc_replace_image_index_conversions(llvm::Function* kernel);
void clcc_create_image_index_function(llvm::Function* kernel, bool read);

// Replaces the calls of declared image reads, and of image writes, in `function` by the GPU's intrinsics.
void clcc_rewrite_image_calls(llvm::Function* function, const gpu::cmpbep_hw_features& features);

// The four components of coordinate argument `argument`, padded with zeros; reordered so that the layer of an array
// comes last when `reorder` or the GPU has resource tables.
std::array<llvm::Value*, 4> clcc_image_coordinates(llvm::CallInst& call, const clcc_builtin_name& name,
                                                   unsigned argument, bool reorder,
                                                   const gpu::cmpbep_hw_features& features);
// The components of argument 1 as two pairs of 16-bit integers: (c0, c1) and (c2, c3).
std::array<llvm::Value*, 2> clcc_image_packed_coordinates(llvm::CallInst& call, const clcc_builtin_name& name,
                                                          const gpu::cmpbep_hw_features& features);

}  // namespace quor
