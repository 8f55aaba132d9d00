/*
 * Lowers SPIR-V image instructions to texture and image nodes and checks which nodes appear and
 * with what modes. Most tests describe a lookup as a request: sample() makes a function, fills in
 * default handles and coordinate, lets the test adjust the request, and emits it. The test then
 * searches the function's nodes for the opcodes it expects. Other tests cover the steps around a
 * lookup: decoding the operand mask, choosing signedness, packing image and sampler handles, and
 * accessing storage images.
 */
#include "compiler/shader/spirv/images.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

using spv::Dim;
using spv::Op;

constexpr spirv_image_shape k2D{Dim::Dim2D, false, false, false, true, 1};
// Differs from k2D in a single flag, the one set for the lookups that compare with a reference
// value.
constexpr spirv_image_shape k2DShadow{Dim::Dim2D, false, true, false, true, 1};

bool has_node(Function* function, Opcode op) {
  for (const Node* node : cmpbep_function_node_array(function)) {
    if (node->op == op) return true;
  }
  return false;
}

// Returns the first match in array order, or null when the function has no such node. Where
// several may exist, as with gathers at four offsets, the test counts them itself.
const Node* find_node(Function* function, Opcode op) {
  for (const Node* node : cmpbep_function_node_array(function)) {
    if (node->op == op) return node;
  }
  return nullptr;
}

class SpirvImages : public LirTest {
 protected:
  // Replaces the context, so functions sampled earlier in the same test must already have been
  // checked. Functions made afterwards use the feature.
  void with_texture_projection() {
    options_.features.set(gpu::Feature::ISA_implements_texture_projection);
    context_ = cmpbep_context_create({.options = &options_, .kind = ShaderKind::Fragment});
  }

  // A request on constant handles and a float coordinate of `lanes` lanes.
  spirv_sample_request request(const Builder& b, Op opcode, const spirv_image_shape& shape, unsigned lanes) {
    spirv_sample_request r{};
    r.opcode = opcode;
    r.shape = shape;
    // Depth comparison affects the node's type, so it is derived from the opcode and not from the
    // shape.
    r.type = cmpbep_spirv_sample_type(DataClass::Float, false, cmpbep_spirv_sample_is_depth_compare(opcode));
    r.result_class = DataClass::Float;
    r.image = cmpbep_const_zero(b, cmpbep_type_with_lanes(kI16, 2));
    r.sampler = cmpbep_const_zero(b, kI16);
    r.coordinate = cmpbep_const_float(b, cmpbep_type_with_lanes(kF32, lanes), 0.5);
    return r;
  }

  // Builds the request in a new function and returns the function.
  Function* sample(const std::function<void(const Builder&, spirv_sample_request&)>& fill, Op opcode,
                   const spirv_image_shape& shape, unsigned lanes) {
    Function* function = new_function();
    const Builder b(function->entry);
    spirv_sample_request r = request(b, opcode, shape, lanes);
    // `fill` runs after the defaults and before the lookup is emitted. It gets the builder so that
    // its constants land in the same block.
    fill(b, r);
    EXPECT_NE(cmpbep_spirv_emit_sample(b, r), nullptr);
    return function;
  }
};

const auto kNothing = [](const Builder&, spirv_sample_request&) {};

