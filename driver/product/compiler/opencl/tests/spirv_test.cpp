/*
 * Takes SPIR-V from the stock tools through the compiler: bytes become a module, the module is
 * loaded into the job, the loaded job is built, and kernels are then compiled and run on the
 * fixtures' machine, with their output compared to what the source promises. Other tests check
 * which bytes are refused at creation and which at load, and how environment variables switch
 * validation and the round trip through SPIR-V. The last group needs no job: it hands LLVM text to
 * the import pass and searches the printed result.
 */
#include <gmock/gmock.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Pass.h>
#include <llvm/PassRegistry.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "compiler/opencl/library/tests/launch_fixture.h"
#include "compiler/opencl/spirv/spirv_input.h"
#include "compiler/opencl/tests/kernel_run_fixture.h"
#include "compiler/opencl/tests/stock_spirv.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

// The version word of a SPIR-V header holds the major number in its third byte and the minor in
// its second, so 0x00010400 reads as 1.4.
constexpr uint32_t kSpirv14 = 0x00010400;
// The version is the header's second 32-bit word, right after the magic number.
constexpr size_t kVersionOffset = 4;

// Works on its own copy, so the caller's module keeps its version. The input must hold at least
// eight bytes, since the write covers bytes 4 to 7.
std::vector<uint8_t> version_of(std::vector<uint8_t> bytes, uint32_t version) {
  std::memcpy(bytes.data() + kVersionOffset, &version, sizeof(version));
  return bytes;
}

// Owns one module handle for the length of a test. A test that needs a second module has to
// destroy the first and clear the pointer itself.
class SpirvTest : public KernelRunFixture {
 protected:
  // The handle is still null here in tests that create no module or whose creation was refused.
  ~SpirvTest() override { clcc_spirv_destroy(module); }

  // Writes straight into the member without releasing what it held.
  int32_t create(const std::vector<uint8_t>& bytes) { return clcc_spirv_create(&module, bytes.data(), bytes.size()); }

  clcc_spirv_module* module = nullptr;
};

TEST_F(SpirvTest, VectorAddFromSpirvRunsAsFromSource) {
  std::vector<uint8_t> bytes = spirv_of(kVectorAdd);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(create(bytes), CLCC_SUCCESS);
  // The module goes into the job first; the build that follows takes no source and works on what
  // was loaded.
  ASSERT_EQ(clcc_load_spirv(job, module), CLCC_SUCCESS) << log();
  EXPECT_FALSE(clcc_requires_uniform_work_groups(job));
  ASSERT_EQ(clcc_build_loaded(job, nullptr, 0, ""), CLCC_SUCCESS) << log();
  clcc_kernel_names names{};
  clcc_get_kernel_names(job, &names);
  ASSERT_EQ(names.count, 2u);
  EXPECT_STREQ(names.names[0], "add");
  EXPECT_STREQ(names.names[1], "other");

  expect_vector_add();

  // Argument 3 is the last one checked by name, which shows that parameter names survive the trip
  // through SPIR-V.
  clcc_kernel_arg_info info{};
  clcc_get_kernel_arg_info(job, "add", 3, &info);
  ASSERT_EQ(info.valid, 1);
  EXPECT_STREQ(info.name, "count");
}

// The stock tools make printf an instruction of SPIR-V's OpenCL set, which comes back as a call of the library's.
TEST_F(SpirvTest, PrintfOfSpirvWritesIntoThePrintfBuffer) {
  const char* source = R"(kernel void k(global int* out, float x) { out[0] = printf("%d %.2f %s\n", 7, x, "spir"); })";
  // Without doubles a float reaches printf as a float.
  std::vector<uint8_t> bytes = spirv_of(source, "-cl-ext=-cl_khr_fp64");
  ASSERT_EQ(create(bytes), CLCC_SUCCESS);
  ASSERT_EQ(clcc_load_spirv(job, module), CLCC_SUCCESS) << log();
  ASSERT_EQ(clcc_build_loaded(job, nullptr, 0, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("k");
  ASSERT_TRUE(root && root->ccom);
  constexpr uint32_t kRing = 256;
  // Two header words come before the ring: 2 + 256 / 4 = 66 words. The first holds the ring's size
  // in bytes, the second the number of bytes written, and the text starts at the third.
  std::span<uint32_t> buffer = machine.allocate<uint32_t>(2 + kRing / sizeof(uint32_t));
  buffer[0] = kRing;
  std::span<int32_t> out = machine.allocate<int32_t>(1);
  KernelGrid grid;
  grid.values["__vesl_printf_buffer"] = bytes_of(machine.address_of(buffer));
  ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out)), bytes_of(2.5f)}, grid), "");
  EXPECT_EQ(out[0], 0);
  // The length comes from the second header word, not from a terminator; here it is 12 bytes,
  // newline included.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[2]), buffer[1]), "7 2.50 spir\n");
}

