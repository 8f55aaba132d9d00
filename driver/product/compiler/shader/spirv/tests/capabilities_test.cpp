/*
 * Feeds hand-built SPIR-V modules to the reader and checks which capabilities, decorations and
 * execution modes it accepts, and what it logs when it refuses. The fixture's read() wraps the
 * instructions under test in a minimal compute module and leaves the reader and the log behind for
 * the assertions. Both are renewed on each read, so a test can read several modules in a row and
 * inspect each one before the next. Two tests skip the module and call the capability and
 * decoration-set functions directly on an arena of their own.
 */
#include "compiler/shader/spirv/capabilities.h"

#include <gtest/gtest.h>

#include <functional>

#include "compiler/shader/spirv/reader.h"
#include "compiler/shader/spirv/tests/recording_reader.h"
#include "compiler/shader/spirv/tests/spirv_words.h"

namespace quor::spirv_test {
namespace {

using spv::Capability;
using spv::Decoration;
using spv::Op;

class SpirvCapabilities : public ::testing::Test {
 protected:
  // The order matters: the arena takes its memory through the tracker, and the log takes its
  // memory from the arena.
  SpirvCapabilities() {
    _essl_mempool_tracker_init(tracker_, contextPoolMalloc, contextPoolFree);
    EXPECT_TRUE(_essl_mempool_init(arena_, 0, tracker_));
    EXPECT_TRUE(_essl_error_init(&log_, &arena_, nullptr, nullptr, 0));
  }

  // Reads the smallest compute module with `extra` before its body.
  bool read(const std::function<void(Words&)>& extra, spirv_shader_kind kind = spirv_shader_kind::Compute) {
    // `extra` runs between header and body, so its instructions stand where SPIR-V expects modes
    // and annotations, ahead of the types and functions.
    Words module = compute_header();
    extra(module);
    compute_body(module);
    // Starting the log afresh keeps a message from an earlier read from satisfying, or confusing,
    // a later search.
    _essl_error_init(&log_, &arena_, nullptr, nullptr, 0);
    reader_ = std::make_unique<RecordingReader>(&log_, arena_, kind);
    return cmpbep_spirv_read_module(*reader_, module.words());
  }

