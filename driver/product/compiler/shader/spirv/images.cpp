// Translates the image instructions: their image operands, the lookups, fetches and gathers with their coordinates,
// the reads and writes of storage images, and the queries.

#include "compiler/shader/spirv/images.h"

#include <algorithm>

#include "compiler/shader/lir/lanes.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/side_effects.h"
#include "compiler/shader/lowering/texture.h"

namespace quor {

using namespace lir;
using spv::Dim;
using spv::ImageOperandsMask;
using spv::Op;

namespace {

// Builds LIR nodes for SPIR-V image instructions, starting from a parsed operand mask and operands
// that are already nodes. A lookup goes through `Lookup`, which fills one descriptor and one
// operand set step by step, then hands both to the texture builders of the lowering. Storage
// reads, writes, queries and handle joins are free functions that keep no state. The dimension
// table is shared by the lookups, the size query and the level-of-detail query, so a changed row
// affects them all. The emit functions return null when a handle or coordinate they check is null.
constexpr spirv_image_dim_row kDimRows[] = {
    {Dim::Dim1D, 1, 1, CMPBE_OP_PROJECT_Y, CMPBE_OP_PROJECT_Z, CoordMode::ProjectY, 1},
    {Dim::Buffer, 1, 1, CMPBE_OP_PROJECT_Y, CMPBE_OP_PROJECT_Z, CoordMode::ProjectY, 1},
    {Dim::Dim2D, 2, 2, CMPBE_OP_PROJECT_Z, CMPBE_OP_PROJECT_W, CoordMode::ProjectZ, 2},
    {Dim::Dim3D, 3, 3, CMPBE_OP_PROJECT_W, CMPBE_OP_PROJECT_W, CoordMode::ProjectW, 3},
    {Dim::Cube, 2, 3, CMPBE_OP_CUBE_COORD, CMPBE_OP_CUBE_COORD, CoordMode::Cube, 2},
    {Dim::Rect, 2, 3, CMPBE_OP_CUBE_COORD, CMPBE_OP_CUBE_COORD, CoordMode::Cube, 2},
    {Dim::SubpassData, 2, 3, CMPBE_OP_CUBE_COORD, CMPBE_OP_CUBE_COORD, CoordMode::Cube, 2},
};

// The image operands in the order of their words, with the number of ids that each takes.
struct OperandRow {
  ImageOperandsMask bit;
  uint32_t spirv_image_operand_ids::*first;
  // Null for an operand that takes a single id; Grad is the one row that sets it.
  uint32_t spirv_image_operand_ids::*second;
};
// The parser walks these rows top to bottom and consumes one or two words per set bit, so the rows
// must stay in ascending bit order, which is the order SPIR-V gives the operands.
constexpr OperandRow kOperandRows[] = {
    {ImageOperandsMask::Bias, &spirv_image_operand_ids::bias, nullptr},
    {ImageOperandsMask::Lod, &spirv_image_operand_ids::lod, nullptr},
    {ImageOperandsMask::Grad, &spirv_image_operand_ids::dx, &spirv_image_operand_ids::dy},
    {ImageOperandsMask::ConstOffset, &spirv_image_operand_ids::const_offset, nullptr},
    {ImageOperandsMask::Offset, &spirv_image_operand_ids::offset, nullptr},
    {ImageOperandsMask::ConstOffsets, &spirv_image_operand_ids::const_offsets, nullptr},
    {ImageOperandsMask::Sample, &spirv_image_operand_ids::sample, nullptr},
    {ImageOperandsMask::MinLod, &spirv_image_operand_ids::min_lod, nullptr},
};
// Operands that are read and not used: the scopes of texel availability and visibility.
constexpr ImageOperandsMask kScopeOperands[] = {ImageOperandsMask::MakeTexelAvailableKHR,
                                                ImageOperandsMask::MakeTexelVisibleKHR};
// Bits without operands.
constexpr ImageOperandsMask kFlagOperands[] = {ImageOperandsMask::NonPrivateTexelKHR,
                                               ImageOperandsMask::VolatileTexelKHR, ImageOperandsMask::SignExtend,
                                               ImageOperandsMask::ZeroExtend};

constexpr bool has(uint32_t mask, ImageOperandsMask bit) { return (mask & static_cast<uint32_t>(bit)) != 0; }

// These coordinates carry the divisor q as an extra last lane, which `reduced_coordinate` keeps
// and `project` consumes.
bool is_projective(Op opcode) {
  return opcode == Op::OpImageSampleProjImplicitLod || opcode == Op::OpImageSampleProjExplicitLod ||
         opcode == Op::OpImageSampleProjDrefImplicitLod || opcode == Op::OpImageSampleProjDrefExplicitLod;
}

bool is_gather(Op opcode) { return opcode == Op::OpImageGather || opcode == Op::OpImageDrefGather; }

// The two gathers are picked out first, because the depth-compare test below does not cover
// OpImageDrefGather and would make it Plain.
SampleMode sample_mode_of(const spirv_sample_request& request) {
  if (request.opcode == Op::OpImageDrefGather) return SampleMode::GatherCompare;
  // Relies on the four gather modes being consecutive in component order: component 2 gives
  // GatherRed + 2. The mask keeps the sum within those four, so 5 would act as 1.
  if (request.opcode == Op::OpImageGather)
    return static_cast<SampleMode>(static_cast<uint32_t>(SampleMode::GatherRed) + (request.gather_component & 3));
  return cmpbep_spirv_sample_is_depth_compare(request.opcode) ? SampleMode::Compare : SampleMode::Plain;
}

// The projective lane q of (c0 .. cn-1, q) moved behind the reference: (c0 .. cn-1, ref, q).
Node* with_reference_before_q(const Builder& b, Node* coordinate, Node* reference, unsigned n) {
  // With n = 2, (x, y, q) is spread to four lanes with q in lane 3, then lane 2 is filled from a
  // splat of the reference, which gives (x, y, ref, q).
  const Type type = cmpbep_type_with_lanes(coordinate->type, n + 2);
  Lanes moved = cmpbep_lanes_identity(n);
  moved[n + 1] = n;
  Node* spread = cmpbep_node_new_swizzle(b, type, moved, coordinate);
  // The combine has a single lane size, so the reference takes the coordinate's size first.
  Node* splat = cmpbep_node_new_splat_lane(b, b.resize(reference, coordinate->type.size), 0, n + 2);
  Lanes from{};
  // Source 1, the splat, supplies lane n alone; for n = 2 the choice is {0, 0, 1, 0}.
  for (unsigned i = 0; i < n + 2; ++i) from[i] = i == n ? 1 : 0;
  return cmpbep_node_new_combine(b, type, from, {spread, splat});
}

// Brings an offset wider than 16 bits down with signed saturation, so 40000 becomes 32767 instead
// of wrapping to a negative value. A null offset stays null, which later steps take as absent.
Node* narrowed_offset(const Builder& b, Node* offset) {
  if (!offset || offset->type.size <= Size::B16) return offset;
  return b.node(CMPBE_OP_SNARROW_SAT, cmpbep_type_with_size_class(offset->type, Size::B16), {offset});
}

// Builds one lookup and is used once: the steps of `build` change the descriptor and operands in
// place, and later steps rely on what earlier ones left there.
class Lookup {
 public:
  Lookup(const Builder& b, const spirv_sample_request& request)
      : b_(b), request_(request), row_(cmpbep_spirv_image_dim_row(request.shape.dim)) {}

