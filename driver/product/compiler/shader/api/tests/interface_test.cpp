#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/lir/serialize.h"
#include "gpu/descriptors/shader_flags.h"
#include "qbs2/qbs2.h"

namespace quor::test {
namespace {

std::vector<Source> binaries(const Compile& compile) {
  const Outcome outcome = run(compile);
  EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  return outcome.binaries;
}

std::span<const uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Interface, CompilingAndThenLinkingGivesWhatOneCallGives) {
  const std::vector<Source> compiled =
      binaries({.sources = {kSampleVertex, kSampleFragment}, .stages = CMPBE_STAGES_COMPILE});
  EXPECT_TRUE(binaries({.sources = compiled, .stages = CMPBE_STAGE_LINK}) ==
              binaries({.sources = {kSampleVertex, kSampleFragment}}));
}

// The statistics of code generation reach the results' variant records only when the compiler is asked for them, one
// record of CMPBE_VARIANT_INFO_BYTES for each entry point: the vertex shader is split into its position and its
// attribute shader.
TEST(Interface, VariantRecordsHoldStatisticsWhenAskedFor) {
  for (const bool asked : {false, true}) {
    Compile compile{.sources = {kSampleVertex, kSampleFragment}, .statistics_records = {2, 1}};
    compile.desc.codegen_flag_b = asked;
    compile.desc.split_position_variants = true;
    const Outcome outcome = run(compile);
    ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
    ASSERT_EQ(outcome.statistics.size(), 2u);
    for (const std::vector<cmpbep_entry_stats>& shader : outcome.statistics) {
      for (const cmpbep_entry_stats& entry : shader) {
        EXPECT_EQ(entry.work_registers_available > 0, asked);
        EXPECT_EQ(entry.arithmetic[0].total > 0, asked);
      }
    }
  }
}

// Each variant's record holds the figures of the code that runs it. A shader that discards cannot drop its alpha test,
// so its variant without one runs the plain code and gets the same figures; a shader that does not discard has code
// of its own for that variant.
TEST(Interface, EachVariantRecordHoldsTheStatisticsOfItsCode) {
  const Source vertex{CMPBE_SHADER_VERTEX,
                      "#version 100\nattribute vec4 a; varying vec4 v;\nvoid main() { gl_Position = a; v = a; }"};
  const struct {
    const char* body;
    bool shared;
  } kCases[] = {
      {"if (v.x > 0.5) discard; gl_FragColor = v;", true},
      {"gl_FragColor = v;", false},
  };
  const cmpbe_variant_request without_alpha_test{static_cast<uint32_t>(gpu::ShaderVariant::NoAtest)};
  for (const auto& [body, shared] : kCases) {
    const Source fragment{
        CMPBE_SHADER_FRAGMENT,
        std::string("#version 100\nprecision highp float; varying vec4 v;\nvoid main() { ") + body + " }"};
    Compile compile{.sources = {vertex, fragment}, .variants = {{}, without_alpha_test}, .statistics_records = {1, 2}};
    compile.desc.codegen_flag_b = true;
    const Outcome outcome = run(compile);
    ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
    ASSERT_EQ(outcome.statistics.size(), 2u);
    const std::vector<cmpbep_entry_stats>& records = outcome.statistics[1];
    for (const cmpbep_entry_stats& record : records) {
      EXPECT_GT(record.work_registers_available, 0) << body;
      EXPECT_GT(record.arithmetic[0].total, 0) << body;
    }
    EXPECT_EQ(std::memcmp(&records[0], &records[1], sizeof(cmpbep_entry_stats)) == 0, shared) << body;
    EXPECT_EQ(Flags<gpu::ShaderVariant>::from_bits(records[1].variant).has(gpu::ShaderVariant::NoAtest), !shared)
        << body;
  }
}

// An array of outputs covers the render targets from its location on; each target is told the type of what it gets.
TEST(Interface, RenderTargetsGetTheTypesOfTheirOutputs) {
  const Source fragment{
      CMPBE_SHADER_FRAGMENT,
      "#version 300 es\nprecision highp float;\n"
      "layout(location = 0) out vec4 colors[2];\n"
      "layout(location = 2) out highp ivec4 counts;\n"
      "layout(location = 3) out highp uvec4 masks;\n"
      "void main() { colors[0] = vec4(1); colors[1] = vec4(0); counts = ivec4(2); masks = uvec4(3); }"};
  const std::vector<Source> compiled = binaries({.sources = {kSampleVertex, fragment}});
  ASSERT_EQ(compiled.size(), 2u);
  Qbs2Container container;
  ASSERT_FALSE(failed(container.read(as_bytes(compiled[1].bytes))));
  const cmpbe_chunk_SPDf& preload = *container.root()->common()->binaries().front().bfre->spdf;
  using enum cmpbe_chunk_TPGE_scalar_type;
  const std::map<unsigned, cmpbe_chunk_TPGE_scalar_type> expected = {{0, Float}, {1, Float}, {2, Int}, {3, Uint}};
  std::map<unsigned, cmpbe_chunk_TPGE_scalar_type> types;
  for (uint32_t i = 0; i < preload.rt_count; ++i) types[preload.rt_index[i]] = preload.type[i];
  EXPECT_EQ(types, expected);
}

// Each caller compiles for a GPU of its own, so that the code generators of several GPUs are made side by side.
TEST(Interface, ThreadsChangeNothing) {
  constexpr size_t kCallers = 4;
  std::vector<Compile> compiles;
  std::vector<std::vector<Source>> expected;
  for (const gpu::ProductRevision& gpu : gpu::product_revisions()) {
    if (compiles.size() == kCallers) break;
    Compile compile{.sources = {kSampleVertex, kSampleFragment}, .gpu_id = gpu.gpu_id};
    const Outcome outcome = run(compile);
    if (outcome.result != CMPBE_OK) continue;  // Some GPUs have no code generator.
    expected.push_back(outcome.binaries);
    compile.desc.single_threaded = false;
    compiles.push_back(compile);
  }
  ASSERT_EQ(compiles.size(), kCallers);
  std::vector<std::jthread> callers;
  for (size_t i = 0; i < 2 * kCallers; ++i) {
    callers.emplace_back([&, i] { EXPECT_TRUE(binaries(compiles[i % kCallers]) == expected[i % kCallers]); });
  }
}

// More callers than the compiler keeps LLVM contexts for, each compiling shaders of its own over and over, some on the
// calling thread and some with the worker: a context that one caller gave back serves the next caller of any kind, and
// what it kept of the shaders before changes none that follow. The shaders reduce large `sin` and `cos` arguments
// through the module's table.
TEST(Interface, ContextsHandedBetweenThreadsChangeNothing) {
  constexpr size_t kCallers = 8, kShaders = 3 * kCallers, kRounds = 6;
  std::vector<Compile> compiles;
  std::vector<std::vector<Source>> expected;
  for (size_t shader = 0; shader < kShaders; ++shader) {
    const std::string scale = std::to_string(shader + 1) + "e5", offset = std::to_string(shader) + ".5";
    const std::string fragment =
        "#version 310 es\nprecision highp float;\nuniform float u;\nout vec4 o;\n"
        "void main() {\n  float x = u * " +
        scale + ";\n  x += sin(x * 3.0) + cos(x - " + offset + ");\n  o = vec4(x);\n}\n";
    Compile compile{.sources = {kSampleVertex, {CMPBE_SHADER_FRAGMENT, fragment}}};
    expected.push_back(binaries(compile));
    compile.desc.single_threaded = shader % 2 == 0;
    compiles.push_back(compile);
  }
  std::vector<std::jthread> callers;
  for (size_t caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      for (size_t round = 0; round < kRounds; ++round) {
        for (size_t shader = caller; shader < kShaders; shader += kCallers) {
          EXPECT_TRUE(binaries(compiles[shader]) == expected[shader]) << shader << " in round " << round;
        }
      }
    });
  }
}

