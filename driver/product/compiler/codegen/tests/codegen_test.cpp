#include "compiler/codegen/codegen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "compiler/codegen/fatal_errors.h"
#include "compiler/codegen/passes.h"
#include "compiler/codegen/tests/test_module.h"
#include "gpu/isa/assembly.h"
#include "qbs2/qbs2.h"
#include "tests/forked_child.h"

namespace quor {
namespace {

// A loop that adds up a part of a uniform of `bytes` bytes.
std::string makeShader(uint32_t bytes) {
  return "; STAGE: compute\n; SYMBOL: u 100 " + std::to_string(bytes) + R"(
    define void @main() {
    entry:
      %id = call i32 @GlobalId(i32 0)
      %block = call i32 @UniformBlockOf(metadata !"u")
      %start = call i32 @UniformOffsetOf(metadata !"u", i32 )" +
         std::to_string(bytes) + R"()
      %out = call i64 @LoadUniformSymbol(i32 %block, i32 %start, i32 -1, metadata !"u")
      br label %loop
    loop:
      %i = phi i32 [0, %entry], [%next, %loop]
      %sum = phi float [0.0, %entry], [%more, %loop]
      %step = shl i32 %i, 2
      %offset = add i32 %start, %step
      %term = call float @LoadUniformSymbol(i32 %block, i32 %offset, i32 -1, metadata !"u")
      %more = fadd float %sum, %term
      %next = add i32 %i, 1
      %again = icmp ult i32 %next, %id
      br i1 %again, label %loop, label %done
    done:
      %pointer = inttoptr i64 %out to float addrspace(1)*
      store float %more, float addrspace(1)* %pointer
      ret void
    })";
}

CodeGenResult compile(uint32_t uniformBytes) {
  TestModule module(makeShader(uniformBytes));
  return generateCode(*module, {.variant = llvm::CodeGenVariant::Compute});
}

TEST(CodeGen, GivesTheSameBytesWhateverCameBefore) {
  constexpr uint32_t kBytes = 1024, kOthers = 100, kThreads = 8;
  cmpbep_shutdown_llvm();
  CodeGenResult first = compile(kBytes);
  ASSERT_EQ(first.error, "");
  ASSERT_FALSE(first.object.empty());

  for (uint32_t other = 1; other <= kOthers; ++other) compile(16 * other);
  EXPECT_EQ(compile(kBytes).object, first.object);

  std::vector<std::future<CodeGenResult>> threads;
  for (uint32_t thread = 1; thread <= kThreads; ++thread) {
    threads.push_back(std::async(std::launch::async, [=] {
      for (uint32_t other = 1; other <= kOthers / kThreads; ++other) compile(16 * thread * other);
      return compile(kBytes);
    }));
  }
  for (auto& thread : threads) EXPECT_EQ(thread.get().object, first.object);
}

// A kept pipeline serves only the GPU and the features that it was made for: a compile for another one, even of the
// same variant, language and optimisation level, must not reuse it.
TEST(CodeGen, EachGpuGetsItsOwnPipelineWhateverCameBefore) {
  using gpu::Product;
  const CodeGenRequest kRequests[] = {
      {.variant = llvm::CodeGenVariant::Compute, .gpuId = gpu::make_gpu_id(Product::Petrel, 0, 0)},
      {.variant = llvm::CodeGenVariant::Compute, .gpuId = gpu::make_gpu_id(Product::Tern, 1, 0)},
      {.variant = llvm::CodeGenVariant::Compute, .gpuId = gpu::make_gpu_id(Product::Lanner, 1, 0)},
      {.variant = llvm::CodeGenVariant::Compute, .keepAllRegisters = true},
  };
  auto compileFor = [](const CodeGenRequest& request) {
    TestModule module(makeShader(1024));
    CodeGenResult result = generateCode(*module, request);
    EXPECT_EQ(result.error, "");
    return result.object;
  };
  std::vector<std::vector<uint8_t>> alone;
  for (const CodeGenRequest& request : kRequests) {
    cmpbep_shutdown_llvm();
    alone.push_back(compileFor(request));
  }
  std::set<std::vector<uint8_t>> distinct(alone.begin(), alone.end());
  ASSERT_GT(distinct.size(), 1u) << "the requests must differ in their machine code";

  cmpbep_shutdown_llvm();
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(kRequests); ++i)
      EXPECT_TRUE(compileFor(kRequests[i]) == alone[i]) << "request " << i;
  }
}