  // `describe` runs first since the later steps refine its descriptor. The reference must be in
  // place before `project`, which may replace it with the divided one.
  Node* build() {
    describe();
    operands_.texture = request_.image;
    operands_.sampler = request_.sampler;
    operands_.depth_ref = request_.reference;
    operands_.coord = reduced_coordinate();
    if (!operands_.coord || !project()) return nullptr;
    // A fetch leaves before `choose_level` because it takes only an explicit level and sets its
    // own sampler.
    if (request_.opcode == Op::OpImageFetch) return fetch();
    choose_level();
    operands_.offset = narrowed_offset(b_, request_.operands.offset);
    operands_.sample = request_.operands.sample;
    if (is_gather(request_.opcode)) return gather();
    // `choose_level` makes no gradient descriptor for cubes, so dx and dy go to this builder
    // directly.
    if (desc_.has_grad && request_.shape.dim == Dim::Cube)
      return cmpbep_texture_sample_cube_grad(b_, request_.type, desc_, operands_, request_.operands.dx,
                                             request_.operands.dy, request_.table);
    return cmpbep_texture_sample(b_, request_.type, operands_, desc_);
  }

 private:
  void describe() {
    desc_.coord_count = row_.coordinates;
    desc_.dim = request_.shape.dim == Dim::Dim2D ? 2 : 0;
    desc_.result_class = request_.result_class;
    desc_.sampler_type = request_.shape.code;
    desc_.is_array = request_.shape.arrayed;
    desc_.is_multisample = request_.shape.multisampled;
    desc_.sample_mode = sample_mode_of(request_);
  }