// The same ownership of a module as in SpirvTest, on the fixture whose launches take a kernel's
// name and a grid.
class SpirvLaunchTest : public LaunchFixture {
 protected:
  ~SpirvLaunchTest() override { clcc_spirv_destroy(module); }

  clcc_spirv_module* module = nullptr;
};

// The translator names a float's atomics and the wait for events otherwise than the library does.
TEST_F(SpirvLaunchTest, FloatAtomicsAndEventWaitsRun) {
  const char* source = R"(
kernel void k(global atomic_float* f, global float* out, global const int* in) {
  local int copy[4];
  out[0] = atomic_load(f);
  out[1] = atomic_exchange(f, 2.5f);
  atomic_store(f, -3.0f);
  event_t event = async_work_group_copy(copy, in, 4, 0);
  wait_group_events(1, &event);
  out[2] = atomic_load_explicit(f, memory_order_acquire);
  out[3] = copy[3];
})";
  // spirv_of places these flags after its own -cl-std=CL1.2, so the later standard wins;
  // atomic_float needs it.
  std::vector<uint8_t> bytes = spirv_of(source, "-cl-std=CL2.0");
  ASSERT_EQ(clcc_spirv_create(&module, bytes.data(), bytes.size()), CLCC_SUCCESS);
  ASSERT_EQ(clcc_load_spirv(job, module), CLCC_SUCCESS) << log();
  ASSERT_EQ(clcc_build_loaded(job, nullptr, 0, ""), CLCC_SUCCESS) << log();
  std::span<float> object = machine.allocate<float>(1);
  object[0] = 1.25f;
  std::span<float> out = machine.allocate<float>(4);
  std::span<int32_t> in = machine.allocate<int32_t>(4);
  in[3] = 9;
  // A single work-item runs, so the atomics happen in program order and each result has one
  // possible value.
  ASSERT_EQ(launch("k",
                   {bytes_of(machine.address_of(object)), bytes_of(machine.address_of(out)),
                    bytes_of(machine.address_of(in))},
                   {1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}),
            "");
  EXPECT_EQ(out[0], 1.25f);
  // The exchange returns the value it replaced, still 1.25. The 2.5 it leaves is overwritten by
  // the store before the next load, so no output shows it.
  EXPECT_EQ(out[1], 1.25f);
  EXPECT_EQ(out[2], -3.0f);
  EXPECT_EQ(out[3], 9.0f);
  EXPECT_EQ(object[0], -3.0f);
}

TEST_F(SpirvTest, CompileOfLoadedModuleGivesAnObject) {
  ASSERT_EQ(create(spirv_of(kVectorAdd)), CLCC_SUCCESS);
  ASSERT_EQ(clcc_load_spirv(job, module), CLCC_SUCCESS) << log();
  // The source is null because the job already holds the loaded module.
  EXPECT_EQ(clcc_compile(job, nullptr, "", 0, nullptr, nullptr), CLCC_SUCCESS) << log();
}

TEST_F(SpirvTest, DoublePrecisionIsRefused) {
  const char* source = "kernel void k(global double* out) { out[0] = out[1] * 2.0; }";
  std::vector<uint8_t> bytes = spirv_of(source, "-cl-ext=+cl_khr_fp64");
  ASSERT_EQ(create(bytes), CLCC_SUCCESS);
  // Creation accepts the module; the capability is refused only when the job loads it, which is
  // why the message is in the job's log.
  EXPECT_EQ(clcc_load_spirv(job, module), CLCC_COMPILE_PROGRAM_FAILURE);
  EXPECT_THAT(log(), HasSubstr("error: Unsupported SPIR-V capability: Float64"));
}

