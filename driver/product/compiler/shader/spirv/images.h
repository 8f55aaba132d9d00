// The SPIR-V image instructions on LIR values: sampling, fetches and gathers, reads and writes of storage images,
// the size, level and sample queries, texel addresses and the joining of images with samplers.
//
// The instruction's operands come in as nodes, and the image type as its shape. The functions bring them into the
// form that the texture and image builders of the lowering take, build in the builder's block and return the node to
// use, or null when a node could not be made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lowering/texture.h"

namespace quor {

// The operands of an OpTypeImage that the instructions read.
struct spirv_image_shape {
  spv::Dim dim;
  bool arrayed;
  bool depth;
  bool multisampled;
  bool sampled;   // Sampled 1: read through a sampler; otherwise a storage image, or not known.
  uint32_t code;  // The image-type code that travels with texture nodes.
};

// What each Dim gives the coordinate of a lookup.
struct spirv_image_dim_row {
  spv::Dim dim;
  uint8_t coordinates;        // That the texture unit reads.
  uint8_t lanes;              // Of the coordinate before the layer or the projective lane.
  lir::Opcode project;        // The division by the projective lane, on GPUs that do not project themselves.
  lir::Opcode project_ref;    // The same with the depth reference in front of that lane.
  lir::CoordMode coordinate;  // Of a projective lookup on GPUs that project themselves.
  uint8_t size_dimensions;    // Of the size queries.
};
const spirv_image_dim_row& cmpbep_spirv_image_dim_row(spv::Dim dim);

// The ids of the image operands that follow a mask, by the mask's bits. Absent operands are 0.
struct spirv_image_operand_ids {
  uint32_t mask;
  uint32_t bias, lod, dx, dy, const_offset, offset, const_offsets, sample, min_lod;
};
// Reads the mask and its operands from the words that start with it; no words give an empty mask. Nullopt when an
// operand is missing or the mask has a bit whose operands are unknown.
std::optional<spirv_image_operand_ids> cmpbep_spirv_image_operand_ids(std::span<const uint32_t> words);

// The image operands of a lookup, read as nodes. Absent operands are null; `const_offsets` holds the four offsets
// of a gather, each a two-lane integer.
struct spirv_image_operand_nodes {
  lir::Node* bias = nullptr;
  lir::Node* lod = nullptr;
  lir::Node* dx = nullptr;
  lir::Node* dy = nullptr;
  lir::Node* offset = nullptr;  // ConstOffset or Offset.
  std::array<lir::Node*, 4> const_offsets{};
  lir::Node* sample = nullptr;
};

// A sampling, fetch or gather instruction (OpImageSampleImplicitLod to OpImageDrefGather).
struct spirv_sample_request {
  spv::Op opcode;
  spirv_image_shape shape;
  lir::Type type;  // Of the result: four lanes, one for a depth-compare sampling.
  lir::DataClass result_class;
  lir::Node* image;
  lir::Node* sampler;  // Not read by OpImageFetch.
  lir::Node* table;    // The resource table, where the GPU has them; may be null.
  lir::Node* coordinate;
  lir::Node* reference = nullptr;  // Of the depth-compare instructions.
  uint32_t gather_component = 0;   // Of OpImageGather.
  spirv_image_operand_nodes operands;
};

// The type of a lookup's result before relaxed precision: float, or an integer of the component's sign; 16-bit for a
// 16-bit component and 32-bit otherwise; one lane for a depth-compare sampling and four otherwise.
lir::Type cmpbep_spirv_sample_type(lir::DataClass result_class, bool is_16_bit, bool one_lane);
// Whether an instruction compares depth and yields one lane: the Dref samplings, but not OpImageDrefGather.
bool cmpbep_spirv_sample_is_depth_compare(spv::Op opcode);

lir::Node* cmpbep_spirv_emit_sample(const lir::Builder& b, const spirv_sample_request& request);

// The sign with which a storage image is read or written: the component type's, unless the image operands say
// SignExtend or ZeroExtend.
bool cmpbep_spirv_image_is_signed(bool component_is_signed, uint32_t image_operands);
// OpImageRead and OpImageWrite of images other than SubpassData. `type` is the texel's, at 32 bits.
lir::Node* cmpbep_spirv_emit_image_read(const lir::Builder& b, const spirv_image_shape& shape, lir::Type type,
                                        bool is_signed, lir::Node* image, lir::Node* coordinate);
lir::Node* cmpbep_spirv_emit_image_write(const lir::Builder& b, const spirv_image_shape& shape, bool is_signed,
                                         lir::Node* image, lir::Node* coordinate, lir::Node* texel);

// OpImageQuerySizeLod (with `lod`) and OpImageQuerySize (without). `type` is a 32-bit integer of the result's lanes.
lir::Node* cmpbep_spirv_emit_image_size(const lir::Builder& b, const spirv_image_shape& shape, lir::Type type,
                                        lir::Node* image, lir::Node* table, lir::Node* lod);
// OpImageQueryLod: the level that a lookup at the coordinate would read, by the sampler's mipmap mode and within the
// image's levels, and the level of detail relative to the base level. `type` is the result's, two float lanes.
lir::Node* cmpbep_spirv_emit_lod_query(const lir::Builder& b, const spirv_image_shape& shape, lir::Type type,
                                       lir::Node* image, lir::Node* sampler, lir::Node* table, lir::Node* coordinate);
// OpImageQueryLevels and OpImageQuerySamples.
lir::Node* cmpbep_spirv_emit_image_count(const lir::Builder& b, lir::Type type, lir::Node* image, lir::Node* table,
                                         bool samples);

// OpImageTexelPointer: the address of a texel of the image at `image_address`, for atomics.
lir::Node* cmpbep_spirv_emit_texel_address(const lir::Builder& b, const spirv_image_shape& shape,
                                           lir::Node* image_address, lir::Node* coordinate);
// OpSampledImage on handles: (image lane 0, sampler, image lane 1), or (image, sampler) for a one-lane image.
lir::Node* cmpbep_spirv_emit_sampled_image(const lir::Builder& b, lir::Node* image, lir::Node* sampler);
// OpImage on a sampled image of two-lane image handles: lanes 0 and 2.
lir::Node* cmpbep_spirv_emit_image_of_sampled(const lir::Builder& b, lir::Node* sampled_image);

}  // namespace quor