TEST_F(SpirvImages, ProjectionIsDoneHereOnlyWhereTheTextureUnitCannot) {
  Function* divided = sample(kNothing, Op::OpImageSampleProjImplicitLod, k2D, 3);
  EXPECT_TRUE(has_node(divided, CMPBE_OP_PROJECT_Z));
  // The coordinate has already been divided, so the texture node must be in plain mode; projecting
  // again would divide twice.
  EXPECT_EQ(find_node(divided, CMPBE_OP_TEX_SAMPLE)->payload.texture.coord_mode, CoordMode::Plain);

  Function* reference =
      sample([](const Builder& b, spirv_sample_request& r) { r.reference = cmpbep_const_float(b, kF32, 0.25); },
             Op::OpImageSampleProjDrefImplicitLod, k2DShadow, 3);
  const Node* project = find_node(reference, CMPBE_OP_PROJECT_W);
  ASSERT_NE(project, nullptr);
  // With a reference the projection works on four lanes, one more than the coordinate has, and
  // divides by w instead of z.
  EXPECT_EQ(project->type.lanes, 4);
  EXPECT_EQ(find_node(reference, CMPBE_OP_TEX_SAMPLE)->payload.texture.sample_mode, SampleMode::Compare);

  with_texture_projection();
  Function* kept = sample(kNothing, Op::OpImageSampleProjImplicitLod, k2D, 3);
  EXPECT_FALSE(has_node(kept, CMPBE_OP_PROJECT_Z));
  // With the feature on, no divide is emitted and the mode on the texture node asks for the
  // projection instead.
  EXPECT_EQ(find_node(kept, CMPBE_OP_TEX_SAMPLE)->payload.texture.coord_mode, CoordMode::ProjectZ);
}

TEST_F(SpirvImages, TheFirstLevelOperandCounts) {
  struct Case {
    const char* name;
    Op opcode;
    bool bias, lod, grad;
    Opcode sample;
    bool grad_descriptor;
  };
  // Bias comes first, then the level, then the gradients. A gradient descriptor is built only when
  // gradients are alone; in the mixed cases they are ignored, which the absence of that node
  // shows.
  const Case cases[] = {
      {"bias", Op::OpImageSampleImplicitLod, true, false, false, CMPBE_OP_TEX_SAMPLE, false},
      {"bias before gradients", Op::OpImageSampleImplicitLod, true, false, true, CMPBE_OP_TEX_SAMPLE, false},
      {"level", Op::OpImageSampleExplicitLod, false, true, false, CMPBE_OP_TEX_SAMPLE_EXPLICIT, false},
      {"level before gradients", Op::OpImageSampleExplicitLod, false, true, true, CMPBE_OP_TEX_SAMPLE_EXPLICIT, false},
      {"gradients", Op::OpImageSampleExplicitLod, false, false, true, CMPBE_OP_TEX_SAMPLE_EXPLICIT, true},
  };
  for (const Case& c : cases) {
    Function* function = sample(
        [&](const Builder& b, spirv_sample_request& r) {
          Node* level = cmpbep_const_float(b, kF32, 1.5);
          Node* slope = cmpbep_const_float(b, cmpbep_type_with_lanes(kF32, 2), 0.125);
          if (c.bias) r.operands.bias = level;
          if (c.lod) r.operands.lod = level;
          // Gradients need one lane for each of the two dimensions of k2D, whereas bias and level
          // are scalars.
          if (c.grad) r.operands.dx = r.operands.dy = slope;
        },
        c.opcode, k2D, 2);
    EXPECT_TRUE(has_node(function, c.sample)) << c.name;
    EXPECT_EQ(has_node(function, CMPBE_OP_TEX_GRAD_DESC), c.grad_descriptor) << c.name;
  }
}

TEST_F(SpirvImages, WideOffsetsAreNarrowedWithSaturation) {
  Function* function = sample(
      [](const Builder& b, spirv_sample_request& r) {
        r.operands.lod = cmpbep_const_float(b, kF32, 0);
        // A pair of 32-bit integers, wider than the 16-bit lanes checked below. Saturation matters
        // for large values: 70000 becomes 32767, while plain truncation would wrap to 4464.
        r.operands.offset = cmpbep_const_int(b, 3, 2);
      },
      Op::OpImageSampleExplicitLod, k2D, 2);
  const Node* narrow = find_node(function, CMPBE_OP_SNARROW_SAT);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->type.size, Size::B16);
  EXPECT_TRUE(has_node(function, CMPBE_OP_TEX_SAMPLE_EXPLICIT));
}

