// Texture lookups, brought into the form that the texture unit takes, and derivatives.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

struct cmpbep_tex_op_desc {
  unsigned coord_count = 2;  // The dimensions.
  // CMPBE_OP_CUBE_COORD is applied here; a projective division has been done by the caller.
  lir::Opcode coord_op = CMPBE_OP_UNDEFINED;
  lir::SampleMode sample_mode = lir::SampleMode::Plain;
  uint8_t dim = 0;
  lir::DataClass result_class = lir::DataClass::Float;
  lir::CoordMode coord_mode = lir::CoordMode::Plain;
  uint32_t sampler_type = 0;
  bool is_array = false;  // The coordinate's last lane is the layer.
  bool has_lod = false;   // Else `lod` is a bias, or absent.
  bool is_gather = false;
  bool has_offsets4 = false;  // The operands of `offset` are one offset for each gathered texel.
  bool has_grad = false;      // `lod` is a gradient descriptor.
  bool is_multisample = false;
};

// Those that the lookup does not have are null.
struct cmpbep_tex_operands {
  lir::Node* texture = nullptr;
  lir::Node* sampler = nullptr;
  lir::Node* coord = nullptr;
  lir::Node* lod = nullptr;
  lir::Node* sample = nullptr;
  lir::Node* offset = nullptr;
  lir::Node* depth_ref = nullptr;
};

lir::Node* cmpbep_texture_sample(const lir::Builder& b, lir::Type type, cmpbep_tex_operands operands,
                                 const cmpbep_tex_op_desc& desc);
// The sampler operand is cmpbep_fetch_sampler_index.
lir::Node* cmpbep_texel_fetch(const lir::Builder& b, lir::Type type, const cmpbep_tex_operands& operands,
                              const cmpbep_tex_op_desc& desc);
// The `lod` operand of a lookup with explicit gradients.
lir::Node* cmpbep_texture_grad_descriptor(const lir::Builder& b, lir::Node* texture, lir::Node* sampler, lir::Node* dx,
                                          lir::Node* dy, const cmpbep_tex_op_desc& desc);
// The GPU has no gradients for cube maps, so this derives a level of detail. `operands.coord` is the direction, with
// the layer of an array behind it.
lir::Node* cmpbep_texture_sample_cube_grad(const lir::Builder& b, lir::Type type, cmpbep_tex_op_desc desc,
                                           cmpbep_tex_operands operands, lir::Node* dx, lir::Node* dy,
                                           lir::Node* table);

// The coordinate on a cube's face as two 32-bit floats; the texture operation finds the face through this node.
lir::Node* cmpbep_cube_coord(const lir::Builder& b, lir::Node* direction);
// A level or a bias in signed 8.8 fixed point. A float gives the bits as a float, an integer as an integer.
lir::Node* cmpbep_lod_to_fixed(const lir::Builder& b, lir::Node* lod, bool is_explicit);

lir::Node* cmpbep_derivative(const lir::Builder& b, lir::Node* value, bool is_x, bool is_coarse);

}  // namespace quor
