/*
 * Builds small fragment functions node by node and checks what a subpass read becomes in them. The
 * fixture tags an image variable with a base attachment index and gives the module an attachment
 * map through its descriptor layout; the map and the image operand then decide the form of the
 * read. A constant index mapped to a render target gives a tile load, an index known at run time a
 * call to a shared wrapper, and an unmapped attachment a texel fetch. The map has to be filled
 * before the read is made.
 */
#include "compiler/shader/spirv/input_attachments.h"

#include <gtest/gtest.h>

#include "compiler/shader/lir/fold.h"
#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "gpu/formats/pixel_format.h"

namespace quor::lir {
namespace {

constexpr Type kFloat4 = cmpbep_type_with_lanes(kF32, 4);
constexpr Type kInt4 = cmpbep_type_with_lanes(kI32, 4);
// Base index written on the test's variable. The attachment looked up is this plus the element, so
// element 2 is found under 6 in the map.
constexpr uint32_t kBase = 4;

unsigned count(Function* function, Opcode op) {
  unsigned found = 0;
  for (const Node* node : cmpbep_function_node_array(function)) found += node->op == op;
  return found;
}

// Gives the first match in node order, or null, which the last test uses as proof that an opcode
// is absent.
const Node* find(Function* function, Opcode op) {
  for (const Node* node : cmpbep_function_node_array(function)) {
    if (node->op == op) return node;
  }
  return nullptr;
}

class SpirvInputAttachments : public LirTest {
 protected:
  SpirvInputAttachments() {
    context_ = cmpbep_context_create_spirv({.options = &options_, .kind = ShaderKind::Fragment});
    // Marks the entries as unused, since a zero left by value initialisation would read as
    // attachment index 0. The module reaches map_ through a pointer to layout_, so entries that a
    // test adds later are seen by its reads.
    map_.indices.fill(cmpbep_input_attachment_map::kEnd);
    layout_.input_attachments = &map_;
    context_->module->descriptor_layout = &layout_;
    function_ = new_function();
    b_ = Builder(function_->entry);
  }

  // The attachment variable, an array of `length` elements when it is not 1 (0: without a size).
  Symbol* attachment(uint32_t length = 1) {
    Symbol* symbol = cmpbe_symbol_new(*context_, "inputs", Space::Image, 1, 1);
    cmpbep_metadata_set_int(symbol->metadata, key::kInputAttachmentIndex, kBase);
    if (length != 1) {
      // The symbol keeps the address of array_, so a second array made in the same test would
      // overwrite the type of the first.
      element_ = cmpbep_type_desc_basic(context_->arena, kI32, false, cmpbe_chunk_TPGE_precision::High);
      array_ = cmpbep_type_desc_array(context_->arena, element_, length);
      symbol->type = &array_;
    }
    return symbol;
  }

  // The constants go into the block b_ points at, so b_ has to be on the function under test
  // before this is called.
  spirv_subpass_read read(Node* image, Type type, bool is_signed = false) {
    return {type, image, cmpbep_const_int(b_, 0, 1, Size::B16), cmpbep_const_int(b_, 1, 2), is_signed};
  }

  void map(uint32_t entry, uint32_t index, uint8_t slot, uint32_t format = 0) {
    map_.indices[entry] = static_cast<int32_t>(index);
    map_.slots[entry] = slot;
    // Formats are kept by slot, not by entry; the bound keeps slots past the render targets from
    // indexing the array.
    if (slot < cmpbep_input_attachment_map::kRenderTargets) map_.formats[slot] = format;
  }