  // The buffer is filled by size and then returned through c_str(), which cuts the text at its
  // first null character and so drops terminator and padding.
  std::string log() const {
    std::string text(_essl_error_get_log_size(&log_), '\0');
    _essl_error_copy_log(&log_, text.data(), text.size());
    return text.c_str();
  }

  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  essl_error_context log_{};
  std::unique_ptr<RecordingReader> reader_;
};

// Each expected set lists capability numbers in ascending order, the order in which the bits are
// scanned. Geometry (2) also brings in Shader (1) and Matrix (0), so its set is {0, 1, 2}.
TEST_F(SpirvCapabilities, ImplyOneLevelDeep) {
  struct Case {
    Capability declared;
    std::vector<uint32_t> set;
  };
  const Case cases[] = {
      {Capability::Shader, {0, 1}},
      {Capability::Geometry, {0, 1, 2}},
      {Capability::Kernel, {}},  // Accepted, not recorded.
      {Capability::GeometryPointSize, {0, 1, 2, 24}},
      {Capability::ImageCubeArray, {0, 1, 34, 45}},
      {Capability::GroupNonUniformBallot, {61, 64}},
  };
  for (const Case& c : cases) {
    // A new arena and reader for each case, since bits left by one capability would show up in the
    // set of the next.
    essl_mempool arena;
    ASSERT_TRUE(_essl_mempool_init(arena, 0, tracker_));
    RecordingReader reader(nullptr, arena);
    const uint32_t operand = u(c.declared);
    EXPECT_TRUE(cmpbep_spirv_validate_capability(reader, std::span(&operand, 1)));
    std::vector<uint32_t> set;
    for (uint32_t bit = 0; bit < spirv_reader::kCapabilityBits; ++bit) {
      if (reader.capabilities.test(bit)) set.push_back(bit);
    }
    EXPECT_EQ(set, c.set) << operand;
  }
}

TEST_F(SpirvCapabilities, RefuseConflictingDecorations) {
  struct Case {
    std::vector<Decoration> decorations;
    const char* message;  // Null: accepted.
  };
  // Interpolation, sampling and matrix layout each allow one decoration per id, and repeating the
  // same one counts as a second. The last case takes one from each class, so nothing collides.
  const Case cases[] = {
      {{Decoration::Flat, Decoration::Flat}, "Duplicate interpolation decorations"},
      {{Decoration::Flat, Decoration::NoPerspective}, "Duplicate interpolation decorations"},
      {{Decoration::Sample, Decoration::Centroid}, "Duplicate sampling decorations"},
      {{Decoration::RowMajor, Decoration::ColMajor}, "Duplicate matrix layout decorations"},
      {{Decoration::GLSLPacked}, "GLSLPacked decoration is not supported in Vulkan SPIR-V"},
      {{Decoration::GLSLShared}, "GLSLShared decoration is not supported in Vulkan SPIR-V"},
      {{Decoration::Flat, Decoration::Centroid, Decoration::RowMajor}, nullptr},
  };
  for (const Case& c : cases) {
    // All decorations of a case go to id 5, because a conflict arises only between decorations of
    // the same target.
    const bool accepted = read([&](Words& m) {
      for (Decoration d : c.decorations) m.op(Op::OpDecorate, {5, u(d)});
    });
    EXPECT_EQ(accepted, c.message == nullptr) << log();
    if (c.message != nullptr) {
      EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
  }
}

TEST_F(SpirvCapabilities, GroupsApplyTheirDecorationsUnderTheSameChecks) {
  EXPECT_FALSE(read([](Words& m) {
    // Id 6 is the group and carries Centroid, while id 5 has Sample of its own. Neither conflicts
    // until the last instruction applies the group to id 5.
    m.op(Op::OpDecorate, {6, u(Decoration::Centroid)})
        .op(Op::OpDecorationGroup, {6})
        .op(Op::OpDecorate, {5, u(Decoration::Sample)})
        .op(Op::OpGroupDecorate, {6, 5});
  }));
  EXPECT_NE(log().find("Duplicate sampling decorations"), std::string::npos) << log();
}

TEST_F(SpirvCapabilities, GrowWordArraysByFour) {
  essl_mempool arena;
  ASSERT_TRUE(_essl_mempool_init(arena, 0, tracker_));
  spirv_decoration_set set{};
  const uint32_t location[] = {u(Decoration::Location), 3};
  std::vector<uint16_t> capacities;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(spirv_decoration_set_add(set, location, arena));
    capacities.push_back(set.capacity);
  }
  // The capacity stays at 4 for three additions and becomes 8 with the fourth.
  EXPECT_EQ(capacities, (std::vector<uint16_t>{4, 4, 4, 8}));
  uint32_t value = 0;
  // Location was added four times with the same value, so the lookup gives 3 whichever entry it
  // finds.
  EXPECT_TRUE(spirv_decoration_set_find(set, u(Decoration::Location), &value));
  EXPECT_EQ(value, 3u);
  // 68 lies beyond a 64-bit mask: a shift that wrapped would set bit 4 (68 - 64). The set must
  // find the decoration while the mask stays zero.
  const uint32_t decoration68[] = {68, 1};
  ASSERT_TRUE(spirv_decoration_set_add(set, decoration68, arena));
  EXPECT_TRUE(spirv_decoration_set_has(set, 68));
  EXPECT_EQ(set.mask, 0u);
}

TEST_F(SpirvCapabilities, CheckTheRequirementsOfExecutionModes) {
  EXPECT_TRUE(read([](Words& m) { m.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::LocalSize), 8, 1, 1}); }));
  EXPECT_TRUE(reader_->called("execution_mode 17"));

  // The module's entry point is a compute shader, which does not satisfy the execution model that
  // OriginUpperLeft needs. Invocations, below, is refused for its capability instead.
  EXPECT_FALSE(read([](Words& m) { m.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::OriginUpperLeft)}); }));
  EXPECT_NE(log().find("Required execution model not set for execution mode '7'."), std::string::npos) << log();

  EXPECT_FALSE(read([](Words& m) { m.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::Invocations), 2}); }));
  EXPECT_NE(log().find("Required capability not set for execution mode '0'."), std::string::npos) << log();

  // Of another entry point: accepted, and nothing recorded.
  EXPECT_TRUE(read([](Words& m) { m.op(Op::OpExecutionMode, {9, u(spv::ExecutionMode::Invocations), 2}); }));
  // reader_ was replaced by the read just above, so this looks at the calls of that module alone.
  EXPECT_FALSE(reader_->called("execution_mode 0"));
}

TEST_F(SpirvCapabilities, RefuseMembersBeyondTheLimit) {
  // The largest 32-bit index is the telling one: a member count of index plus one would wrap to
  // zero.
  EXPECT_FALSE(read([](Words& m) { m.op(Op::OpMemberDecorate, {5, 0xFFFFFFFF, u(Decoration::Offset), 0}); }));
  EXPECT_NE(log().find("Member index 4294967295 too large"), std::string::npos) << log();
}

}  // namespace
}  // namespace quor::spirv_test