  Node* reduced_coordinate() const {
    Node* coordinate = request_.coordinate;
    if (!coordinate) return nullptr;
    // The bool adds one lane for q or the layer: a 2D array keeps 3 lanes, a plain 2D lookup 2. A
    // wider coordinate is cut, so a four-lane vector used for a plain 2D lookup loses its last two
    // lanes.
    const unsigned lanes = row_.lanes + (is_projective(request_.opcode) || request_.shape.arrayed);
    return coordinate->type.lanes > lanes ? b_.take_lanes(coordinate, lanes) : coordinate;
  }

  // GPUs that project in the texture unit are told which lane divides; the others divide here.
  bool project() {
    // Returns false only when a division here yields no coordinate. Where the unit projects, q
    // stays in the coordinate and the mode says how to use it; cubes need their mode even without
    // projection.
    const bool projective = is_projective(request_.opcode);
    if (b_.context().has_feature(gpu::Feature::ISA_implements_texture_projection)) {
      if (projective || row_.coordinate == CoordMode::Cube) desc_.coord_mode = row_.coordinate;
      return true;
    }
    if (!projective) {
      if (request_.shape.dim == Dim::Cube) desc_.coord_op = CMPBE_OP_CUBE_COORD;
      return true;
    }
    // The reference is divided by q along with the coordinate. In 2D, (4, 2) with reference 1 and
    // q = 2 becomes (2, 1) with reference 0.5, and the reference is then read back from lane 2.
    if (operands_.depth_ref) {
      Node* projected =
          b_.op(row_.project_ref, with_reference_before_q(b_, operands_.coord, operands_.depth_ref, row_.coordinates));
      operands_.depth_ref = b_.lane(projected, row_.coordinates);
      operands_.coord = b_.take_lanes(projected, row_.coordinates);
    } else {
      operands_.coord = row_.project == CMPBE_OP_CUBE_COORD ? cmpbep_cube_coord(b_, operands_.coord)
                                                            : b_.op(row_.project, operands_.coord);
    }
    return operands_.coord != nullptr;
  }

  // Bias, Lod and Grad exclude each other; the first that is given counts.
  void choose_level() {
    const spirv_image_operand_nodes& given = request_.operands;
    // Bias and Lod share the `lod` operand; `has_lod` stays false for a bias, and that alone tells
    // the two apart.
    if (given.bias) {
      operands_.lod = given.bias;
    } else if (given.lod) {
      operands_.lod = given.lod;
      desc_.has_lod = true;
    } else if (given.dx && given.dy) {
      // A gradient counts only when both dx and dy are given. For cubes `lod` stays unset here.
      desc_.has_grad = true;
      if (request_.shape.dim != Dim::Cube)
        operands_.lod =
            cmpbep_texture_grad_descriptor(b_, operands_.texture, operands_.sampler, given.dx, given.dy, desc_);
    }
  }

  Node* fetch() {
    // Without a Lod operand, as with multisampled images, `has_lod` is false and `lod` is null.
    operands_.lod = request_.operands.lod;
    desc_.has_lod = operands_.lod != nullptr;
    operands_.offset = narrowed_offset(b_, request_.operands.offset);
    operands_.sample = request_.operands.sample;
    // OpImageFetch names no sampler, so this index replaces whatever `build` copied from the
    // request.
    operands_.sampler = cmpbep_fetch_sampler_index(b_);
    return cmpbep_texel_fetch(b_, request_.type, operands_, desc_);
  }