TEST_F(SpirvImages, GathersTakeTheirComponentAtLevelZero) {
  Function* function =
      sample([](const Builder&, spirv_sample_request& r) { r.gather_component = 2; }, Op::OpImageGather, k2D, 2);
  const Node* gather = find_node(function, CMPBE_OP_TEX_SAMPLE_EXPLICIT);
  ASSERT_NE(gather, nullptr);
  EXPECT_EQ(gather->payload.texture.sample_mode, SampleMode::GatherBlue);

  Function* compared =
      sample([](const Builder& b, spirv_sample_request& r) { r.reference = cmpbep_const_float(b, kF32, 0.5); },
             Op::OpImageDrefGather, k2DShadow, 2);
  EXPECT_EQ(find_node(compared, CMPBE_OP_TEX_SAMPLE_EXPLICIT)->payload.texture.sample_mode, SampleMode::GatherCompare);

  // Four constant offsets: one lookup each.
  Function* offsets = sample(
      [](const Builder& b, spirv_sample_request& r) {
        // The reference to the pointer makes the loop write into the request's own slots.
        for (Node*& offset : r.operands.const_offsets) offset = cmpbep_const_int(b, 1, 2);
      },
      Op::OpImageGather, k2D, 2);
  unsigned lookups = 0;
  // Adds one for each match. Every offset gets its own lookup, and no array node is made to hold
  // them.
  for (const Node* node : cmpbep_function_node_array(offsets)) lookups += node->op == CMPBE_OP_TEX_SAMPLE_EXPLICIT;
  EXPECT_EQ(lookups, 4u);
  EXPECT_FALSE(has_node(offsets, CMPBE_OP_ARRAY));
}

TEST_F(SpirvImages, FetchesReadWithoutTheSampler) {
  Function* function = new_function();
  const Builder b(function->entry);
  spirv_sample_request r = request(b, Op::OpImageFetch, k2D, 2);
  // A fetch addresses texels, so integers replace the default float coordinate, and the level is
  // an integer too.
  r.coordinate = cmpbep_const_int(b, 4, 2);
  r.operands.lod = cmpbep_const_int(b, 1);
  // Cleared to prove that a fetch does not use the sampler handle that request() supplied.
  r.sampler = nullptr;
  ASSERT_NE(cmpbep_spirv_emit_sample(b, r), nullptr);
  EXPECT_TRUE(has_node(function, CMPBE_OP_TEX_FETCH));
}

TEST_F(SpirvImages, ImageOperandsAreReadInTheOrderOfTheirBits) {
  using M = spv::ImageOperandsMask;
  const auto bits = [](std::initializer_list<M> list) {
    uint32_t mask = 0;
    for (M bit : list) mask |= static_cast<uint32_t>(bit);
    return mask;
  };
  {
    // The first word is the mask and ids follow from the lowest bit up. Bias takes 10, Grad takes
    // two ids, 11 and 12, and ConstOffset takes 13. An operand that is not in the mask keeps id 0,
    // as lod does.
    const uint32_t words[] = {bits({M::Bias, M::Grad, M::ConstOffset}), 10, 11, 12, 13};
    const auto ids = cmpbep_spirv_image_operand_ids(words);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->bias, 10u);
    EXPECT_EQ(ids->dx, 11u);
    EXPECT_EQ(ids->dy, 12u);
    EXPECT_EQ(ids->const_offset, 13u);
    EXPECT_EQ(ids->lod, 0u);
  }
  {
    // Not every bit has an id: Sample takes 5 and MakeTexelVisibleKHR takes 6, while the other two
    // bits consume nothing. Giving them ids would run past the end of the words.
    const uint32_t words[] = {bits({M::Sample, M::MakeTexelVisibleKHR, M::NonPrivateTexelKHR, M::ZeroExtend}), 5, 6};
    const auto ids = cmpbep_spirv_image_operand_ids(words);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->sample, 5u);
  }
  // Grad needs two ids and only one follows, so the decoder has to refuse instead of reading past
  // the span.
  const uint32_t short_grad[] = {bits({M::Grad}), 11};
  EXPECT_FALSE(cmpbep_spirv_image_operand_ids(short_grad));
  // An unknown bit is refused, because the number of ids it takes cannot be known.
  const uint32_t unknown[] = {0x40000000};
  EXPECT_FALSE(cmpbep_spirv_image_operand_ids(unknown));
  // An instruction without image operands passes no words at all, not even a mask; that is valid
  // and reads as mask 0.
  const auto none = cmpbep_spirv_image_operand_ids({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->mask, 0u);
}