// A process may exit while other threads compile whole programs with the worker: the exit waits for the compiles in
// flight before what they read is destroyed, and refuses the later ones. A process that hangs is stopped by its alarm.
// Each exit is a process of its own, started afresh, which the thread checker can follow.
TEST(Interface, AProcessExitsWhileOtherThreadsCompilePrograms) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kThreads = 3, kRounds = 20;
  constexpr unsigned kPatienceSeconds = 30;
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EXIT(
        {
          alarm(kPatienceSeconds);
          static std::atomic<int> compiles = 0;
          for (int thread = 0; thread < kThreads; ++thread) {
            std::thread([] {
              Compile compile{.sources = {kSampleVertex, kSampleFragment}};
              compile.desc.single_threaded = false;
              for (;;) {
                run(compile);
                ++compiles;
              }
            }).detach();
          }
          while (compiles < kThreads) std::this_thread::yield();
          std::exit(EXIT_SUCCESS);
        },
        testing::ExitedWithCode(EXIT_SUCCESS), "");
  }
}

// An exit handler that runs after the compiles have ended for the exit is refused at once, also for a call that
// generates no code.
TEST(Interface, ACompileAfterTheExitHasBegunIsRefused) {
  // A process of its own, in which nothing has compiled yet: the handler must come before the compiler's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const Outcome refused = run({.sources = {kSampleVertex, kSampleFragment}, .stages = CMPBE_STAGE_FRONT_END});
          std::_Exit(refused.result == CMPBE_FAILED && refused.binaries.empty() ? EXIT_SUCCESS : EXIT_FAILURE);
        });
        if (run({.sources = {kSampleVertex, kSampleFragment}}).result != CMPBE_OK) std::_Exit(EXIT_FAILURE);
        std::exit(EXIT_FAILURE);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");
}