  // Runs after `choose_level` and overrides its result: a gather reads at an explicit level 0,
  // whatever level operands were given.
  Node* gather() {
    desc_.is_gather = true;
    desc_.has_lod = true;
    desc_.has_grad = false;
    operands_.lod = cmpbep_const_zero(b_, kF32);
    const auto& offsets = request_.operands.const_offsets;
    Node* list = nullptr;
    // The four separate offsets are used only when all are present and no single offset was given,
    // as both travel in the same operand.
    if (!operands_.offset && std::ranges::all_of(offsets, [](const Node* offset) { return offset != nullptr; })) {
      list = b_.node(CMPBE_OP_ARRAY, kNoValue, offsets);
      desc_.has_offsets4 = true;
      operands_.offset = list;
    }
    Node* texels = cmpbep_texture_sample(b_, request_.type, operands_, desc_);
    // The array node only carries the offsets into the call above and is deleted once that has
    // built its nodes. `operands_.offset` still points to it, so nothing may read the operands
    // after this.
    if (list) cmpbep_node_delete(list);
    return texels;
  }

  // The builder and the request are borrowed and must outlive this object; the row lives in the
  // static table.
  const Builder& b_;
  const spirv_sample_request& request_;
  const spirv_image_dim_row& row_;
  cmpbep_tex_op_desc desc_;
  cmpbep_tex_operands operands_;
};

// A cube counts as layered because storage access addresses its face through the third coordinate,
// as an array does its layer.
bool is_layered(const spirv_image_shape& shape) { return shape.arrayed || shape.dim == Dim::Cube; }

}  // namespace

const spirv_image_dim_row& cmpbep_spirv_image_dim_row(Dim dim) {
  // The fallback below picks row 2 by position, so Dim2D must stay third in the table.
  const auto found = std::ranges::find(kDimRows, dim, &spirv_image_dim_row::dim);
  // Dims beyond the table are those of extensions that the validator refuses; 2D is their stand-in.
  return found == std::end(kDimRows) ? kDimRows[2] : *found;
}

// Mask 0x12 (Lod and Offset) followed by 7 and 9 gives lod 7 and offset 9; with the 9 absent the
// result is nullopt. Words left over after the last operand are ignored.
std::optional<spirv_image_operand_ids> cmpbep_spirv_image_operand_ids(std::span<const uint32_t> words) {
  spirv_image_operand_ids ids{};
  if (words.empty()) return ids;
  ids.mask = words[0];
  uint32_t known = 0;
  for (ImageOperandsMask bit : kFlagOperands) known |= static_cast<uint32_t>(bit);
  size_t next = 1;
  // Consumes one word, or fails when none is left. A null field skips the id without storing it,
  // which keeps the position right for operands that follow.
  const auto take = [&](uint32_t spirv_image_operand_ids::*field) {
    if (next >= words.size()) return false;
    if (field) ids.*field = words[next];
    ++next;
    return true;
  };
  for (const OperandRow& row : kOperandRows) {
    known |= static_cast<uint32_t>(row.bit);
    if (!has(ids.mask, row.bit)) continue;
    if (!take(row.first) || (row.second && !take(row.second))) return std::nullopt;
  }
  // The scope bits lie above those of the table, so their ids come last.
  for (ImageOperandsMask bit : kScopeOperands) {
    known |= static_cast<uint32_t>(bit);
    if (has(ids.mask, bit) && !take(nullptr)) return std::nullopt;
  }
  // Tested only after both loops have added their bits to `known`.
  if ((ids.mask & ~known) != 0) return std::nullopt;
  return ids;
}

// Any class but Float gives Kind::Int; the sign is not part of this type and travels in the
// request's `result_class`.
Type cmpbep_spirv_sample_type(DataClass result_class, bool is_16_bit, bool one_lane) {
  const Kind kind = result_class == DataClass::Float ? Kind::Float : Kind::Int;
  return cmpbep_type_make(kind, is_16_bit ? Size::B16 : Size::B32, one_lane ? 1 : 4);
}

bool cmpbep_spirv_sample_is_depth_compare(Op opcode) {
  return opcode == Op::OpImageSampleDrefImplicitLod || opcode == Op::OpImageSampleDrefExplicitLod ||
         opcode == Op::OpImageSampleProjDrefImplicitLod || opcode == Op::OpImageSampleProjDrefExplicitLod;
}

// The temporary `Lookup` ends with this expression, so its references to the arguments stay valid.
// A null coordinate is caught inside it.
Node* cmpbep_spirv_emit_sample(const Builder& b, const spirv_sample_request& request) {
  if (!request.image) return nullptr;
  return Lookup(b, request).build();
}

bool cmpbep_spirv_image_is_signed(bool component_is_signed, uint32_t image_operands) {
  // SignExtend is tested first and so wins if both bits are set; it makes even an unsigned
  // component signed.
  if (has(image_operands, ImageOperandsMask::SignExtend)) return true;
  if (has(image_operands, ImageOperandsMask::ZeroExtend)) return false;
  return component_is_signed;
}

Node* cmpbep_spirv_emit_image_read(const Builder& b, const spirv_image_shape& shape, Type type, bool is_signed,
                                   Node* image, Node* coordinate) {
  if (!image || !coordinate) return nullptr;
  // Unlike in the lookups, the coordinate is passed on at its full width.
  return cmpbep_image_load(b, type, is_signed, is_layered(shape), image, coordinate);
}

Node* cmpbep_spirv_emit_image_write(const Builder& b, const spirv_image_shape& shape, bool is_signed, Node* image,
                                    Node* coordinate, Node* texel) {
  if (!image || !coordinate || !texel) return nullptr;
  return cmpbep_image_store(b, is_signed, is_layered(shape), image, coordinate, texel);
}

Node* cmpbep_spirv_emit_image_size(const Builder& b, const spirv_image_shape& shape, Type type, Node* image,
                                   Node* table, Node* lod) {
  if (!image) return nullptr;
  const unsigned dimensions = cmpbep_spirv_image_dim_row(shape.dim).size_dimensions;
  // Storage images have no level to choose, so `lod` is ignored on this path.
  if (!shape.sampled) return cmpbep_image_size(b, type, image, table, dimensions, shape.arrayed);
  // Without an explicit level the size is that of level 0.
  Node* level = lod ? lod : cmpbep_const_zero(b, kI16);
  return cmpbep_texture_size(b, type, image, table, level, dimensions, shape.arrayed);
}

Node* cmpbep_spirv_emit_lod_query(const Builder& b, const spirv_image_shape& shape, Type type, Node* image,
                                  Node* sampler, Node* table, Node* coordinate) {
  if (!image || !sampler || !coordinate) return nullptr;
  // The level of detail comes in the low 16 bits of the answer, in signed 8.8 fixed point.
  constexpr double kFixedPointStep = 1.0 / 256;
  constexpr double kHalfLevel = 0.5;
  constexpr unsigned kLevelLane = 0;
  constexpr Type kAnswerLanes = cmpbep_type_with_lanes(kI16, 4);
  // The level comes from derivatives of the coordinate, which need the neighbouring invocations of
  // the quad.
  TexturePayload payload{.needs_quad = true,
                         .tex_dims_override = static_cast<uint8_t>(shape.dim == Dim::Dim2D ? 2 : 0),
                         .clamps = true,
                         .sampler_type = shape.code};
  const spirv_image_dim_row& row = cmpbep_spirv_image_dim_row(shape.dim);
  // Drops a layer lane if there is one, since the layer has no part in the level of detail: three
  // lanes for a 2D array become two.
  Node* place = b.take_lanes(coordinate, row.lanes);
  // The same choice as in `Lookup::project`: the unit maps the cube direction itself, or it is
  // mapped here.
  if (shape.dim == Dim::Cube) {
    if (b.context().has_feature(gpu::Feature::ISA_implements_texture_projection))
      payload.coord_mode = CoordMode::Cube;
    else
      place = cmpbep_cube_coord(b, place);
  }
  Node* answer = cmpbe_build_op158(b, kI64, image, sampler, b.take_lanes(b.resize(place, Size::B32), 4),
                                   cmpbep_const_zero(b, kF16), payload);
  // The 64-bit answer is viewed as four 16-bit lanes, and lane 0 holds its low 16 bits.
  Node* fixed = b.lane(b.bitcast(kAnswerLanes, answer), kLevelLane);
  // The conversion is signed, since a magnified image has a negative level: 384 becomes 1.5 and
  // -128 becomes -0.5.
  Node* level = b.float_op(CMPBE_OP_FMUL, b.convert(CMPBE_OP_S2F, kF32, fixed), kFixedPointStep);

  // The count less one is the last level's index: 10 levels give 9, so below a level of 12 is
  // clamped to 9 and -0.5 to 0.
  Node* last = b.int_op(CMPBE_OP_ISUB, cmpbep_texture_levels_or_samples(b, image, table, kI32, false), 1);
  Node* clamped =
      b.node(CMPBE_OP_FCLAMP, kF32,
             {level, cmpbep_const_zero(b, kF32), b.convert(CMPBE_OP_S2F, kF32, last, Rounding::TowardZero)});
  // Rounds to the nearest level with halves going down: 1.5 gives 1 and 1.6 gives 2. As the input
  // is already clamped, the result stays within the image's levels.
  Node* nearest = b.op(CMPBE_OP_FCEIL, b.float_op(CMPBE_OP_FSUB, clamped, kHalfLevel));

  // The sampler's mipmap mode: with resource tables, the sampler descriptor's own field, where 1 has no mipmaps and 0
  // takes the nearest; the sampler records of the other GPUs number them the other way round.
  const uint64_t without_mipmaps = cmpbep_context_has_shader_resource_tables(b.context()) ? 1 : 0;
  Node* mode = cmpbep_spirv_sampler_load(b, sampler, table);
  Node* mode_word = b.resize(mode, Size::B32);
  // With resource tables, mode 1 reads level 0, mode 0 the nearest level, and any other value the
  // fractional clamped level. Without them, 0 and 1 change places.
  Node* read_level = b.select(
      b.compare(Condition::Equal, mode_word, cmpbep_const_int(b, without_mipmaps)), cmpbep_const_zero(b, kF32),
      b.select(b.compare(Condition::Equal, mode_word, cmpbep_const_int(b, 1 - without_mipmaps)), nearest, clamped));
  // The second lane is the level before clamping, so it may be negative or beyond the last level.
  // The resize brings both lanes to the result's size.
  return b.resize(b.vector({read_level, level}), type.size);
}

Node* cmpbep_spirv_emit_image_count(const Builder& b, Type type, Node* image, Node* table, bool samples) {
  if (!image) return nullptr;
  // `samples` selects the sample count; false asks for the number of levels.
  return cmpbep_texture_levels_or_samples(b, image, table, type, samples);
}

Node* cmpbep_spirv_emit_texel_address(const Builder& b, const spirv_image_shape& shape, Node* image_address,
                                      Node* coordinate) {
  if (!image_address || !coordinate) return nullptr;
  // The result is a 64-bit global pointer. The coordinate is packed with the same layer rule as
  // reads and writes, so atomics on cubes treat the face as a layer too.
  return b.node(CMPBE_OP_TEXEL_ADDRESS, cmpbep_type_make_pointer(Size::B64, Space::Global),
                {image_address, cmpbep_image_coord_pack(b, coordinate, is_layered(shape))});
}

Node* cmpbep_spirv_emit_sampled_image(const Builder& b, Node* image, Node* sampler) {
  if (!image || !sampler) return nullptr;
  const Type type = cmpbep_type_with_lanes(image->type, image->type.lanes + 1);
  // From here on the image handle must have two lanes, because the lane lists below are fixed for
  // a three-lane result.
  if (image->type.lanes == 1) return b.vector({image, sampler});
  // The image spreads to (i0, _, i1) and the sampler to (_, s, _); the combine takes lane 1 from
  // the sampler, giving (i0, s, i1).
  Node* image_lanes = cmpbep_node_new_swizzle(b, type, {0, kUndefinedLane, 1}, image);
  Node* sampler_lane = cmpbep_node_new_swizzle(b, type, {kUndefinedLane, 0, kUndefinedLane}, sampler);
  return cmpbep_node_new_combine(b, type, {0, 1, 0}, {image_lanes, sampler_lane});
}

Node* cmpbep_spirv_emit_image_of_sampled(const Builder& b, Node* sampled_image) {
  if (!sampled_image) return nullptr;
  // Skips the sampler in lane 1, undoing the two-lane case of `cmpbep_spirv_emit_sampled_image`.
  // The pair made from a one-lane image has no lane 2, so it must not come here.
  return cmpbep_node_new_swizzle(b, sampled_image, {0, 2});
}

}  // namespace quor
