// Texture operations on images that the pipeline samples through a YCbCr conversion give RGB:
//
//   t = texture_sample(image, ...)   =>   s = texture_sample(image, ...)
//                                         c = the conversion's component swizzle of s
//                                         t = (matrix × (c.y, c.z, c.x) + offset, c.w)
//
// An RGB identity conversion stops after the swizzle.

#include <array>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/spirv/lir_passes.h"
#include "compiler/shader/support/color_space.h"

namespace quor {

using namespace lir;

namespace {

// VkSamplerYcbcrModelConversion, VkSamplerYcbcrRange and VkComponentSwizzle.
enum class Model : uint32_t { RgbIdentity, YcbcrIdentity, Bt709, Bt601, Bt2020 };
enum class Range : uint32_t { Full, Narrow };
// The order matters: swizzle_components treats everything from R up as a lane of the sample and
// subtracts R to get its number.
enum class Swizzle : uint32_t { Identity, Zero, One, R, G, B, A };

// The 32-bit words of a slot record.
struct Conversion {
  Model model;
  Range range;
  std::array<Swizzle, 4> swizzles;
  uint32_t bit_depth;
};

constexpr unsigned kRgbaLanes = 4;
constexpr unsigned kColourLanes = 3;
constexpr unsigned kSwizzleLaneOfR = static_cast<unsigned>(Swizzle::R);
// A conversion of fewer bits than this is done as one of 8.
constexpr uint32_t kLeastBitDepth = 8;

// Each 64-bit element of the record holds two words, the even-numbered one in its low half. Word
// 3, the swizzle of G, is the high half of words[1]. The casts check nothing, so an unknown number
// passes through as it is.
Conversion decode(const cmpbep_descriptor_set::Conversion& record) {
  const auto word = [&](unsigned index) {
    return static_cast<uint32_t>(record.words[index / 2] >> (index % 2 ? 32 : 0));
  };
  return {static_cast<Model>(word(0)),
          static_cast<Range>(word(1)),
          {static_cast<Swizzle>(word(2)), static_cast<Swizzle>(word(3)), static_cast<Swizzle>(word(4)),
           static_cast<Swizzle>(word(5))},
          word(6)};
}

// Both identity models end in the default, but convert never sends RgbIdentity on to the matrix,
// so from there only YcbcrIdentity takes it. It still needs a standard, because its range has to
// be expanded.
ColorStandard standard_of(Model model, Range range) {
  const bool narrow = range == Range::Narrow;
  switch (model) {
    case Model::Bt601: return narrow ? ColorStandard::Bt601Narrow : ColorStandard::Bt601Full;
    case Model::Bt709: return narrow ? ColorStandard::Bt709Narrow : ColorStandard::Bt709Full;
    case Model::Bt2020: return narrow ? ColorStandard::Bt2020Narrow : ColorStandard::Bt2020Full;
    default: return narrow ? ColorStandard::IdentityNarrow : ColorStandard::IdentityFull;
  }
}

bool is_texture_operation(const Node* node) {
  return node->op == CMPBE_OP_TEX_LOD_QUERY || node->op == CMPBE_OP_TEX_GRAD_DESC || node->op == CMPBE_OP_TEX_SAMPLE ||
         node->op == CMPBE_OP_TEX_SAMPLE_EXPLICIT;
}

// The slot record of the image's binding, if it has one.
const cmpbep_descriptor_set::Conversion* conversion_of(const Context& context, const Symbol* image) {
  const cmpbep_descriptor_layout* pipeline = context.module->descriptor_layout;
  const uint64_t set = cmpbep_metadata_get_int(image->metadata, key::kDescriptorSet);
  const uint64_t binding = cmpbep_metadata_get_int(image->metadata, key::kBinding);
  // The set number indexes an array of kSets entries, so it is checked before the lookup. A
  // binding past the set's count is taken as one without a conversion.
  if (!pipeline || !pipeline->sets || set >= cmpbep_descriptor_layout::kSets) return nullptr;
  const cmpbep_descriptor_set& descriptors = pipeline->sets[set];
  if (!descriptors.conversions || !descriptors.sampler_indices || binding >= descriptors.binding_count) return nullptr;
  const int32_t index = descriptors.sampler_indices[binding];
  // A negative index marks a binding without a conversion.
  return index < 0 ? nullptr : &descriptors.conversions[index];
}

// Lane i of the result is the constant of "zero" and "one", or the lane of the sample that the swizzle names.
Node* swizzle_components(const Builder& b, Node* sample, const Conversion& conversion) {
  std::array<double, kRgbaLanes> constants{};
  Lanes from_sample;
  Lanes choice;
  for (unsigned lane = 0; lane < kRgbaLanes; ++lane) {
    const Swizzle swizzle = conversion.swizzles[lane];
    // Zero and One lanes take these constants; in the other lanes the value is never chosen.
    constants[lane] = swizzle == Swizzle::One;
    // R to A give lanes 0 to 3: B is 5, less 3 for R, so lane 2. Identity keeps its own lane, and
    // so do Zero and One, whose lane is then overridden by the choice.
    from_sample[lane] = swizzle >= Swizzle::R ? static_cast<unsigned>(swizzle) - kSwizzleLaneOfR : lane;
    choice[lane] = swizzle == Swizzle::Zero || swizzle == Swizzle::One;
  }
  Node* fixed = b.floats(sample->type, {constants[0], constants[1], constants[2], constants[3]});
  Node* swizzled = cmpbep_node_new_swizzle(b, sample->type, from_sample, sample);
  return cmpbep_node_new_combine(b, sample->type, choice, {swizzled, fixed});
}

// The first three lanes from YCbCr to RGB; the fourth stays.
Node* convert_colour(const Builder& b, Node* rgba, const Conversion& conversion) {
  const Type colour_type = cmpbep_type_with_lanes(rgba->type, kColourLanes);
  // The sample carries Cr in R, Y in G and Cb in B, while the matrix takes Y, Cb, Cr.
  Node* luma_first = cmpbep_node_new_swizzle(b, rgba, {1, 2, 0});
  const auto columns = cmpbep_yuv_matrix_constants(
      b, colour_type, static_cast<uint32_t>(standard_of(conversion.model, conversion.range)), false,
      std::max(conversion.bit_depth, kLeastBitDepth));
  Node* converted = cmpbep_yuv_apply_matrix(b, columns, luma_first);
  // The identity matrix leaves the lanes as Y, Cb, Cr, so this order puts them back as Cr, Y, Cb,
  // where the sample had them. The other models already yield R, G, B. The last entry is filler,
  // as the combine takes the fourth lane from rgba.
  const Lanes order = conversion.model == Model::YcbcrIdentity ? Lanes{2, 0, 1, 0} : Lanes{0, 1, 2, 0};
  Node* widened = cmpbep_node_new_swizzle(b, rgba->type, order, converted);
  return cmpbep_node_new_combine(b, rgba->type, Lanes{0, 0, 0, 1}, {widened, rgba});
}

// Builds the conversion on a clone of the operation and then deletes the original. An operation
// without a slot record is left alone, which also counts as success.
bool convert(Context& context, Node* node) {
  Symbol* image = cmpbep_node_root_symbol(cmpbep_node_get_operand(node, 0));
  const cmpbep_descriptor_set::Conversion* record = image ? conversion_of(context, image) : nullptr;
  if (!record) return true;
  // Set before the lane check, so the image is marked even when this operation's own result is
  // left as it is.
  cmpbep_metadata_set_bool(image->metadata, key::kMayReadYuv);
  if (node->type.lanes != kRgbaLanes) return true;
  const Conversion conversion = decode(*record);
  const Builder b = Builder::before(node);
  const std::vector<Node*> operands(node->operands.begin(), node->operands.end());
  // The result is built from the clone, not from the node. If it used the node itself, replacing
  // the node's uses would make the result feed on itself.
  Node* sample = b.clone(node, operands);
  Node* result = swizzle_components(b, sample, conversion);
  if (conversion.model != Model::RgbIdentity) result = convert_colour(b, result, conversion);
  cmpbep_node_replace_uses(node, result);
  cmpbep_node_delete(node);
  return true;
}

}  // namespace

bool yuv_conversion(cmpbep_pass_context& pass) {
  for (Block* block : pass.function->blocks) {
    // The operations are gathered before any is converted, because each conversion inserts a clone
    // that is a texture operation too and changes the node list being walked. A clone that was
    // visited would be converted a second time.
    std::vector<Node*> operations;
    for (Node* node : block->nodes()) {
      if (is_texture_operation(node)) operations.push_back(node);
    }
    for (Node* node : operations) {
      if (!convert(pass.context, node)) return false;
    }
  }
  return true;
}

}  // namespace quor