TEST_F(SpirvTest, BytesThatAreNoModuleAreRefused) {
  std::vector<uint8_t> bytes = spirv_of(kVectorAdd);
  ASSERT_FALSE(bytes.empty());
  // In order: no bytes, fewer than one word, a module cut in half, a full-sized header of wrong
  // values, and a whole module that differs only in claiming version 1.4.
  const std::vector<uint8_t> cases[] = {
      {},
      {1, 2, 3},
      std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2),
      std::vector<uint8_t>(64, 0xFF),
      version_of(bytes, kSpirv14),
  };
  for (const std::vector<uint8_t>& input : cases) {
    EXPECT_EQ(create(input), CLCC_INVALID_VALUE) << input.size();
    // A refused creation must leave the handle null, or the fixture's destructor would be given a
    // stale one.
    EXPECT_EQ(module, nullptr);
  }
}

TEST_F(SpirvTest, ValidationRunsTheValidatorWhenAsked) {
  std::vector<uint8_t> bytes = spirv_of(kVectorAdd);
  ASSERT_FALSE(bytes.empty());
  // The environment belongs to the whole process, so the variable is set only after the assertion
  // that could leave the test early. Its value is empty: being set is what counts.
  setenv("SPIRV_VALIDATE", "", 1);
  EXPECT_EQ(create(bytes), CLCC_SUCCESS);
  // The next creation reuses the member, so the first module is released here, and the pointer
  // cleared so that it cannot be destroyed twice.
  clcc_spirv_destroy(module);
  module = nullptr;
  // The validator finds what the translator reads past: an instruction of an unknown opcode.
  std::vector<uint8_t> broken = bytes;
  // Read as a little-endian word this is 0x00017FFF: a length of one word in the upper half and
  // opcode 0x7FFF in the lower.
  const uint8_t unknown_instruction[] = {0xFF, 0x7F, 0x01, 0x00};
  broken.insert(broken.end(), std::begin(unknown_instruction), std::end(unknown_instruction));
  int32_t status = create(broken);
  unsetenv("SPIRV_VALIDATE");
  EXPECT_EQ(status, CLCC_INVALID_VALUE);
}

// The variable is set only around recreate(), so the setting has to be picked up there and kept
// for the build, which runs after it is unset.
TEST_F(SpirvTest, TransitKeepsTheKernelWhole) {
  setenv("SPIRV_TRANSIT", "", 1);
  recreate();
  unsetenv("SPIRV_TRANSIT");
  ASSERT_EQ(clcc_build(job, kVectorAdd, ""), CLCC_SUCCESS) << log();
  expect_vector_add();
}

TEST_F(SpirvTest, TransitValidationFollowsItsMode) {
  setenv("SPIRV_TRANSIT", "", 1);
  // Unlike the other switches, this one carries a mode as its value. Both variables are gone again
  // before the build.
  setenv("SPIRV_TRANSIT_VALIDATE", "enabled", 1);
  recreate();
  unsetenv("SPIRV_TRANSIT_VALIDATE");
  unsetenv("SPIRV_TRANSIT");
  ASSERT_EQ(clcc_build(job, kVectorAdd, ""), CLCC_SUCCESS) << log();
  expect_vector_add();
}

// With the flag false the call succeeds even for a path that does not exist. With it true the
// missing module makes it fail, yet the error text stays empty.
TEST(SpirvRunTest, ValidatorRunsOnlyWhenAsked) {
  std::string error;
  EXPECT_TRUE(clcc_run_spirv_val("/nonexistent", false, error));
  EXPECT_FALSE(clcc_run_spirv_val("/nonexistent/module.spv", true, error));
  EXPECT_EQ(error, "");
}