TEST_F(SpirvImages, ExtendOperandsOverrideTheComponentSign) {
  constexpr uint32_t kSignExtend = 0x1000, kZeroExtend = 0x2000;
  EXPECT_TRUE(cmpbep_spirv_image_is_signed(true, 0));
  EXPECT_FALSE(cmpbep_spirv_image_is_signed(false, 0));
  EXPECT_TRUE(cmpbep_spirv_image_is_signed(false, kSignExtend));
  EXPECT_FALSE(cmpbep_spirv_image_is_signed(true, kZeroExtend));
  // When both bits are set, sign extension wins.
  EXPECT_TRUE(cmpbep_spirv_image_is_signed(false, kSignExtend | kZeroExtend));
}

TEST_F(SpirvImages, SampledImagesPutTheSamplerBetweenTheImageLanes) {
  Function* function = new_function();
  const Builder b(function->entry);
  // Three different values make any mix-up of lanes visible. The packed order is image, sampler,
  // image, or (1, 3, 2), and taking the image back out has to pick lanes 0 and 2 to give (1, 2).
  const uint64_t image_lanes[] = {1, 2}, sampler_lane[] = {3};
  Node* image = cmpbep_const_from_lanes64(b, cmpbep_type_with_lanes(kI16, 2), image_lanes);
  Node* sampler = cmpbep_const_from_lanes64(b, kI16, sampler_lane);
  Node* sampled = cmpbep_spirv_emit_sampled_image(b, image, sampler);
  ASSERT_NE(sampled, nullptr);
  Node* image_again = cmpbep_spirv_emit_image_of_sampled(b, sampled);
  cmpbep_node_new_return(b, {sampled, image_again});
  const cmpbep_simulation run = cmpbep_simulate_function(function, 100);
  ASSERT_TRUE(run.returned);
  EXPECT_EQ(run.results[0].type.lanes, 3);
  EXPECT_EQ(run.results[0][0], 1u);
  EXPECT_EQ(run.results[0][1], 3u);
  EXPECT_EQ(run.results[0][2], 2u);
  EXPECT_EQ(run.results[1][0], 1u);
  EXPECT_EQ(run.results[1][1], 2u);
}

TEST_F(SpirvImages, StorageImagesAreReadWrittenAndSizedWithoutALevel) {
  constexpr spirv_image_shape kStorage{Dim::Dim2D, true, false, false, false, 1};
  Function* function = new_function();
  const Builder b(function->entry);
  Node* image = cmpbep_const_zero(b, cmpbep_type_with_lanes(kI16, 2));
  // Three lanes for a Dim2D shape with its first flag set; the size query below has three lanes as
  // well.
  Node* coordinate = cmpbep_const_int(b, 1, 3);
  const Type texel = cmpbep_type_with_lanes(kI32, 4);
  Node* read = cmpbep_spirv_emit_image_read(b, kStorage, texel, true, image, coordinate);
  ASSERT_NE(read, nullptr);
  // Signedness is passed separately for each access: the read asks for signed and gets the S form,
  // the write passes false and gets the U form, although both use the same integer texel.
  EXPECT_EQ(read->op, CMPBE_OP_IMAGE_LOAD_S);
  EXPECT_NE(cmpbep_spirv_emit_image_write(b, kStorage, false, image, coordinate, read), nullptr);
  EXPECT_TRUE(has_node(function, CMPBE_OP_IMAGE_STORE_U));
  EXPECT_NE(cmpbep_spirv_emit_image_size(b, kStorage, cmpbep_type_with_lanes(kI32, 3), image, nullptr, nullptr),
            nullptr);
  // A missing coordinate is reported by a null result, with the other arguments unchanged from the
  // read that worked.
  EXPECT_EQ(cmpbep_spirv_emit_image_read(b, kStorage, texel, true, image, nullptr), nullptr);
}

}  // namespace
}  // namespace quor::lir
