// The waits that the compiler puts into a fragment shader, and into the blend shader that the driver makes for its
// blending, are ones that the code needs. Strict mode runs the code as the driver uploaded it; with the wait for one
// message taken out of it, the job faults and names the clause that went on too early.
#include "examples/headless.h"
#include "gpu/isa/decoder.h"
#include "gpu/isa/encoder.h"
#include "tests/egl/egl_test.h"

namespace quor::test {
namespace {

namespace isa = gpu::isa;
using isa::ClauseHeader;
using testing::HasSubstr;

const headless::Shader kVertexShader = {GL_VERTEX_SHADER, R"(
  layout(location = 0) in vec2 position;
  out vec2 place;
  void main() {
    place = position;
    gl_Position = vec4(position, 0.0, 1.0);
  })"};
// Its colour comes from a varying, and the multiplication with the target's needs a blend shader.
const headless::Shader kMultiplyingShader = {GL_FRAGMENT_SHADER, R"(
  layout(blend_support_multiply) out;
  in vec2 place;
  out vec4 color;
  void main() { color = vec4(abs(place.x) < 2.0 ? 0.5 : 0.0, 0.25, 0.75, 1.0); })"};
constexpr float kCoveringTriangle[] = {-1, -1, 3, -1, -1, 3};
// The source on white, in bytes.
constexpr uint32_t kMultiplied = 0xFFBF4080;
constexpr uint32_t kWhite = 0xFFFFFFFF;

struct PlacedClause {
  size_t offset;
  isa::VestrelClause clause;
};

// The clauses of `code` up to the first that ends the thread.
std::vector<PlacedClause> clauses_of(std::span<const uint8_t> bytes) {
  std::vector<PlacedClause> clauses;
  for (size_t offset = 0; offset < bytes.size();) {
    isa::DecodedClause decoded = isa::decodeClause(bytes.subspan(offset));
    EXPECT_EQ(decoded.error, "") << "at " << offset;
    if (!decoded.error.empty() || decoded.size == 0) break;
    if (!decoded.clause.tuples.empty()) clauses.push_back({offset, decoded.clause});
    if (decoded.clause.header.ends()) break;
    offset += decoded.size;
  }
  return clauses;
}

// The bits to flip in the code so that the first clause from the producer on that waits for the producer's slot no
// longer does: the first clause whose message gives staging registers is the producer. Empty when there is none.
struct DroppedWait {
  size_t offset = 0;
  std::vector<uint8_t> flips;
};

DroppedWait drop_first_wait(const std::vector<PlacedClause>& clauses) {
  for (size_t index = 0; index < clauses.size(); ++index) {
    const isa::Instruction* message = clauses[index].clause.findClauseMessage();
    if (!message || message->record().result != isa::ResultKind::Staging) continue;
    unsigned slot = clauses[index].clause.header.get(ClauseHeader::kDependencySlot);
    for (size_t waiting = index; waiting < clauses.size(); ++waiting) {
      const PlacedClause& at = clauses[waiting];
      unsigned waits = at.clause.header.get(ClauseHeader::kWaitMask);
      if (!(waits >> slot & 1)) continue;
      isa::VestrelClause without = at.clause;
      without.header.set(ClauseHeader::kWaitMask, waits & ~(1u << slot));
      isa::EncodedClause with = isa::encodeClause(at.clause, isa::kDefaultFeatures);
      isa::EncodedClause dropped = isa::encodeClause(without, isa::kDefaultFeatures);
      EXPECT_EQ(with.error + dropped.error, "");
      EXPECT_EQ(with.bytes.size(), dropped.bytes.size());
      DroppedWait flips{at.offset};
      for (size_t byte = 0; byte < with.bytes.size(); ++byte)
        flips.flips.push_back(with.bytes[byte] ^ dropped.bytes[byte]);
      return flips;
    }
  }
  return {};
}

// Flipping the bits again puts the code back.
void flip(std::span<uint8_t> code, const DroppedWait& wait) {
  for (size_t byte = 0; byte < wait.flips.size(); ++byte) code[wait.offset + byte] ^= wait.flips[byte];
}

class ClauseWaitsTest : public EglTest {
 protected:
  void start() {
    control::set_strict(true);
    EGLSurface surface = new_pbuffer(kDepthStencilConfig);
    ASSERT_TRUE(eglMakeCurrent(display_, surface, surface, new_context()));
    headless::use_program({kVertexShader, kMultiplyingShader});
    buffer_ = headless::make_buffer(GL_ARRAY_BUFFER, kCoveringTriangle);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glEnable(GL_BLEND);
    glBlendEquation(GL_MULTIPLY_KHR);
  }
  static void draw() {
    clear(kWhite);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
  }

  GLuint buffer_ = 0;
};

TEST_F(ClauseWaitsTest, EachShaderFaultsWithoutTheWaitForItsFirstResult) {
  const struct {
    const char* what;
    uint64_t control::Statistics::*code;
  } kCases[] = {{"the fragment shader", &control::Statistics::last_fragment_shader},
                {"the blend shader", &control::Statistics::last_blend_shader}};
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.what);
    start();
    draw();
    uint32_t colour = pixel(1, 1);
    for (unsigned channel = 0; channel < 4; ++channel)
      EXPECT_NEAR(colour >> 8 * channel & 0xFF, kMultiplied >> 8 * channel & 0xFF, 1) << "channel " << channel;
    const uint64_t faults = control::statistics().faults;
    std::span<uint8_t> code = control::gpu_memory(control::statistics().*each.code);
    ASSERT_FALSE(code.empty());

    DroppedWait wait = drop_first_wait(clauses_of(code));
    ASSERT_FALSE(wait.flips.empty());
    flip(code, wait);
    draw();
    flip(code, wait);
    EXPECT_EQ(control::statistics().faults, faults + 1);
    EXPECT_THAT(control::last_fault(), HasSubstr("without a wait for the message of the clause at"));
    glDeleteBuffers(1, &buffer_);
  }
}

}  // namespace
}  // namespace quor::test