TEST(Interface, EveryGpuGetsSoundLlvmIrWithEveryOption) {
  const Source compute{CMPBE_SHADER_COMPUTE, R"(#version 320 es
    layout(local_size_x = 4) in;
    layout(r32i) uniform highp iimage2DArray images[2];
    uniform highp samplerCubeArray cubes;
    layout(binding = 0) uniform atomic_uint counter;
    buffer Data { vec4 values[]; };
    shared int sum;
    void main() {
      atomicAdd(sum, imageAtomicMax(images[1], ivec3(gl_GlobalInvocationID), values.length()));
      barrier();
      values[atomicCounterIncrement(counter)] = textureGrad(cubes, values[sum], vec3(imageSize(images[0])), vec3(textureSize(cubes, 0)));
    })"};
  const auto verify = [](cmpbep_context& context) {
    EXPECT_FALSE(llvm::verifyModule(*context.llvm_module, &llvm::errs()));
  };
  for (const gpu::ProductRevision& gpu : gpu::product_revisions()) {
    for (const BooleanOption& option : boolean_options()) {
      for (const std::vector<Source>& sources : {std::vector{kSampleVertex, kSampleFragment}, {compute}}) {
        const Outcome outcome = run({.sources = sources,
                                     .gpu_id = gpu.gpu_id,
                                     .options = {{option.id, !(cmpbe_options().*option.member)}},
                                     .inspect = verify});
        ASSERT_EQ(outcome.result, CMPBE_OK) << gpu.name << ' ' << option.name << ' ' << outcome.log;
      }
    }
  }
}

// Both shaders of the failed call still have their variant blocks, one zeroed record for each requested variant.
TEST(Interface, AFaultyShaderFailsTheCallWithItsLog) {
  const cmpbe_variant_request without_alpha_test{static_cast<uint32_t>(gpu::ShaderVariant::NoAtest)};
  const Outcome outcome = run({.sources = {kSampleVertex, {CMPBE_SHADER_FRAGMENT, "void main() { nothing; }"}},
                               .variants = {{}, without_alpha_test},
                               .statistics_records = {2, 2}});
  EXPECT_EQ(outcome.result, CMPBE_FAILED);
  EXPECT_NE(outcome.log.find("'nothing'"), std::string::npos);
  ASSERT_EQ(outcome.statistics.size(), 2u);
  for (const std::vector<cmpbep_entry_stats>& shader : outcome.statistics) {
    for (const cmpbep_entry_stats& entry : shader) {
      EXPECT_EQ(entry.work_registers_available, 0u);
      EXPECT_EQ(entry.arithmetic[0].total, 0u);
    }
  }
}

