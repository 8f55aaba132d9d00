// A vertex variant that passes attributes straight through to varyings names its pairs {varying, attribute}; the link
// ties each varying to the program input of that name, or refuses a binary that names an attribute the program does
// not have.
#include <gtest/gtest.h>

#include "cctx/tests/test_context.h"
#include "cpom/device.h"
#include "cpom/link/link.h"
#include "cpom/shader_object.h"

namespace quor {
namespace {

using enum ProgramStage;

constexpr std::string_view kVertexShader = R"(#version 300 es
  in highp vec4 at;
  in mediump vec2 uv;
  out highp vec4 carried;
  out mediump vec2 coordinate;
  void main() {
    carried = at;
    coordinate = uv;
    gl_Position = at * 2.0;
  })";
// `carried` at the precision that the fragment stage declares it with.
std::string fragment_shader(std::string_view precision = "highp") {
  return std::string("#version 300 es\n precision highp float;\n in ") + std::string(precision) +
         " vec4 carried;\n in mediump vec2 coordinate; out vec4 color;\n"
         " void main() { color = carried + vec4(coordinate, 0.0, 0.0); }";
}

struct Pair {
  const char* varying;
  const char* attribute;
};

class ForwardingTest : public testing::Test {
 protected:
  TestContext context_{{gles_program_device_init, gles_program_device_term}};

  static std::vector<uint8_t> compile(ProgramStage stage, std::string_view source) {
    std::string log;
    std::vector<uint8_t> binary = gles_shader_compile_internal(stage, source, log);
    EXPECT_FALSE(binary.empty()) << log;
    return binary;
  }

  // The vertex binary with one more variant, a copy of its first that passes the pairs' attributes through.
  static std::vector<uint8_t> with_forwarding_variant(std::span<const uint8_t> binary, std::span<const Pair> pairs) {
    Qbs2Container container;
    EXPECT_EQ(container.read(binary), Result::Ok);
    cmpbe_chunk_CMMN& common = container.root()->cver->cmmn;
    std::vector<cmpbe_chunk_EBIN> variants(common.ebin, common.ebin + common.nof_ebin);
    cmpbe_chunk_EBIN forwarding = variants.front();
    std::vector<cmpbe_chunk_EPTA> entries;
    for (const Pair& pair : pairs) {
      entries.push_back({cmpbe_chunk_STRI::of(pair.varying), 0, cmpbe_chunk_STRI::of(pair.attribute), 0});
    }
    forwarding.fsha.variant |= to_underlying(gpu::ShaderVariant::Epta);
    forwarding.nof_epta = entries.size();
    forwarding.epta = entries.data();
    variants.push_back(forwarding);
    common.ebin = variants.data();
    common.nof_ebin = variants.size();
    std::vector<uint8_t> bytes;
    EXPECT_EQ(cmpbe_qbs2_write(bytes, *container.root()), Result::Ok);
    return bytes;
  }

  Result link(std::span<const Pair> pairs, RefPtr<gles_linked_program>& program,
              std::string_view fragment_precision = "highp") {
    gles_program_stages_ptr request = gles_program_stages_create(*context_);
    request->binaries[Vertex] = with_forwarding_variant(compile(Vertex, kVertexShader), pairs);
    request->binaries[Fragment] = compile(Fragment, fragment_shader(fragment_precision));
    program = gles_linked_program_create(*context_, {Vertex, Fragment});
    Result result = gles_program_link_binaries(*context_, *request, *program);
    log_ = gles_program_log_text(request->log);
    return result;
  }

  static uint32_t slot_of(const gles_linked_program& program, std::string_view input) {
    return 1u << gles_link_find_by_name(program.interface.program_inputs.entries, input)->offset;
  }

  std::string log_;
};

TEST_F(ForwardingTest, EachPairLinksItsVaryingWithTheAttribute) {
  const Pair pairs[] = {{"carried", "at"}, {"coordinate", "uv"}};
  RefPtr<gles_linked_program> program;
  ASSERT_EQ(link(pairs, program), Result::Ok) << log_;

  const gles_symbol* carried = gles_link_find_by_name(program->stages[Vertex]->outputs, "carried");
  const gles_symbol* at = gles_link_find_by_name(program->interface.program_inputs.entries, "at");
  ASSERT_EQ(carried->forward_links.size(), 1u);
  EXPECT_EQ(carried->forward_links[0].other, at);
  ASSERT_EQ(at->forward_links.size(), 1u);
  EXPECT_EQ(at->forward_links[0].other, carried);

  const gles_forwarding_summary& summary = program->forwarding;
  const uint32_t at_slot = slot_of(*program, "at"), uv_slot = slot_of(*program, "uv");
  EXPECT_EQ(summary.forwarded_attributes, at_slot | uv_slot);
  // Only `at` is highp, and only `carried` is a highp varying.
  EXPECT_EQ(summary.forwarded_high_precision, at_slot);
  EXPECT_EQ(summary.forwarding_high_precision, at_slot);
  EXPECT_EQ(summary.link_count, 2u);
}

// A varying passes at the lower of its two stages' precisions, so a highp output that the fragment stage reads at
// mediump does not carry its attribute at highp.
TEST_F(ForwardingTest, AVaryingCarriesAtTheLowerOfItsStagesPrecisions) {
  const Pair pairs[] = {{"carried", "at"}};
  RefPtr<gles_linked_program> program;
  ASSERT_EQ(link(pairs, program, "mediump"), Result::Ok) << log_;
  EXPECT_EQ(program->forwarding.forwarded_attributes, slot_of(*program, "at"));
  EXPECT_EQ(program->forwarding.forwarded_high_precision, slot_of(*program, "at"));
  EXPECT_EQ(program->forwarding.forwarding_high_precision, 0u);
}

TEST_F(ForwardingTest, PairsEndAtTheFirstThatNamesNoVarying) {
  const Pair pairs[] = {{"carried", "at"}, {"elsewhere", "at"}, {"coordinate", "uv"}};
  RefPtr<gles_linked_program> program;
  ASSERT_EQ(link(pairs, program), Result::Ok) << log_;
  EXPECT_EQ(program->forwarding.forwarded_attributes, slot_of(*program, "at"));
  EXPECT_EQ(program->forwarding.link_count, 1u);
  EXPECT_TRUE(gles_link_find_by_name(program->stages[Vertex]->outputs, "coordinate")->forward_links.empty());
}

TEST_F(ForwardingTest, AnAttributeThatTheProgramLacksRefusesTheBinaryWithoutAMessage) {
  const Pair pairs[] = {{"carried", "at"}, {"coordinate", "texture_coordinate"}};
  RefPtr<gles_linked_program> program;
  EXPECT_EQ(link(pairs, program), Result::BadInput);
  EXPECT_EQ(log_, "");
}

}  // namespace
}  // namespace quor