// The pipelines are kept for the next compile, which may run on another thread while this module is destroyed. Nothing
// of theirs may then still watch a value of this one, or its destruction would call into a pass in use elsewhere.
TEST(CodeGen, LeavesNoHandleOnTheModuleItCompiled) {
  for (auto variant : {llvm::CodeGenVariant::Compute, llvm::CodeGenVariant::Fragment}) {
    TestModule module(variant == llvm::CodeGenVariant::Compute ? makeShader(1024) : R"(; STAGE: fragment
    define void @main() {
    entry:
      %colour = call <4 x float> @LoadVarying(i32 0, i32 0)
      %alpha = extractelement <4 x float> %colour, i32 3
      %dark = fcmp olt float %alpha, 0.5
      br i1 %dark, label %out, label %done
    out:
      call void @Discard(i1 true)
      br label %done
    done:
      call void @Blend(<4 x float> %colour, i32 0, i32 -1)
      ret void
    })");
    ASSERT_EQ(generateCode(*module, {.variant = variant}).error, "");
    for (llvm::Function& function : *module) {
      EXPECT_FALSE(function.hasValueHandle()) << function.getName().str();
      for (llvm::BasicBlock& block : function) {
        EXPECT_FALSE(block.hasValueHandle()) << function.getName().str() << ": " << block.getName().str();
        for (llvm::Instruction& instruction : block) {
          EXPECT_FALSE(instruction.hasValueHandle()) << function.getName().str() << ": " << block.getName().str();
        }
      }
    }
  }
}

TEST(CodeGen, RefusesAUniformLargerThanABufferAndGoesOn) {
  CodeGenResult before = compile(kUniformBufferSpan);
  EXPECT_EQ(before.error, "");
  EXPECT_EQ(compile(kUniformBufferSpan + 1).error,
            "Uniform symbol size greater than max default uniform allocation size");
  EXPECT_EQ(compile(kUniformBufferSpan).object, before.object);
}

// Without a handler LLVM ends the process on either; under one the compile gets the reason, and the next goes on.
TEST(CodeGen, AFatalErrorOrFailedAllocationOfLlvmEndsOnlyItsWork) {
  CodeGenResult before = compile(1024);
  ASSERT_EQ(before.error, "");
  EXPECT_EQ(runCatchingFatalErrors([] { llvm::report_fatal_error("a broken invariant"); }), "a broken invariant");
  EXPECT_EQ(runCatchingFatalErrors([] { llvm::report_bad_alloc_error("Allocation failed"); }), "out of memory");
  EXPECT_EQ(runCatchingFatalErrors(
                [] { EXPECT_EQ(runCatchingFatalErrors([] { llvm::report_fatal_error("inner"); }), "inner"); }),
            std::nullopt);
  EXPECT_EQ(compile(1024).object, before.object);
}

// LLVM's verifier runs after every pass that changes the IR, and reports broken IR as an error of the compile.
TEST(CodeGen, EveryPassLeavesSoundIr) {
  ASSERT_TRUE(setCodeGenOption("quor-verify-each", "true"));
  for (uint32_t bytes : {16u, 1024u, kUniformBufferSpan}) EXPECT_EQ(compile(bytes).error, "") << bytes;
  TestModule fragment(R"(; STAGE: fragment
; VARIANTS: 0$4096$2048
    define void @main() {
      %colour = call <4 x float> @LoadVarying(i32 0, i32 0)
      %alpha = extractelement <4 x float> %colour, i32 3
      %dark = fcmp olt float %alpha, 0.5
      call void @Discard(i1 %dark)
      %rasterised = call i32 @Coverage()
      %coverage = call i32 @AlphaTest(float %alpha, i32 %rasterised)
      call void @Blend(<4 x float> %colour, i32 0, i32 %coverage)
      ret void
    })");
  EXPECT_EQ(generateCode(*fragment, {.variant = llvm::CodeGenVariant::Fragment}).error, "");
  ASSERT_TRUE(setCodeGenOption("quor-verify-each", "false"));
}

// The raw binary holds the code of the entry points as the object does, or the object itself in the container's
// format; the dump on standard error disassembles it, here with every constant in hex.
TEST(CodeGen, DumpsTheCodeOfARunWhenAsked) {
  // Named for the process: the test programs of other builds may run at the same time.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("codegen_test_raw_binary-" + std::to_string(getpid()));
  ASSERT_TRUE(setCodeGenOption("b", path.string()));
  ASSERT_TRUE(setCodeGenOption("vestrel-dis-dump", "true"));
  ASSERT_TRUE(setCodeGenOption("vestrel-print-imm-hex", "true"));
  testing::internal::CaptureStderr();
  CodeGenResult result = compile(1024);
  const std::string dump = testing::internal::GetCapturedStderr();
  ASSERT_EQ(result.error, "");

  Qbs2Container container;
  ASSERT_FALSE(failed(container.read(result.object)));
  std::vector<uint8_t> code;
  for (const cmpbe_chunk_EBIN& entry : container.root()->common()->binaries()) {
    code.insert(code.end(), entry.code().begin(), entry.code().end());
    EXPECT_NE(dump.find(gpu::isa::disassemble(entry.machine_code(), gpu::isa::NumberStyle::Hex)), std::string::npos)
        << dump;
  }
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), code);
  ASSERT_FALSE(code.empty());

  // With the container's format asked for, the file holds the object itself.
  ASSERT_TRUE(setCodeGenOption("bin-format-qbs2", "true"));
  testing::internal::CaptureStderr();
  result = compile(1024);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(setCodeGenOption("bin-format-qbs2", "false"));
  ASSERT_EQ(result.error, "");
  file = std::ifstream(path, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), result.object);

  ASSERT_TRUE(setCodeGenOption("vestrel-dis-dump", "false"));
  ASSERT_TRUE(setCodeGenOption("vestrel-print-imm-hex", "false"));
  ASSERT_TRUE(setCodeGenOption("b", (path / "no such directory").string()));
  EXPECT_EQ(compile(1024).error.rfind("Cannot write the raw binary to ", 0), 0u);
  ASSERT_TRUE(setCodeGenOption("b", ""));
  EXPECT_EQ(compile(1024).error, "");
  std::filesystem::remove(path);
}

