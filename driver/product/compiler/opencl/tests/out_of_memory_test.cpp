// Fails, one at a time, each allocation that the compiler's own code makes in a small build and the making of its
// kernel, and checks that the build reports it, lets go of everything it took, and leaves the context and the code
// generator fit for the next build.
//
// LLVM and Clang are built without exception cleanups: an exception that passes through one of their frames leaves
// their objects and the shared context half made, and their own allocations end the process when they fail. So only
// the allocations of this program's own code that no LLVM or Clang frame encloses fail: those of the entries, the
// options, the kernel records, the container, and the code generator's pipeline and pass manager with the passes
// that it runs, not those of the callbacks that LLVM and Clang call back into.

#include <gmock/gmock.h>
#include <link.h>

#include <execinfo.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "compiler/codegen/codegen.h"
#include "compiler/opencl/clcc.h"
#include "cutils/golden_ratio_mixer.h"

namespace quor {
namespace {

// The code of the libraries whose frames an exception must not pass through.
constexpr std::array<std::string_view, 3> kForeignLibraries = {"libLLVM", "libclang-cpp", "libLLVMSPIRVLib"};
constexpr int kMaximumRanges = 32;
constexpr int kMaximumFrames = 128;

struct CodeRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};
std::array<CodeRange, kMaximumRanges> foreign_code;
int foreign_code_count = 0;

int note_foreign_code(dl_phdr_info* info, size_t, void*) {
  std::string_view name = info->dlpi_name ? info->dlpi_name : "";
  bool foreign = false;
  for (std::string_view library : kForeignLibraries) foreign |= name.find(library) != std::string_view::npos;
  if (!foreign) return 0;
  for (int index = 0; index < info->dlpi_phnum && foreign_code_count < kMaximumRanges; ++index) {
    const ElfW(Phdr)& header = info->dlpi_phdr[index];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    foreign_code[foreign_code_count++] = {begin, begin + header.p_memsz};
  }
  return 0;
}

bool in_foreign_code(const void* address) {
  auto value = reinterpret_cast<uintptr_t>(address);
  for (int index = 0; index < foreign_code_count; ++index)
    if (value >= foreign_code[index].begin && value < foreign_code[index].end) return true;
  return false;
}

// While armed, the allocation of this thread that takes the countdown from 1 to 0 fails; `counted` counts those that
// could fail.
thread_local bool armed = false;
thread_local bool inside_check = false;
thread_local int countdown = 0;
thread_local int counted = 0;
thread_local bool failed = false;

// The blocks that operator new has given and operator delete has not taken back, on every thread.
std::atomic<long> live_blocks = 0;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSweepsCodeGeneration = true;

// LLVM's headers are not ready for exceptions either, and their code is inlined into this program's: a map whose growth
// fails keeps its new size without the buckets. The sanitizer's symbolizer tells from which source file each frame,
// inlined ones included, comes.
extern "C" void __sanitizer_symbolize_pc(void* address, const char* format, char* out, size_t size);

constexpr std::array<std::string_view, 2> kForeignHeaders = {"/llvm-14/", "/LLVMSPIRVLib/"};
// The header of the function reference, which only forwards a call: an exception through it leaves nothing half done.
constexpr std::string_view kForwarder = "/llvm/ADT/STLFunctionalExtras.h";
constexpr const char* kSourceFile = "%s";
constexpr size_t kSourceFilesSize = 8192;
constexpr int kKnownAddressBits = 17;
constexpr size_t kKnownAddresses = size_t(1) << kKnownAddressBits;

// The return addresses already looked up, in open addressing.
struct KnownAddress {
  uintptr_t address = 0;
  bool foreign = false;
};
std::array<KnownAddress, kKnownAddresses> known_addresses;
size_t known_address_count = 0;

bool in_foreign_header(const void* return_address) {
  auto value = reinterpret_cast<uintptr_t>(return_address);
  size_t slot = static_cast<size_t>(golden_ratio_slot(value, kKnownAddressBits));
  for (; known_addresses[slot].address; slot = (slot + 1) % kKnownAddresses)
    if (known_addresses[slot].address == value) return known_addresses[slot].foreign;
  if (++known_address_count == kKnownAddresses) std::abort();
  // The call lies just before the address it returns to. Each frame's file ends with a zero, the last with two.
  std::array<char, kSourceFilesSize> files{};
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(value - 1), kSourceFile, files.data(), files.size() - 1);
  bool foreign = false;
  for (const char* name = files.data(); *name; name += std::strlen(name) + 1) {
    std::string_view file(name);
    if (file.ends_with(kForwarder)) continue;
    for (std::string_view header : kForeignHeaders) foreign |= file.find(header) != std::string_view::npos;
  }
  known_addresses[slot] = {value, foreign};
  return foreign;
}
#else
// Without the symbolizer, code inlined from LLVM's headers cannot be told from this program's: only the build is swept
// then.
constexpr bool kSweepsCodeGeneration = false;

