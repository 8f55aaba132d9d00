// The sub-group functions over work groups whose size is a multiple of the GPU's lane count and one whose last
// sub-group is short, against the host.

#include <gtest/gtest.h>

#include <llvm/AsmParser/Parser.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>

#include <algorithm>

#include "compiler/opencl/builtin_library.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// Work-item i owns out[12 * i] to out[12 * i + 11], and the host's expected list keeps the same
// order. Slots 2 and 10 each pack two results: the count of sub-groups plus 100 times the largest
// size, and all plus 2 times any. Slot 6 multiplies as long because 90 * 1000000007 does not fit
// in an int.
constexpr const char* kSubGroups = R"(
#pragma OPENCL EXTENSION cl_khr_subgroups : enable
kernel void sub_groups(global long* out, global const int* in) {
  size_t i = get_global_id(0);
  int x = in[i];
  global long* record = out + 12 * i;
  record[0] = get_sub_group_size();
  record[1] = get_sub_group_id();
  record[2] = get_num_sub_groups() + 100 * get_max_sub_group_size();
  record[3] = get_sub_group_local_id();
  record[4] = sub_group_reduce_add(x);
  record[5] = sub_group_reduce_min(x);
  record[6] = sub_group_reduce_max((long)x * 1000000007);
  record[7] = sub_group_scan_inclusive_add(x);
  record[8] = sub_group_scan_exclusive_max(x);
  record[9] = sub_group_broadcast(x, 1);
  record[10] = sub_group_all(x > -90) + 2 * sub_group_any(x == 5);
  record[11] = (long)sub_group_reduce_add((float)x);
}
)";

// The checks take global as a whole number of groups of local work-items, and need two or more
// work-items in each sub-group because lane 1 is broadcast.
struct SubGroupCase {
  uint64_t global;
  uint64_t local;
};

class SubGroupTest : public LaunchFixture, public testing::WithParamInterface<SubGroupCase> {};

TEST_P(SubGroupTest, EverySubGroupCombinesItsOwnLanes) {
  const SubGroupCase& shape = GetParam();
  build(kSubGroups);
  // Read from the job after the build, so that the expected layout follows the target's lane
  // count.
  uint64_t lanes = clcc_get_warp_width(job);
  std::span<int32_t> in = machine.allocate<int32_t>(shape.global);
  std::span<int64_t> out = machine.allocate<int64_t>(12 * shape.global);
  // 37 and 181 share no factor, so work-items below 181 get distinct values from -90 to 90. Only
  // work-item 0 gets -90, which fails x > -90, and only in[3] holds 5, so all and any each differ
  // between sub-groups.
  for (uint64_t i = 0; i < shape.global; ++i) in[i] = static_cast<int32_t>((i * 37) % 181) - 90;
  in[3] = 5;
  NdRange range{1, {shape.global, 1, 1}, {shape.local, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("sub_groups", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))}, range), "");
  for (uint64_t i = 0; i < shape.global; ++i) {
    // With 16 lanes and groups of 20, work-item 37 has local 17 and group_start 20. It is in
    // sub-group 1, which starts at 36 and has min(16, 20 - 16) = 4 work-items, and its lane is 1.
    uint64_t local = i % shape.local, group_start = i - local;
    uint64_t sub_group = local / lanes, first = group_start + sub_group * lanes;
    uint64_t size = std::min(lanes, shape.local - sub_group * lanes), lane = local % lanes;
    std::span<const int32_t> values = in.subspan(first, size);
    // Each accumulator starts at the identity of its operation. Lane 0 has nothing before it, so
    // its exclusive maximum stays INT32_MIN.
    int64_t sum = 0, running = 0, long_max = INT64_MIN;
    int32_t least = INT32_MAX, exclusive_max = INT32_MIN;
    bool all = true, any = false;
    float float_sum = 0;
    for (uint64_t k = 0; k < size; ++k) {
      sum += values[k];
      least = std::min(least, values[k]);
      long_max = std::max(long_max, int64_t{values[k]} * 1000000007);
      if (k <= lane) running += values[k];
      if (k < lane) exclusive_max = std::max(exclusive_max, values[k]);
      all = all && values[k] > -90;
      any = any || values[k] == 5;
      float_sum += static_cast<float>(values[k]);
    }
    const int64_t* record = &out[12 * i];
    // The count of sub-groups rounds up: 20 work-items on 16 lanes give 35 / 16 = 2, so slot 2 is
    // 1602. The float sum adds small whole numbers, which is exact in whatever order the lanes are
    // combined.
    std::vector<int64_t> expected = {
        int64_t(size), int64_t(sub_group), int64_t((shape.local + lanes - 1) / lanes + 100 * lanes),
        int64_t(lane), int32_t(sum),       least,
        long_max,      int32_t(running),   exclusive_max,
        values[1],     all + 2 * any,      int64_t(float_sum)};
    ASSERT_EQ(std::vector<int64_t>(record, record + 12), expected) << "work-item " << i;
  }
}

// Every lane count that a GPU can have finds its reduction in the library.
TEST_F(LaunchFixture, EveryLaneCountHasItsReduction) {
  for (uint32_t lanes : {4u, 8u, 16u}) {
    recreate();
    // The width has to be set after recreate, which would replace the job, and before the build,
    // which links the reduction for that width.
    job->options->target.warp_width = lanes;
    build(
        "#pragma OPENCL EXTENSION cl_khr_subgroups : enable\n"
        "kernel void k(global float* out) { out[0] = sub_group_reduce_max(out[1]); }");
    // The mangled name carries its own length: 37 characters with a one-digit lane count, 38 with
    // 16. The final f is the float parameter.
    std::string symbol = "_Z" + std::to_string(lanes < 10 ? 37 : 38) + "__vestrel_sub_group_reduce_max_" +
                         std::to_string(lanes) + "lanesf";
    const llvm::Function* reduction = job->module->getFunction(symbol);
    ASSERT_TRUE(reduction) << symbol;
    EXPECT_FALSE(reduction->isDeclaration()) << symbol;
  }
}