// A process may exit while other threads compile: those finish with the pipelines whole, and the exit goes on.
TEST(CodeGen, AProcessExitsWhileOtherThreadsCompile) {
  if (!test::kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  constexpr int kThreads = 4, kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EXIT(
        {
          static std::atomic<int> compiles = 0;
          for (int thread = 0; thread < kThreads; ++thread) {
            std::thread([thread] {
              for (;;) {
                compile(16 * (thread + 1));
                ++compiles;
              }
            }).detach();
          }
          while (compiles < kThreads) std::this_thread::yield();
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// An exit handler that runs after the code generator has shut down for the exit, on the thread that shut it down, is
// refused at once rather than left waiting for itself.
TEST(CodeGen, ACompileAfterTheExitHasBegunIsRefused) {
  // A process of its own, in which nothing has compiled yet: the handler must come before the code generator's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const bool refused = !compile(16).error.empty();
          cmpbep_shutdown_llvm();
          std::_Exit(refused ? 0 : 1);
        });
        compile(16);
        std::exit(2);
      },
      testing::ExitedWithCode(0), "");
}

// How long a child that exits while it compiles may take, under every checker, before its alarm ends a hang.
constexpr unsigned kPatienceSeconds = 30;

// A process may exit while its first compile runs, before any pipeline has finished a run: the exit waits for that
// compile before it frees the pipeline. LLVM prints the module after each pass into a pipe that nothing reads until the
// exit has begun, so that the compile is sure to be in flight then.
TEST(CodeGen, AProcessExitsDuringItsFirstCompile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> compiled = false;
        static int printed[2];
        alarm(kPatienceSeconds);
        // Registered before the code generator makes its slots, so that it runs after they have ended.
        std::atexit([] {
          while (!compiled) std::this_thread::yield();
        });
        if (pipe(printed) != 0 || dup2(printed[1], STDERR_FILENO) < 0) std::_Exit(EXIT_FAILURE);
        setCodeGenOption("print-after-all", "true");
        // LLVM's stream for errors, which the printer writes to, is made on first use: made here, before the slots,
        // it outlives their end.
        llvm::errs();
        std::thread([] {
          compile(16);
          compiled = true;
        }).detach();
        char first;
        if (read(printed[0], &first, sizeof first) != sizeof first) std::_Exit(EXIT_FAILURE);
        std::atexit([] {
          std::thread([] {
            char rest[4096];
            while (read(printed[0], rest, sizeof rest) > 0) continue;
          }).detach();
        });
        std::exit(EXIT_SUCCESS);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");
}

// An exit handler may fork after the code generator has shut down for the exit, on the thread that ended its slots: the
// fork does not wait for them, and the child refuses to compile too. A hang ends at the alarm.
TEST(CodeGen, AnExitHandlerForksAfterTheExitHasBegun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          alarm(kPatienceSeconds);
          const pid_t child = fork();
          if (child == 0) std::_Exit(compile(16).error.empty() ? EXIT_FAILURE : EXIT_SUCCESS);
          int status = -1;
          waitpid(child, &status, 0);
          std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE);
        });
        compile(16);
        std::exit(2);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");
}

// The compiles that wait for their slot as the exit ends the slots are refused, and do not wait for ever: an exit
// handler that runs afterwards and waits for the compiling threads, as one that stops a worker does, returns. A process
// that hangs is stopped by its alarm.
TEST(CodeGen, ACompileThatWaitsForItsSlotAsTheExitEndsItIsRefused) {
  if (!test::kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  constexpr int kThreads = 8, kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EXIT(
        {
          alarm(kPatienceSeconds);
          static std::atomic<bool> stopping = false;
          static std::atomic<int> compiles = 0;
          static std::vector<std::thread> threads;
          // Before the first compile, so that the slots end before this runs.
          std::atexit([] {
            stopping = true;
            for (std::thread& thread : threads) thread.join();
          });
          for (int thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([thread] {
              while (!stopping) {
                compile(16 * (thread + 1));
                ++compiles;
              }
            });
          }
          while (compiles < kThreads) std::this_thread::yield();
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(CodeGen, RefusesGpusWithoutACodeGenerator) {
  TestModule module(makeShader(16));
  EXPECT_EQ(generateCode(*module, {.variant = llvm::CodeGenVariant::Compute, .gpuId = 0x1234}).error,
            "0x1234: invalid GPU");
  CodeGenRequest nextGeneration{.variant = llvm::CodeGenVariant::Compute};
  nextGeneration.features.set(gpu::Feature::Family_kelmarr);
  EXPECT_NE(generateCode(*module, nextGeneration).error, "");
}

}  // namespace
}  // namespace quor
