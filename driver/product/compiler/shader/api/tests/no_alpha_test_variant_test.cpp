// The variant of a small fragment shader without its alpha test, asked of the compiler as the driver asks for the
// others, draws on the simulated GPU what the shader itself draws while alpha to coverage is off.

#include <gmock/gmock.h>

#include "compiler/shader/api/tests/test_compile.h"
#include "gpu/descriptors/shader_flags.h"
#include "gpu/isa/assembly.h"
#include "qbs2/qbs2.h"
#include "simulator/graphics/tests/test_frame.h"

namespace quor::test {
namespace {

using gpu::RendererState;
using gpu::ShaderVariant;
using testing::HasSubstr;
using testing::Not;

constexpr int kSize = sim::TestFrame::kSize;
// The triangle's first corner is dark, the other two light.
constexpr sim::Rgba kDark{0.125f, 0.25f, 0.5f, 0.25f}, kLight{1, 0.75f, 0.5f, 1};

// Draws a triangle over the frame, (0, 0) to (2 size, 0) and (0, 2 size), through the code of `binary` with what its
// description says it needs, and gives the pixels.
std::vector<sim::Rgba> draw(const cmpbe_chunk_EBIN& binary) {
  constexpr unsigned kHalfRegisterFile = 32;
  sim::TestFrame frame;
  const std::vector<uint8_t> code(binary.objc.data, binary.objc.data + binary.objc.size);
  const uint16_t preloads = to_underlying(gpu::FragmentPreload::Coverage) | binary.bfre->spdf->preload_fragment;
  frame.state.set(RendererState::kShader, frame.upload(code, sim::Access::Read | sim::Access::Execute))
      .set(RendererState::kVaryingCount, 1)
      .set(RendererState::kRegisterAllocation,
           binary.fsha.nof_reg <= kHalfRegisterFile ? gpu::RegisterAllocation::Half32 : gpu::RegisterAllocation::All64)
      .set(RendererState::kPreload, gpu::PreloadWord()
                                        .set(gpu::PreloadWord::kRegisters, preloads)
                                        .set(gpu::PreloadWord::kPushUniformSlots, binary.fsha.nof_rmu)
                                        .bits);
  if (const cmpbe_chunk_PDSC* messages = binary.bfre->pdsc) {
    frame.state.set(RendererState::kFirstMessagePreload, messages->varying0)
        .set(RendererState::kSecondMessagePreload, messages->varying1);
  }
  frame.draw(gpu::DrawMode::Triangles,
             {{{0, 0, 0.5f, 1}, kDark}, {{2 * kSize, 0, 0.5f, 1}, kLight}, {{0, 2 * kSize, 0.5f, 1}, kLight}});
  frame.render();
  return {frame.colors.begin(), frame.colors.end()};
}

TEST(NoAlphaTestVariant, DrawsWhatTheShaderDrawsWhenAlphaToCoverageIsOff) {
  const Source vertex{CMPBE_SHADER_VERTEX,
                      "#version 100\nattribute vec4 a; varying vec4 v;\n"
                      "void main() { gl_Position = a; v = a; }"};
  const Source fragment{CMPBE_SHADER_FRAGMENT,
                        "#version 100\nprecision highp float; varying vec4 v;\n"
                        "void main() { gl_FragColor = v; }"};
  const cmpbe_variant_request without_alpha_test{static_cast<uint32_t>(ShaderVariant::NoAtest)};
  const Outcome outcome = run({.sources = {vertex, fragment}, .variants = {{}, without_alpha_test}});
  ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  Qbs2Container container;
  const std::string& bytes = outcome.binaries[1].bytes;
  ASSERT_FALSE(failed(container.read({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})));
  const cmpbe_chunk_EBIN* plain = nullptr;
  const cmpbe_chunk_EBIN* untested = nullptr;
  for (const cmpbe_chunk_EBIN& binary : container.root()->common()->binaries())
    (Flags<ShaderVariant>(binary.fsha.variant).has(ShaderVariant::NoAtest) ? untested : plain) = &binary;
  ASSERT_TRUE(plain && untested);
  const auto disassembly = [](const cmpbe_chunk_EBIN& binary) { return gpu::isa::disassemble(binary.machine_code()); };
  EXPECT_THAT(disassembly(*plain), HasSubstr("ATEST"));
  EXPECT_THAT(disassembly(*untested), Not(HasSubstr("ATEST")));

  // The shader's own draw is the colour interpolated between the corners; the variant's code is the only code of its
  // draw, and leaves the same pixels.
  const std::vector<sim::Rgba> tested = draw(*plain);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float light = (x + y + 1.0f) / (2 * kSize);
      for (size_t channel = 0; channel < kDark.size(); ++channel) {
        const float expected = kDark[channel] + (kLight[channel] - kDark[channel]) * light;
        ASSERT_NEAR(tested[y * kSize + x][channel], expected, 1e-3) << x << ", " << y;
      }
    }
  }
  EXPECT_EQ(draw(*untested), tested);
}

}  // namespace
}  // namespace quor::test