// The element types of the reductions, as the mangling and the IR name them, and the collectives.
struct ReducedType {
  const char* opencl;
  const char* mangled;
  const char* ir;
};
// IR integers have no sign, so int and uint are both i32 and only the mangled letter tells the
// signed reduction from the unsigned one.
constexpr ReducedType kReducedTypes[] = {{"int", "i", "i32"},   {"uint", "j", "i32"},    {"long", "l", "i64"},
                                         {"ulong", "m", "i64"}, {"float", "f", "float"}, {"half", "Dh", "half"}};
constexpr const char* kReductions[] = {"add", "min", "max"};

// The library with a function of its own for each reduction and type, `reduce_OP_T`, that calls the standard one.
class LibraryReductionTest : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    // Taken before the extended library is registered under the same key, so that TearDown can put
    // it back.
    original = clcc_builtin_library_bitcode(kDeviceLibraryKey);
    llvm::LLVMContext context;
    llvm::StringRef bytes(reinterpret_cast<const char*>(original.data()), original.size());
    std::unique_ptr<llvm::Module> library =
        llvm::cantFail(llvm::parseBitcodeFile(llvm::MemoryBufferRef(bytes, ""), context));
    llvm::SMDiagnostic problem;
    std::unique_ptr<llvm::Module> callers = llvm::parseAssemblyString(callers_text(), problem, context);
    ASSERT_TRUE(callers) << problem.getMessage().str();
    // linkModules returns true on failure and consumes the callers' module.
    ASSERT_FALSE(llvm::Linker::linkModules(*library, std::move(callers)));
    llvm::raw_string_ostream stream(bitcode);
    llvm::WriteBitcodeToFile(*library, stream);
    stream.flush();
    clcc_register_builtin_library(kDeviceLibraryKey,
                                  {reinterpret_cast<const uint8_t*>(bitcode.data()), bitcode.size()});
    // The new job comes after the registration, so the test builds against the extended library.
    recreate();
  }
  void TearDown() override {
    clcc_register_builtin_library(kDeviceLibraryKey, original);
    LaunchFixture::TearDown();
  }

  // For int and add this declares @_Z20sub_group_reduce_addi and defines @reduce_add_int, which
  // returns its result. The length 20 fits all three reductions because each name has three
  // letters. The callers' names are unmangled, as those of plain OpenCL C functions are.
  static std::string callers_text() {
    std::string text;
    for (const ReducedType& type : kReducedTypes) {
      for (const char* reduction : kReductions) {
        std::string standard = std::string("_Z20sub_group_reduce_") + reduction + type.mangled;
        text += "declare " + std::string(type.ir) + " @" + standard + "(" + type.ir + ")\n";
        text += "define " + std::string(type.ir) + " @reduce_" + reduction + "_" + type.opencl + "(" + type.ir +
                " %x) {\n  %r = call " + type.ir + " @" + standard + "(" + type.ir + " %x)\n  ret " + type.ir +
                " %r\n}\n";
      }
    }
    return text;
  }

  std::span<const uint8_t> original;
  // The registered span views these bytes, so the string must stay unchanged until TearDown
  // registers the original again.
  std::string bitcode;
};

// A reduction that the library's own code calls becomes the lane count's, as the program's calls do.
TEST_F(LibraryReductionTest, ReductionsThatTheLibraryCallsAreLinkedToo) {
  std::string source = "kernel void k(global long* out) {\n";
  std::string declarations;
  unsigned index = 0;
  for (const ReducedType& type : kReducedTypes) {
    for (const char* reduction : kReductions) {
      std::string name = std::string("reduce_") + reduction + "_" + type.opencl;
      declarations += std::string(type.opencl) + " " + name + "(" + type.opencl + ");\n";
      // Each result goes to its own element of out, so that no call is dead code.
      source += "  out[" + std::to_string(index++) + "] = (long)" + name + "((" + type.opencl + ")out[0]);\n";
    }
  }
  // The program's own call links its reduction first.
  source += "  out[" + std::to_string(index) + "] = sub_group_reduce_max((ulong)out[1]);\n";
  source = "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n#pragma OPENCL EXTENSION cl_khr_subgroups : enable\n" +
           declarations + source + "}\n";
  build(source.c_str());
  std::string lanes = std::to_string(clcc_get_warp_width(job));
  for (const ReducedType& type : kReducedTypes) {
    for (const char* reduction : kReductions) {
      // Here the length in the symbol is computed from the name, so it holds for one-digit and
      // two-digit lane counts.
      std::string base = std::string("__vestrel_sub_group_reduce_") + reduction + "_" + lanes + "lanes";
      std::string symbol = "_Z" + std::to_string(base.size()) + base + type.mangled;
      const llvm::Function* lane_form = job->module->getFunction(symbol);
      ASSERT_TRUE(lane_form) << symbol;
      EXPECT_FALSE(lane_form->isDeclaration()) << symbol;
    }
  }
  EXPECT_NE(compile("k"), nullptr);
}

// Groups of 64 divide evenly by 4, 8 or 16 lanes. Groups of 20 leave a last sub-group of 4 on 8 or
// 16 lanes.
INSTANTIATE_TEST_SUITE_P(Shapes, SubGroupTest, testing::Values(SubGroupCase{128, 64}, SubGroupCase{60, 20}));

}  // namespace
}  // namespace quor
