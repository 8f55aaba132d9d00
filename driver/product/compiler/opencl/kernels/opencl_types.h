// Recognises the opaque types of OpenCL C in a module: images, samplers, events, pipes and queues are pointers to
// bodiless structs named "opencl." and the type's name.
#pragma once

#include <cstdint>

namespace llvm {
class Type;
}

namespace quor {

enum class clcc_type_kind : uint32_t {
  None = 0,    // Not a pointer to a bodiless named struct.
  Opaque = 1,  // A pointer to a bodiless struct of another name.
  Image1dRo = 2,
  Image1dBufferRo = 3,
  Image1dArrayRo = 4,
  Image2dRo = 5,
  Image2dArrayRo = 6,
  Image2dDepthRo = 7,
  Image2dArrayDepthRo = 8,
  Image3dRo = 9,
  Image1dWo = 10,
  Image1dBufferWo = 11,
  Image1dArrayWo = 12,
  Image2dWo = 13,
  Image2dArrayWo = 14,
  Image2dDepthWo = 15,
  Image2dArrayDepthWo = 16,
  Image3dWo = 17,
  Image1dRw = 18,
  Image1dBufferRw = 19,
  Image1dArrayRw = 20,
  Image2dRw = 21,
  Image2dArrayRw = 22,
  Image2dDepthRw = 23,
  Image2dArrayDepthRw = 24,
  Image3dRw = 25,
  Sampler = 26,
  Event = 27,
  PipeRo = 28,
  PipeWo = 29,
  Queue = 30,
};

// A struct named "opencl.image2d_ro_t.5" counts as "opencl.image2d_ro_t".
clcc_type_kind clcc_image_type_kind(const llvm::Type* type);
bool clcc_is_image_type(const llvm::Type* type);
bool clcc_is_read_only_image_type(const llvm::Type* type);
bool clcc_is_read_write_image_type(const llvm::Type* type);
bool clcc_is_sampler_type(const llvm::Type* type);

}  // namespace quor
