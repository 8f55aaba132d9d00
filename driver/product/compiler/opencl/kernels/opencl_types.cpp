// Recognises the opaque OpenCL C types by the names of their structs, and gives the kind of each.

#include "compiler/opencl/kernels/opencl_types.h"

#include <llvm/IR/DerivedTypes.h>

namespace quor {
namespace {

using enum clcc_type_kind;

constexpr llvm::StringLiteral kPrefix = "opencl.";

struct NamedKind {
  llvm::StringLiteral name;
  clcc_type_kind kind;
};

constexpr NamedKind kKinds[] = {
    {"opencl.image1d_ro_t", Image1dRo},
    {"opencl.image1d_buffer_ro_t", Image1dBufferRo},
    {"opencl.image1d_array_ro_t", Image1dArrayRo},
    {"opencl.image2d_ro_t", Image2dRo},
    {"opencl.image2d_array_ro_t", Image2dArrayRo},
    {"opencl.image2d_depth_ro_t", Image2dDepthRo},
    {"opencl.image2d_array_depth_ro_t", Image2dArrayDepthRo},
    {"opencl.image3d_ro_t", Image3dRo},
    {"opencl.image1d_wo_t", Image1dWo},
    {"opencl.image1d_buffer_wo_t", Image1dBufferWo},
    {"opencl.image1d_array_wo_t", Image1dArrayWo},
    {"opencl.image2d_wo_t", Image2dWo},
    {"opencl.image2d_array_wo_t", Image2dArrayWo},
    {"opencl.image2d_depth_wo_t", Image2dDepthWo},
    {"opencl.image2d_array_depth_wo_t", Image2dArrayDepthWo},
    {"opencl.image3d_wo_t", Image3dWo},
    {"opencl.image1d_rw_t", Image1dRw},
    {"opencl.image1d_buffer_rw_t", Image1dBufferRw},
    {"opencl.image1d_array_rw_t", Image1dArrayRw},
    {"opencl.image2d_rw_t", Image2dRw},
    {"opencl.image2d_array_rw_t", Image2dArrayRw},
    {"opencl.image2d_depth_rw_t", Image2dDepthRw},
    {"opencl.image2d_array_depth_rw_t", Image2dArrayDepthRw},
    {"opencl.image3d_rw_t", Image3dRw},
    {"opencl.sampler_t", Sampler},
    {"opencl.event_t", Event},
    {"opencl.pipe_ro_t", PipeRo},
    {"opencl.pipe_wo_t", PipeWo},
    {"opencl.queue_t", Queue},
};

bool kind_between(const llvm::Type* type, clcc_type_kind first, clcc_type_kind last) {
  clcc_type_kind kind = clcc_image_type_kind(type);
  return kind >= first && kind <= last;
}

}  // namespace

clcc_type_kind clcc_image_type_kind(const llvm::Type* type) {
  const auto* pointer = llvm::dyn_cast<llvm::PointerType>(type);
  if (!pointer || pointer->isOpaque()) return None;
  const auto* pointee = llvm::dyn_cast<llvm::StructType>(pointer->getPointerElementType());
  if (!pointee || !pointee->isOpaque() || pointee->isLiteral()) return None;
  llvm::StringRef name = pointee->getName();
  if (!name.startswith(kPrefix)) return Opaque;
  // LLVM tells two structs of one name apart with a numbered suffix.
  llvm::StringRef opencl_type = name.drop_front(kPrefix.size()).split('.').first;
  llvm::StringRef base = name.take_front(kPrefix.size() + opencl_type.size());
  for (const NamedKind& known : kKinds) {
    if (known.name == base) return known.kind;
  }
  return Opaque;
}

bool clcc_is_image_type(const llvm::Type* type) { return kind_between(type, Image1dRo, Image3dRw); }
bool clcc_is_read_only_image_type(const llvm::Type* type) { return kind_between(type, Image1dRo, Image3dRo); }
bool clcc_is_read_write_image_type(const llvm::Type* type) { return kind_between(type, Image1dRw, Image3dRw); }
bool clcc_is_sampler_type(const llvm::Type* type) { return clcc_image_type_kind(type) == Sampler; }

}  // namespace quor
