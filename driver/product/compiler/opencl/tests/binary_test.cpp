/*
 * Builds small OpenCL programs, has the job write them out as a binary container, and checks both
 * the chunks of that container and what a new job makes of the bytes. Data runs from clcc_build
 * through clcc_create_kernel into binary(), and from there into reload(), which replaces the job
 * before it loads. A kernel has to be created before binary() is called for its code to be in the
 * container. The helpers walk the chunk format on their own, so a change of the format has to be
 * followed here as well.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <llvm/IR/Module.h>

#include "compiler/opencl/job.h"
#include "compiler/opencl/kernel_info.h"
#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/kernels/kernel_codegen.h"
#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

using testing::ElementsAre;

constexpr size_t kWord = 4;
constexpr size_t kChunkHeader = 8;

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, bytes.data() + offset, kWord);
  return word;
}

// The tags of the container's chunks, in order.
std::vector<std::string> tags_of(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> tags;
  // A chunk is a four-byte tag, a four-byte payload size and the payload. The walk stops as soon
  // as less than a header is left, so an empty vector gives no tags.
  for (size_t offset = 0; offset + kChunkHeader <= bytes.size();) {
    // The tag has no terminating zero, so its length is passed along.
    tags.emplace_back(reinterpret_cast<const char*>(bytes.data() + offset), kWord);
    // The size leaves out the header and the padding, so the next chunk starts at the next
    // multiple of four: a 12-byte payload at offset 0 leads to (0 + 8 + 12 + 3) / 4 * 4 = 20, and
    // a 5-byte one to 16.
    offset = (offset + kChunkHeader + word_at(bytes, offset + kWord) + kWord - 1) / kWord * kWord;
  }
  return tags;
}

// The offset of the first chunk of `tag`.
size_t chunk_offset(const std::vector<uint8_t>& bytes, std::string_view tag) {
  size_t offset = 0;
  // Repeats the step of tags_of(), and the two must round alike or the offset drifts from the
  // tags. A tag that does not occur gives the size of the bytes, which is past the end and no
  // place to write to.
  for (const std::string& each : tags_of(bytes)) {
    if (each == tag) return offset;
    offset = (offset + kChunkHeader + word_at(bytes, offset + kWord) + kWord - 1) / kWord * kWord;
  }
  return bytes.size();
}

class BinaryTest : public KernelRunFixture {
 protected:
  std::vector<uint8_t> binary() {
    clcc_binary out{};
    EXPECT_EQ(clcc_get_binary(job, &out), CLCC_SUCCESS) << log();
    // The range is copied into a vector, so the bytes stay usable after reload() has replaced the
    // job.
    return {out.data, out.data + out.size};
  }

  // A fresh job made from `bytes`; its state.
  uint32_t reload(const std::vector<uint8_t>& bytes, int32_t expected = CLCC_SUCCESS) {
    recreate();
    uint32_t state = CLCC_STATE_NONE;
    EXPECT_EQ(clcc_load_binary(job, bytes.data(), bytes.size(), &state), expected) << log();
    return state;
  }

  // ASSERT_EQ needs a function that returns void, and a failure ends this helper alone, not the
  // test that called it. binary() and reload() return values, which is why they use EXPECT_EQ.
  void build_add() { ASSERT_EQ(clcc_build(job, kVectorAdd, ""), CLCC_SUCCESS) << log(); }
};

TEST_F(BinaryTest, EmptyJobGivesAnEmptyContainer) {
  std::vector<uint8_t> bytes = binary();
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_THAT(tags_of(bytes), ElementsAre("CLCC", "STRT", "TERM"));
  // The first chunk's payload is three words: the number of chunks, itself included, then the
  // version, then the position of STRT counted from 1. Here 8 + 12 bytes for CLCC and two bare
  // headers of 8 add up to the 36 above.
  EXPECT_EQ(word_at(bytes, 8), 3u);
  EXPECT_EQ(word_at(bytes, 12), 4u);
  EXPECT_EQ(word_at(bytes, 16), 2u);
}

TEST_F(BinaryTest, CreatedKernelsGiveTheirCodeAlone) {
  ASSERT_EQ(clcc_build(job, "kernel void k(global int* a) { a[0] = 1; }", ""), CLCC_SUCCESS) << log();
  clcc_kernel* kernel = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "k", &kernel), CLCC_SUCCESS) << log();
  std::vector<uint8_t> bytes = binary();
  // The program's only kernel has been created, and no LLVM chunk is expected;
  // ReloadedKernelRunsTheSameCode creates one kernel of two and does expect it.
  EXPECT_THAT(tags_of(bytes), ElementsAre("CLCC", "QBSX", "KRNL", "STRT", "TERM"));
  EXPECT_EQ(word_at(bytes, 8), 5u);
  EXPECT_EQ(word_at(bytes, 12), 4u);
  // STRT is the fourth of the five chunks.
  EXPECT_EQ(word_at(bytes, 16), 4u);
  EXPECT_EQ(bytes.size() % kWord, 0u);
}

// Code is made for the kernels that are asked for alone, not for the program's others.
TEST_F(BinaryTest, OneKernelOfTenGivesOneObject) {
  constexpr int kKernels = 10;
  std::string source;
  for (int index = 0; index < kKernels; ++index)
    source += "kernel void k" + std::to_string(index) + "(global int* a) { a[" + std::to_string(index) + "] = 1; }\n";
  ASSERT_EQ(clcc_build(job, source.c_str(), ""), CLCC_SUCCESS) << log();
  clcc_kernel* kernel = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "k7", &kernel), CLCC_SUCCESS) << log();
  const std::vector<std::string> tags = tags_of(binary());
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "QBSX"), 1);
  // Every kernel keeps its record, with or without code.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "KRNL"), kKernels);
}

TEST_F(BinaryTest, ReloadedKernelRunsTheSameCode) {
  build_add();
  clcc_kernel* kernel = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "add", &kernel), CLCC_SUCCESS) << log();
  clcc_code_buffer code{};
  ASSERT_EQ(clcc_kernel_get_binary(kernel, &code), CLCC_SUCCESS);
  // The code is copied before reload() replaces the job; `kernel` and `code` are then filled again
  // from the new one.
  std::vector<uint8_t> built(static_cast<const uint8_t*>(code.code),
                             static_cast<const uint8_t*>(code.code) + code.size);
  std::vector<uint8_t> bytes = binary();
  EXPECT_THAT(tags_of(bytes), ElementsAre("CLCC", "LLVM", "QBSX", "KRNL", "KRNL", "STRT", "TERM"));

  EXPECT_EQ(reload(bytes), CLCC_STATE_EXECUTABLE);
  clcc_kernel_names names{};
  clcc_get_kernel_names(job, &names);
  ASSERT_EQ(names.count, 2u);
  ASSERT_EQ(clcc_create_kernel(job, "add", &kernel), CLCC_SUCCESS) << log();
  ASSERT_EQ(clcc_kernel_get_binary(kernel, &code), CLCC_SUCCESS);
  EXPECT_EQ(
      std::vector<uint8_t>(static_cast<const uint8_t*>(code.code), static_cast<const uint8_t*>(code.code) + code.size),
      built);
  expect_vector_add();
  // The kernel that was not created comes from the module that the container kept.
  EXPECT_EQ(clcc_create_kernel(job, "other", &kernel), CLCC_SUCCESS) << log();
}

// A compile without a link gives an LIBR chunk and no KRNL chunks, although the source has
// kernels, and the reloaded job must report a compiled object, not an executable.
TEST_F(BinaryTest, CompiledObjectStaysOne) {
  ASSERT_EQ(clcc_compile(job, kVectorAdd, "", 0, nullptr, nullptr), CLCC_SUCCESS) << log();
  std::vector<uint8_t> bytes = binary();
  EXPECT_THAT(tags_of(bytes), ElementsAre("CLCC", "LLVM", "LIBR", "STRT", "TERM"));
  EXPECT_EQ(reload(bytes), CLCC_STATE_COMPILED_OBJECT);
}

TEST_F(BinaryTest, BrokenContainersAreRefused) {
  build_add();
  clcc_kernel* kernel = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "add", &kernel), CLCC_SUCCESS) << log();
  const std::vector<uint8_t> good = binary();
  // Each call starts again from the good bytes and overwrites one word, so a case has a single
  // defect and its refusal can be put down to that.
  auto changed = [&](size_t offset, uint32_t word) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + offset, &word, kWord);
    return bytes;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  // One payload word stands before the object in QBSX, and two stand before the bitcode in LLVM.
  const size_t object = chunk_offset(good, "QBSX") + kChunkHeader + kWord;
  const size_t bitcode = chunk_offset(good, "LLVM") + kChunkHeader + 2 * kWord;
  // The first case ends one byte before the second chunk's header is complete, since that chunk
  // starts at 20 and its header ends at 28. The next two are one byte short and one byte too long.
  // The unknown tag is written at 8 + 12 = 20, over the second chunk's tag.
  const std::vector<uint8_t> cases[] = {
      std::vector<uint8_t>(good.begin(), good.begin() + 27),
      std::vector<uint8_t>(good.begin(), good.end() - 1),
      longer,
      changed(12, 3),                                   // version
      changed(8, 99),                                   // chunk count
      changed(16, 0),                                   // no string table
      changed(kChunkHeader + 12, 0x58585858),           // an unknown tag for the second chunk
      changed(good.size() - kChunkHeader, 0x58585858),  // no TERM at the end
      changed(object, 0x58585858),                      // a kernel's code that is no object
      changed(bitcode + 64, 0x58585858),                // a program module that does not parse
  };
  for (size_t index = 0; index < std::size(cases); ++index) {
    // All cases fail on the same line inside reload(), so the index tells them apart.
    SCOPED_TRACE(index);
    reload(cases[index], CLCC_INVALID_BINARY);
  }
}

TEST_F(BinaryTest, LlvmIrForTheGpuBuilds) {
  const std::string text = R"(
target datalayout = "e-m:e-i64:64-i128:128-n8:16:32:64-p8:32:32"
target triple = "vestrel"
define void @k(i32 addrspace(1)* %a) {
  store i32 1, i32 addrspace(1)* %a
  ret void
}
!opencl.kernels = !{!0}
!0 = !{void (i32 addrspace(1)*)* @k}
)";
  // Exactly the text: the byte after it is not the caller's to read.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(reload(bytes), CLCC_STATE_EXECUTABLE);
  clcc_kernel* kernel = nullptr;
  EXPECT_EQ(clcc_create_kernel(job, "k", &kernel), CLCC_SUCCESS) << log();

  std::string foreign = text;
  // The nine characters include both quotes, so the whole triple string is swapped for one that is
  // not the GPU's.
  foreign.replace(foreign.find("\"vestrel\""), 9, "\"spir64\"");
  reload(std::vector<uint8_t>(foreign.begin(), foreign.end()), CLCC_INVALID_BINARY);
  std::string broken = text;
  // Without its terminator the function's block is not valid IR, and the parser refuses the text.
  broken.replace(broken.find("ret void"), 8, "");
  reload(std::vector<uint8_t>(broken.begin(), broken.end()), CLCC_INVALID_BINARY);
}

// IR that lists its kernels' properties beside them in the kernel list: they become the kernels' own metadata, which
// the kernel information reads.
TEST_F(BinaryTest, KernelListPropertiesReachTheKernels) {
  // Node !0 holds the function first and then one node per property, each starting with the
  // property's name.
  const std::string text = R"(
target datalayout = "e-m:e-i64:64-i128:128-n8:16:32:64-p8:32:32"
target triple = "vestrel"
define void @k(i32 addrspace(1)* %a) {
  store i32 1, i32 addrspace(1)* %a
  ret void
}
!opencl.kernels = !{!0}
!0 = !{void (i32 addrspace(1)*)* @k, !1, !2}
!1 = !{!"reqd_work_group_size", i32 4, i32 2, i32 1}
!2 = !{!"kernel_arg_addr_space", i32 1}
)";
  EXPECT_EQ(reload(std::vector<uint8_t>(text.begin(), text.end())), CLCC_STATE_EXECUTABLE);
  llvm::Function* kernel = job->module->getFunction("k");
  ASSERT_TRUE(kernel);
  llvm::MDNode* size = kernel->getMetadata("reqd_work_group_size");
  ASSERT_TRUE(size);
  // The name is dropped when the property moves to the function: three numbers are left of four
  // operands, and operand 1 is the 2 of (4, 2, 1).
  EXPECT_EQ(size->getNumOperands(), 3u);
  EXPECT_EQ(clcc_md_get_uint(*size, 1), 2u);
  ASSERT_TRUE(kernel->getMetadata("kernel_arg_addr_space"));
  const clcc_kernel_info* info = clcc_kernel_info_find(*job, "k");
  ASSERT_TRUE(info && info->required_size);
  EXPECT_EQ(info->required_size->x, 4u);
  EXPECT_EQ(info->required_size->y, 2u);
}

}  // namespace
}  // namespace quor