  cmpbep_input_attachment_map map_{};
  cmpbep_descriptor_layout layout_{};
  cmpbe_chunk_TYPE element_{};
  cmpbe_chunk_TYPE array_{};
  Function* function_ = nullptr;
  Builder b_{nullptr};
};

TEST_F(SpirvInputAttachments, AConstantIndexReadsItsRenderTargetDirectly) {
  map(0, kBase + 2, 3, gpu::format_code(gpu::FormatIndex::Rgba8Unorm));
  // Bit 0 is set beforehand to show that the read adds its own bit and keeps the rest: slot 3
  // gives 1 | 1 << 3 = 0b1001.
  cmpbep_metadata_set_int(context_->metadata(), key::kReadResources, 1);
  Node* image = b_.int_op(CMPBE_OP_IADD, cmpbep_node_new_symbol_ref(b_, kI16, attachment(0)), 2);
  const size_t functions = context_->module->functions.size();
  Node* texel = cmpbep_spirv_subpass_read(b_, {}, read(image, kFloat4));
  ASSERT_NE(texel, nullptr);
  EXPECT_EQ(texel->type, kFloat4);
  EXPECT_EQ(context_->module->functions.size(), functions);
  const Node* tile = find(function_, CMPBE_OP_LD_TILE);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(cmpbep_const_get_lane_int(tile->operands[0]), 3u);
  EXPECT_EQ(cmpbep_metadata_get_int(context_->metadata(), key::kReadResources), 0b1001u);
}

TEST_F(SpirvInputAttachments, IntegerReadsOfFloatTargetsConvert) {
  map(0, kBase, 1, gpu::format_code(gpu::FormatIndex::Rgba8Unorm));
  Node* texel = cmpbep_spirv_subpass_read(b_, {}, read(cmpbep_node_new_symbol_ref(b_, kI16, attachment()), kInt4));
  ASSERT_NE(texel, nullptr);
  // The Rgba8Unorm target yields floats, so an integer result needs a conversion, and is_signed
  // left at false picks the unsigned one.
  EXPECT_EQ(texel->op, CMPBE_OP_F2U);
  EXPECT_EQ(texel->type, kInt4);
}

TEST_F(SpirvInputAttachments, RunTimeIndicesShareAWrapperOverTheCandidates) {
  Symbol* inputs = attachment(0);
  // The NOT put over this constant makes the index a computed value, which sends the read down the
  // run-time path.
  Node* index = cmpbep_const_zero(b_, kI16);
  Node* image = b_.iadd(cmpbep_node_new_symbol_ref(b_, kI16, inputs), b_.op(CMPBE_OP_NOT, index));
  const size_t functions = context_->module->functions.size();
  ASSERT_NE(cmpbep_spirv_subpass_read(b_, {}, read(image, kFloat4)), nullptr);
  ASSERT_NE(cmpbep_spirv_subpass_read(b_, {}, read(image, kFloat4)), nullptr);
  ASSERT_EQ(context_->module->functions.size(), functions + 1);
  Function* wrapper = context_->module->functions.back();
  EXPECT_EQ(std::string_view(wrapper->name).substr(0, 10), "__wrapper_");
  EXPECT_NE(std::string_view(wrapper->name).find("inputs"), std::string_view::npos);
  // One comparison per candidate: an array without a size and an empty list of module indices give
  // eight, while the three module indices below give three.
  EXPECT_EQ(count(wrapper, CMPBE_OP_ICMP), 8u);
  EXPECT_EQ(count(function_, CMPBE_OP_CALL), 2u);

  // A signed read is another wrapper, over the module's attachments when the array is unknown.
  Node* unknown = b_.op(CMPBE_OP_NOT, cmpbep_const_zero(b_, kI16));
  const uint32_t module_indices[] = {1, 2, 7};
  ASSERT_NE(cmpbep_spirv_subpass_read(b_, module_indices, read(unknown, kInt4, true)), nullptr);
  ASSERT_EQ(context_->module->functions.size(), functions + 2);
  EXPECT_EQ(count(context_->module->functions.back(), CMPBE_OP_ICMP), 3u);
}

TEST_F(SpirvInputAttachments, DepthAndStencilFillTheOtherLanes) {
  // One slot serves both reads, and the result type picks the part: integer lanes read stencil,
  // float lanes read depth.
  map(0, kBase, cmpbep_input_attachment_map::kDepthStencilSlot);
  Node* image = cmpbep_node_new_symbol_ref(b_, kI16, attachment());
  Node* stencil = cmpbep_spirv_subpass_read(b_, {}, read(image, kInt4));
  ASSERT_NE(stencil, nullptr);
  EXPECT_EQ(stencil->type, kInt4);
  ASSERT_EQ(stencil->op, CMPBE_OP_ZEXT);
  const Node* lanes = stencil->operands[0];
  ASSERT_EQ(lanes->op, CMPBE_OP_COMBINE);
  // Lanes 1 and 3 are checked against (s, 0, 0, 1). For depth the last lane holds the bits of 1.0f
  // instead of the integer 1.
  const cmpbep_value filler = cmpbep_value::of(lanes->operands[1]);
  EXPECT_EQ(filler[1], 0u);
  EXPECT_EQ(filler[3], 1u);
  EXPECT_TRUE(cmpbep_metadata_get_bool(context_->metadata(), key::kStencilRead));

  Node* depth = cmpbep_spirv_subpass_read(b_, {}, read(image, kFloat4));
  ASSERT_NE(depth, nullptr);
  ASSERT_EQ(depth->op, CMPBE_OP_COMBINE);
  EXPECT_EQ(cmpbep_value::of(depth->operands[1])[3], std::bit_cast<uint32_t>(1.0f));
  EXPECT_TRUE(cmpbep_metadata_get_bool(context_->metadata(), key::kDepthRead));
}

TEST_F(SpirvInputAttachments, UnmappedAttachmentsAreFetchedThroughTheirDescriptors) {
  struct Case {
    const char* name;
    Type type;
    bool is_signed;
    unsigned position_lanes;
    uint32_t views;
    uint32_t code;
  };
  const Case cases[] = {
      {"float", kFloat4, false, 2, 0, 5},
      {"unsigned", kInt4, false, 2, 0, 36},
      {"float under multiview", kFloat4, false, 2, 2, 29},
      {"signed, multisampled", kInt4, true, 3, 0, 46},
      {"unsigned, multisampled, multiview", kInt4, false, 3, 2, 62},
  };
  Symbol* symbol = attachment();
  for (const Case& c : cases) {
    // Set on each pass, zero included, because the context is shared and would otherwise keep the
    // view count of the case before.
    cmpbep_metadata_set_int(context_->metadata(), key::kNumViews, c.views);
    // A new function per case keeps find() from returning the fetch of an earlier one.
    function_ = new_function();
    b_ = Builder(function_->entry);
    spirv_subpass_read r = read(cmpbep_node_new_symbol_ref(b_, kI16, symbol), c.type, c.is_signed);
    r.position = cmpbep_const_int(b_, 1, c.position_lanes);
    ASSERT_NE(cmpbep_spirv_subpass_read(b_, {}, r), nullptr) << c.name;
    const Node* fetch = find(function_, CMPBE_OP_TEX_FETCH);
    ASSERT_NE(fetch, nullptr) << c.name;
    EXPECT_EQ(fetch->payload.texture.sampler_type, c.code) << c.name;
    EXPECT_EQ(find(function_, CMPBE_OP_LD_TILE), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace quor::lir
