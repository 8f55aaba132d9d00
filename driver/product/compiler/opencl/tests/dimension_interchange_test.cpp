/*
 * Checks the interchange of two dimensions in three steps: finding the wanted pair in a kernel's
 * annotations, rewriting the work-item queries in its code, and running a whole kernel. The first
 * two work on LLVM IR text through the pass fixture. The last loads an IR binary, takes the launch
 * record for a range and runs the code over the range in that record. Code and range must be
 * swapped together for the output to match the plain kernel.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/library/tests/launch_fixture.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;

using InterchangeTest = BuiltinPassFixture;

// The module of a kernel @k with annotations of the given texts, and one of another function.
std::string annotated(std::initializer_list<const char*> texts) {
  std::string globals, entries;
  int index = 0;
  for (const char* text : texts) {
    // The array type in IR counts the closing zero byte, which the text gets as \00: "interchange"
    // has 11 characters and needs [12 x i8].
    size_t size = std::string(text).size() + 1;
    std::string name = "@text" + std::to_string(index++);
    globals += name + " = private constant [" + std::to_string(size) + " x i8] c\"" + text + "\\00\"\n";
    entries += std::string(entries.empty() ? "" : ", ") + "{ i8*, i8* } { i8* bitcast (void ()* @k to i8*), i8* " +
               "getelementptr ([" + std::to_string(size) + " x i8], [" + std::to_string(size) + " x i8]* " + name +
               ", i32 0, i32 0) }";
  }
  // The annotation of @g is present in each module, even when @k has none. A search that did not
  // compare the annotated function would find it and report an interchange for @k.
  globals += "@other = private constant [12 x i8] c\"interchange\\00\"\n";
  entries += std::string(entries.empty() ? "" : ", ") +
             "{ i8*, i8* } { i8* bitcast (void ()* @g to i8*), i8* getelementptr ([12 x i8], [12 x i8]* @other, i32 "
             "0, i32 0) }";
  return globals + "@llvm.global.annotations = appending global [" + std::to_string(texts.size() + 1) +
         " x { i8*, i8* }] [" + entries + "], section \"llvm.metadata\"\n" +
         "define void @k() {\n  ret void\n}\ndefine void @g() {\n  ret void\n}\n";
}

TEST_F(InterchangeTest, AnnotationsNameTheDimensions) {
  struct Case {
    std::initializer_list<const char*> texts;
    bool found;
    uint32_t first;
    uint32_t second;
  };
  // The dimensions can change even when no interchange is reported: two valid annotations leave
  // the pair of the second, and "interchange3x" leaves 3 and 'x' - '0' = 72. Without two
  // characters after the word, the pair stays as the caller set it.
  const Case cases[] = {
      {{}, false, 0, 1},
      {{"interchange"}, true, 0, 1},
      {{"interchange20"}, true, 2, 0},
      {{"interchange01", "interchange12"}, false, 1, 2},
      {{"interchange11"}, false, 1, 1},
      {{"interchange3x"}, false, 3, 'x' - '0'},
      {{"interchange01", "interchangeX"}, false, 0, 1},
      {{"something"}, false, 0, 1},
  };
  for (const Case& test : cases) {
    bool found = false;
    // Set afresh for each case, because the defaults 0 and 1 are the expected result where an
    // annotation names no pair.
    uint32_t first = 0, second = 1;
    run_on_module(annotated(test.texts), [&](llvm::Module& parsed) {
      found = interchange_dims_from_annotations(*parsed.getFunction("k"), first, second);
    });
    std::string name = test.texts.size() ? *test.texts.begin() : "none";
    EXPECT_EQ(found, test.found) << name;
    EXPECT_EQ(first, test.first) << name;
    EXPECT_EQ(second, test.second) << name;
  }
}

TEST_F(InterchangeTest, QueriesOfTheTwoDimensionsSwap) {
  std::string result = run(createDimInterchangePass(true, 0, 1), R"(
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z14get_local_sizej(i32)
declare i32 @_Z12get_work_dimv()
define i64 @f(i32 %d) {
  %a = call i64 @_Z13get_global_idj(i32 0)
  %b = call i64 @_Z14get_local_sizej(i32 1)
  %c = call i64 @_Z13get_global_idj(i32 2)
  %e = call i64 @_Z13get_global_idj(i32 %d)
  %s = add i64 %a, %b
  %t = add i64 %c, %e
  %r = add i64 %s, %t
  ret i64 %r
}
)");
  EXPECT_TRUE(changed);
  // Constant dimensions are swapped in place: 0 becomes 1, 1 becomes 0, and 2 is not part of the
  // pair and stays.
  EXPECT_THAT(result, HasSubstr("%a = call i64 @_Z13get_global_idj(i32 1)"));
  EXPECT_THAT(result, HasSubstr("%b = call i64 @_Z14get_local_sizej(i32 0)"));
  EXPECT_THAT(result, HasSubstr("%c = call i64 @_Z13get_global_idj(i32 2)"));
  // A dimension known at run time goes through two selects. Both comparisons look at the original
  // %d, so a swapped value is not swapped back: 0 gives %sel1 = 1 and keeps it, 1 gives 0 in
  // %sel2, and 2 passes through both.
  EXPECT_THAT(result,
              HasSubstr("%cmp1 = icmp eq i32 0, %d\n  %cmp2 = icmp eq i32 1, %d\n"
                        "  %sel1 = select i1 %cmp1, i32 1, i32 %d\n  %sel2 = select i1 %cmp2, i32 0, i32 %sel1\n"
                        "  %e = call i64 @_Z13get_global_idj(i32 %sel2)"));
  EXPECT_THAT(result, HasSubstr("!{!\"interchanged\", i32 0, i32 1}"));
}

using InterchangeRunTest = LaunchFixture;

// A kernel that writes x + 100 y at the place of its work-item, annotated for the interchange of x and y, as an IR
// binary that asks for the interchange.
constexpr const char* kAnnotatedKernel = R"(
target datalayout = "e-m:e-i64:64-i128:128-n8:16:32:64-p8:32:32"
target triple = "vestrel"
@text = private constant [12 x i8] c"interchange\00"
@llvm.global.annotations = appending global [1 x { i8*, i8* }] [{ i8*, i8* } { i8* bitcast (void (float addrspace(1)*)* @place to i8*), i8* getelementptr ([12 x i8], [12 x i8]* @text, i32 0, i32 0) }], section "llvm.metadata"
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z15get_global_sizej(i32)
define void @place(float addrspace(1)* %out) {
  %x = call i64 @_Z13get_global_idj(i32 0)
  %y = call i64 @_Z13get_global_idj(i32 1)
  %width = call i64 @_Z15get_global_sizej(i32 0)
  %row = mul i64 %y, %width
  %at = add i64 %row, %x
  %fx = uitofp i64 %x to float
  %fy = uitofp i64 %y to float
  %high = fmul float %fy, 100.0
  %value = fadd float %fx, %high
  %to = getelementptr float, float addrspace(1)* %out, i64 %at
  store float %value, float addrspace(1)* %to, align 4
  ret void
}
!opencl.kernels = !{!0}
!0 = !{void (float addrspace(1)*)* @place}
!opencl.build_options = !{!1}
!1 = !{!"-fdim-interchange"}
)";

// The kernel's code is interchanged, and its launch swaps the two dimensions of the range; run over that range, it
// writes what the kernel says.
TEST_F(InterchangeRunTest, InterchangedVariantEqualsThePlainKernel) {
  const std::string text = kAnnotatedKernel;
  uint32_t state = CLCC_STATE_NONE;
  ASSERT_EQ(clcc_load_binary(job, text.data(), text.size(), &state), CLCC_SUCCESS) << log();
  clcc_kernel* kernel = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "place", &kernel), CLCC_SUCCESS) << log();
  // Width and height differ so that a swapped range can be told from the given one.
  constexpr uint64_t kWidth = 16, kHeight = 4;
  clcc_ndrange range{2, {kWidth, kHeight, 1}, {4, 2, 1}, {0, 0, 0}};
  clcc_launch_record launch{};
  ASSERT_EQ(clcc_kernel_select_launch(kernel, nullptr, &range, &launch), CLCC_SUCCESS);
  EXPECT_EQ(launch.ndrange.global_work_size[0], kHeight);
  EXPECT_EQ(launch.ndrange.global_work_size[1], kWidth);

  std::span bytes(static_cast<const u8*>(launch.code.code), launch.code.size);
  ASSERT_EQ(container.read(bytes), Result::Ok) << container.error();
  std::span<float> out = machine.allocate<float>(kWidth * kHeight);
  const clcc_ndrange& given = launch.ndrange;
  // The run uses the range of the launch record, not the one asked for. The offsets can be plain
  // zeros because the requested range has none.
  NdRange chosen{given.work_dim,
                 {given.global_work_size[0], given.global_work_size[1], given.global_work_size[2]},
                 {given.local_work_size[0], given.local_work_size[1], given.local_work_size[2]},
                 {0, 0, 0}};
  // The range may be run in several pieces, which all write into the same buffer. An empty string
  // from a run means success.
  for (const RangePiece& piece : pieces_of(chosen))
    ASSERT_EQ(run(*container.root(), {bytes_of(machine.address_of(out))}, grid_of(chosen, piece)), "");
  for (uint64_t y = 0; y < kHeight; ++y) {
    // At x = 3, y = 2 the kernel writes 203 to out[2 * 16 + 3] = out[35]. Had only the range been
    // swapped, the width would read as 4 and out[35] would get 803, from x = 3, y = 8.
    for (uint64_t x = 0; x < kWidth; ++x) EXPECT_EQ(out[y * kWidth + x], float(x + 100 * y)) << x << ", " << y;
  }
}

}  // namespace
}  // namespace quor