TEST(Interface, AnyAllocationMayFail) {
  static int allocations_left;
  static int live_blocks;
  Compile compile{.sources = {kSampleVertex, kSampleFragment}};
  compile.desc.alloc = [](uint32_t size) {
    return allocations_left-- == 0 ? nullptr : (++live_blocks, std::malloc(size));
  };
  compile.desc.free = [](void* block) { --live_blocks, std::free(block); };
  for (uint32_t stages : {CMPBE_STAGES_ALL, CMPBE_STAGES_COMPILE, CMPBE_STAGE_LINK}) {
    compile.stages = stages;
    for (int failing = 0;; ++failing) {
      allocations_left = failing;
      const Outcome outcome = run(compile);
      ASSERT_EQ(live_blocks, 0) << failing;
      ASSERT_EQ(outcome.result == CMPBE_OK, allocations_left >= 0) << failing;
      if (outcome.result != CMPBE_OK) continue;
      if (stages == CMPBE_STAGES_COMPILE) compile.sources = outcome.binaries;
      break;
    }
  }
}

// The sample pair, and a pair whose interface holds blocks, structures, matrices, arrays and samplers.
TEST(Serialiser, WritesWhatItRead) {
  const Source vertex{CMPBE_SHADER_VERTEX,
                      "#version 310 es\n"
                      "struct Light { vec3 place; float strength[2]; };\n"
                      "uniform Light lights[3];\n"
                      "layout(std140) uniform Frame { mat3x4 view; highp ivec2 size; } frame;\n"
                      "layout(std430, binding = 0) buffer Counts { uint total; uint each[]; };\n"
                      "in vec4 place;\n"
                      "out vec3 lit;\n"
                      "void main() {\n"
                      "  lit = lights[1].place * lights[2].strength[1] + vec3(frame.size, each[total]);\n"
                      "  gl_Position = vec4(place * frame.view, 1.0);\n"
                      "}"};
  const Source fragment{CMPBE_SHADER_FRAGMENT,
                        "#version 310 es\nprecision mediump float;\n"
                        "uniform sampler2D image;\n"
                        "in vec3 lit;\n"
                        "out vec4 color;\n"
                        "void main() { color = texture(image, lit.xy) * lit.z; }"};
  const std::vector<Source> pairs[] = {{kSampleVertex, kSampleFragment}, {vertex, fragment}};
  for (const std::vector<Source>& sources : pairs) {
    for (uint32_t stages : {CMPBE_STAGE_FRONT_END, CMPBE_STAGES_COMPILE}) {
      const std::vector<Source> compiled_pair = binaries({.sources = sources, .stages = stages});
      ASSERT_EQ(compiled_pair.size(), 2u);
      for (const Source& compiled : compiled_pair) {
        const lir::ContextPtr context = cmpbep_context_deserialize(as_bytes(compiled.bytes), {});
        ASSERT_TRUE(context);
        EXPECT_TRUE(std::ranges::equal(cmpbep_context_serialize(*context), as_bytes(compiled.bytes)));
      }
    }
  }
}

TEST(Serialiser, SurvivesDamagedStreams) {
  constexpr int kMutations = 2000;
  std::mt19937 random;
  for (const Source& compiled :
       binaries({.sources = {kSampleVertex, kSampleFragment}, .stages = CMPBE_STAGE_FRONT_END})) {
    const std::span<const uint8_t> bytes = as_bytes(compiled.bytes);
    for (size_t length = 0; length < bytes.size(); length += 1 + length / 64)
      EXPECT_FALSE(cmpbep_context_deserialize(bytes.first(length), {})) << length;
    int refused = 0;
    for (int i = 0; i < kMutations; ++i) {
      std::vector<uint8_t> damaged(bytes.begin(), bytes.end());
      damaged[random() % damaged.size()] += 1 + random() % UINT8_MAX;
      refused += !cmpbep_context_deserialize(damaged, {});
    }
    EXPECT_GT(refused, kMutations / 2);
  }
}

}  // namespace
}  // namespace quor::test