TEST(SpirvCustomiseTest, ModuleTakesTheFrontEndsForm) {
  // Each construct has an expectation below: the kernel's calling convention and noinline, a
  // scalar and a vector frem, a barrier, an event wait through a generic pointer, and a function
  // without a name, which LLVM writes as @0.
  const char* text = R"(
define spir_kernel void @k(float addrspace(1)* %p) noinline {
  %a = load float, float addrspace(1)* %p
  %r = frem float %a, 2.0
  %v = insertelement <4 x float> undef, float %r, i32 0
  %w = frem <4 x float> %v, %v
  %e = extractelement <4 x float> %w, i32 0
  store float %e, float addrspace(1)* %p
  call spir_func void @_Z7barrierj(i32 1)
  %events = alloca %opencl.event_t*
  %any = addrspacecast %opencl.event_t** %events to %opencl.event_t* addrspace(4)*
  call spir_func void @_Z17wait_group_eventsiPU3AS49ocl_event(i32 1, %opencl.event_t* addrspace(4)* %any)
  call spir_func void @0()
  ret void
}
define spir_func void @0() {
  ret void
}
declare spir_func void @_Z7barrierj(i32)
declare spir_func void @_Z17wait_group_eventsiPU3AS49ocl_event(i32, %opencl.event_t* addrspace(4)*)
%opencl.event_t = type opaque
)";
  // Declared before the module because the context must outlive it.
  llvm::LLVMContext context;
  llvm::SMDiagnostic problem;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, problem, context);
  ASSERT_TRUE(module);
  clcc_spirv_import_pass_run(*module);
  std::string printed;
  llvm::raw_string_ostream stream(printed);
  module->print(stream, nullptr);
  // The calling convention is all that marks k as a kernel in the input; the pass moves that fact
  // into metadata, as no "spir_" may remain.
  EXPECT_THAT(printed, HasSubstr("!opencl.kernels = !{!0}"));
  EXPECT_THAT(printed, HasSubstr("call float @_Z4fmodff(float %a, float 2.000000e+00)"));
  // The vector frem becomes one call on whole vectors. In the mangled name S_ repeats the first
  // parameter's type.
  EXPECT_THAT(printed, HasSubstr("call <4 x float> @_Z4fmodDv4_fS_(<4 x float> %v, <4 x float> %v)"));
  // The library defines the barrier under the name that the translator gives it.
  EXPECT_THAT(printed, HasSubstr("call void @_Z7barrierj(i32 1)"));
  // The library waits for events in a private array, which the translator makes generic.
  EXPECT_THAT(printed, HasSubstr("call void @_Z17wait_group_eventsiP9ocl_event(i32 1, %opencl.event_t** %3)"));
  EXPECT_THAT(printed, HasSubstr("define void @anon_spv_func()"));
  EXPECT_THAT(printed, Not(HasSubstr("frem")));
  EXPECT_THAT(printed, Not(HasSubstr("spir_")));
  EXPECT_FALSE(module->getFunction("k")->hasFnAttribute(llvm::Attribute::NoInline));
}