bool in_foreign_header(const void*) { return false; }
#endif

// Whether no LLVM or Clang frame, in their libraries or inlined from their headers, lies between this allocation and
// the test.
bool may_fail_here(const void* caller) {
  if (in_foreign_code(caller)) return false;
  std::array<void*, kMaximumFrames> frames;
  inside_check = true;
  int depth = backtrace(frames.data(), kMaximumFrames);
  bool foreign = false;
  for (int index = 0; index < depth && !foreign; ++index)
    foreign = in_foreign_code(frames[index]) || in_foreign_header(frames[index]);
  inside_check = false;
  return !foreign;
}

bool must_fail(const void* caller) {
  if (!armed || inside_check || !may_fail_here(caller)) return false;
  ++counted;
  if (countdown <= 0 || --countdown > 0) return false;
  failed = true;
  return true;
}

void* allocate(size_t size, size_t alignment, const void* caller) {
  if (must_fail(caller)) return nullptr;
  void* memory = alignment > alignof(std::max_align_t)
                     ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                     : std::malloc(size ? size : 1);
  if (memory) ++live_blocks;
  return memory;
}

void release(void* memory) {
  if (!memory) return;
  --live_blocks;
  std::free(memory);
}

}  // namespace
}  // namespace quor

// Every form of the global allocation functions, so that the whole process, LLVM included, allocates through them.
void* operator new(size_t size) {
  void* memory = quor::allocate(size, 0, __builtin_return_address(0));
  if (!memory) throw std::bad_alloc();
  return memory;
}
void* operator new[](size_t size) {
  void* memory = quor::allocate(size, 0, __builtin_return_address(0));
  if (!memory) throw std::bad_alloc();
  return memory;
}
void* operator new(size_t size, std::align_val_t alignment) {
  void* memory = quor::allocate(size, size_t(alignment), __builtin_return_address(0));
  if (!memory) throw std::bad_alloc();
  return memory;
}
void* operator new[](size_t size, std::align_val_t alignment) {
  void* memory = quor::allocate(size, size_t(alignment), __builtin_return_address(0));
  if (!memory) throw std::bad_alloc();
  return memory;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return quor::allocate(size, 0, __builtin_return_address(0));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return quor::allocate(size, 0, __builtin_return_address(0));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return quor::allocate(size, size_t(alignment), __builtin_return_address(0));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return quor::allocate(size, size_t(alignment), __builtin_return_address(0));
}
void operator delete(void* memory) noexcept { quor::release(memory); }
void operator delete[](void* memory) noexcept { quor::release(memory); }
void operator delete(void* memory, size_t) noexcept { quor::release(memory); }
void operator delete[](void* memory, size_t) noexcept { quor::release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { quor::release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { quor::release(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { quor::release(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { quor::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { quor::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { quor::release(memory); }

namespace quor {
namespace {

constexpr const char* kSource = R"(
kernel void add(global float* out, global const float* a, global const float* b) {
  size_t i = get_global_id(0);
  out[i] = a[i] + b[i];
})";

// What a run gives, held without allocating, so that counting the blocks afterwards sees only the compiler's.
struct Outcome {
  int32_t status = CLCC_SUCCESS;
  bool logged = false;         // The job had a build log.
  bool out_of_memory = false;  // The log says so.
};

// Builds the program in a job of `context`, makes its kernel and writes its container, each step only if the one
// before succeeded, and lets go of the job. The kernel is made with nothing failing where code inlined from LLVM's
// headers cannot be told from this program's.
Outcome build_in(clcc_context* context) {
  Outcome outcome;
  clcc_compiler* job = nullptr;
  clcc_kernel* kernel = nullptr;
  const clcc_device_desc device{CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT};
  clcc_binary binary{};
  outcome.status = clcc_compiler_create(&device, context, &job);
  if (outcome.status == CLCC_SUCCESS) outcome.status = clcc_build(job, kSource, "-cl-std=CL2.0");
  if (outcome.status == CLCC_SUCCESS) {
    const bool was_armed = std::exchange(armed, armed && kSweepsCodeGeneration);
    outcome.status = clcc_create_kernel(job, "add", &kernel);
    armed = was_armed;
  }
  if (outcome.status == CLCC_SUCCESS) outcome.status = clcc_get_binary(job, &binary);
  if (job) {
    std::string_view log = clcc_get_build_log(job);
    outcome.logged = !log.empty();
    outcome.out_of_memory = log.find("Out of memory") != std::string_view::npos;
    clcc_compiler_destroy(job);
  }
  return outcome;
}

struct Runs {
  Outcome swept;
  int32_t next = CLCC_SUCCESS;  // The status of the build after it.
};

// A context and a build in it, with allocations failing as `sweep` says, then a build in the same context with
// nothing failing, which whatever the first left behind must not spoil. The code generator's pipelines are made
// afresh, so that making them is swept too, and freed at the end, so that the blocks left afterwards are the runs'.
Runs run(bool sweep) {
  cmpbep_shutdown_llvm();
  Runs runs;
  clcc_context* context = nullptr;
  armed = sweep;
  runs.swept.status = clcc_context_create(&context);
  if (context) runs.swept = build_in(context);
  armed = false;
  if (context) runs.next = build_in(context).status;
  clcc_context_destroy(context);
  cmpbep_shutdown_llvm();
  return runs;
}

TEST(OutOfMemoryTest, EachFailedAllocationOfABuildIsReportedAndLeaksNothing) {
  dl_iterate_phdr(note_foreign_code, nullptr);
  ASSERT_GT(foreign_code_count, 0);
  std::array<void*, 1> warm;
  backtrace(warm.data(), 1);  // Its first call loads the unwinder.
  // Once without failures, so that what LLVM makes once for the process is made.
  ASSERT_EQ(run(false).swept.status, CLCC_SUCCESS);
  ASSERT_EQ(run(true).swept.status, CLCC_SUCCESS);
  const int allocations = counted;
  ASSERT_GT(allocations, 0);
  for (int allocation = 1; allocation <= allocations; ++allocation) {
    countdown = allocation;
    failed = false;
    const long before = live_blocks;
    const Runs runs = run(true);
    const long after = live_blocks;
    ASSERT_TRUE(failed) << allocation;
    EXPECT_EQ(runs.swept.status, CLCC_OUT_OF_HOST_MEMORY) << allocation;
    EXPECT_TRUE(runs.swept.out_of_memory || !runs.swept.logged) << allocation;
    EXPECT_EQ(runs.next, CLCC_SUCCESS) << "the build after failing allocation " << allocation;
    EXPECT_EQ(after, before) << "blocks left by failing allocation " << allocation;
  }
  countdown = 0;
  RecordProperty("allocations", allocations);
}

}  // namespace
}  // namespace quor