// The translator gives the atomics of OpenCL C 2.0 the names of OpenCL C 1.x with a generic object; those of named
// spaces are the library's.
TEST(SpirvCustomiseTest, AtomicsOnGenericObjectsBecomeInstructions) {
  // The mangled letters choose the operation: i and l are signed, m is unsigned. The exchanged 2.5
  // has the bits 0x40200000, which is 1075838976 in decimal.
  const char* text = R"(
define spir_kernel void @k(i32 addrspace(4)* %i, i64 addrspace(4)* %l, i32 addrspace(1)* %g, float addrspace(4)* %f) {
  %a = call spir_func i32 @_Z10atomic_addPU3AS4Vii(i32 addrspace(4)* %i, i32 3)
  %m = call spir_func i64 @_Z8atom_maxPU3AS4Vmm(i64 addrspace(4)* %l, i64 5)
  %n = call spir_func i32 @_Z10atomic_minPU3AS4Vii(i32 addrspace(4)* %i, i32 %a)
  %c = call spir_func i64 @_Z12atom_cmpxchgPU3AS4Vlll(i64 addrspace(4)* %l, i64 %m, i64 7)
  %d = call spir_func i32 @_Z10atomic_decPU3AS4Vi(i32 addrspace(4)* %i)
  %s = call spir_func i32 @_Z10atomic_addPU3AS1Vii(i32 addrspace(1)* %g, i32 %n)
  %x = call spir_func float @_Z11atomic_xchgPU3AS4Vff(float addrspace(4)* %f, float 2.5)
  %y = call spir_func float @_Z10atomic_addPU3AS4Vff(float addrspace(4)* %f, float 0.0)
  %z = call spir_func float @_Z10atomic_addPU3AS4Vff(float addrspace(4)* %f, float 1.0)
  ret void
}
declare spir_func i32 @_Z10atomic_addPU3AS4Vii(i32 addrspace(4)*, i32)
declare spir_func i64 @_Z8atom_maxPU3AS4Vmm(i64 addrspace(4)*, i64)
declare spir_func i32 @_Z10atomic_minPU3AS4Vii(i32 addrspace(4)*, i32)
declare spir_func i64 @_Z12atom_cmpxchgPU3AS4Vlll(i64 addrspace(4)*, i64, i64)
declare spir_func i32 @_Z10atomic_decPU3AS4Vi(i32 addrspace(4)*)
declare spir_func i32 @_Z10atomic_addPU3AS1Vii(i32 addrspace(1)*, i32)
declare spir_func float @_Z11atomic_xchgPU3AS4Vff(float addrspace(4)*, float)
declare spir_func float @_Z10atomic_addPU3AS4Vff(float addrspace(4)*, float)
)";
  llvm::LLVMContext context;
  llvm::SMDiagnostic problem;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, problem, context);
  ASSERT_TRUE(module);
  clcc_spirv_import_pass_run(*module);
  // verifyModule returns true for a broken module, so false is the good answer.
  ASSERT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
  std::string printed;
  llvm::raw_string_ostream stream(printed);
  // Prints k alone, so that declarations elsewhere in the module cannot satisfy a search.
  module->getFunction("k")->print(stream);
  EXPECT_THAT(printed, HasSubstr("%a = atomicrmw add i32 addrspace(4)* %i, i32 3 seq_cst"));
  EXPECT_THAT(printed, HasSubstr("%m = atomicrmw umax i64 addrspace(4)* %l, i64 5 seq_cst"));
  EXPECT_THAT(printed, HasSubstr("%n = atomicrmw min i32 addrspace(4)* %i, i32 %a seq_cst"));
  // No result name is expected here: cmpxchg yields a pair of the old value and a success flag,
  // not the plain i64 that %c was.
  EXPECT_THAT(printed, HasSubstr("cmpxchg i64 addrspace(4)* %l, i64 %m, i64 7 seq_cst seq_cst"));
  EXPECT_THAT(printed, HasSubstr("%d = atomicrmw sub i32 addrspace(4)* %i, i32 1 seq_cst"));
  EXPECT_THAT(printed, HasSubstr("%s = call i32 @_Z10atomic_addPU3AS1Vii(i32 addrspace(1)* %g, i32 %n)"));
  // A float is exchanged and loaded as the integer of its bits; OpenCL C adds no floats atomically.
  EXPECT_THAT(printed, HasSubstr("atomicrmw xchg i32 addrspace(4)* %2, i32 1075838976 seq_cst"));
  // Adding 0.0 is taken as a load, while the addition of 1.0 below stays a call.
  EXPECT_THAT(printed, HasSubstr("load atomic i32, i32 addrspace(4)* %4 seq_cst, align 4"));
  EXPECT_THAT(printed,
              HasSubstr("%z = call float @_Z10atomic_addPU3AS4Vff(float addrspace(4)* %f, float 1.000000e+00)"));
}

TEST(SpirvCustomiseTest, PassIsRegisteredByItsName) {
  std::unique_ptr<llvm::ModulePass> pass(clcc_spirv_create_pass());
  // The explicit StringRef matters: a bare literal would choose the overload that takes a pass ID
  // as const void*. The pass is created first, so registration at creation is seen.
  const llvm::PassInfo* info = llvm::PassRegistry::getPassRegistry()->getPassInfo(llvm::StringRef("quorspirvimport"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getPassName(), pass->getPassName());
}

}  // namespace
}  // namespace quor
