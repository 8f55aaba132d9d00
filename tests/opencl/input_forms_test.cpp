// Kernels that reach the compiler by every road an application has: OpenCL C source, the stock tools' SPIR-V, a
// compile and a link, the program's own binary loaded again, and source taken through SPIR-V and back on the way
// (SPIRV_TRANSIT). Each leaves the same bytes as the same source built for the host by the stock compiler and run
// there, a thread for each work-item, against a small runtime of the built-in functions those kernels call.

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

constexpr cl_context_properties kPrintfCallback = 0x40B0;

// A vector add, a reduction across barriers, an image read, printf, program-scope data, 64-bit atomics, and generic
// pointers into private, global and local memory.
constexpr const char* kKernels = R"(
#pragma OPENCL EXTENSION cl_khr_int64_base_atomics : enable
constant int weights[4] = {3, 5, 7, 11};
global int offset = 100;
global float4 bias = (float4)(0.5f, 1.5f, 2.5f, 3.5f);

kernel void add(global float* out, global const float* a, global const float* b) {
  size_t i = get_global_id(0);
  out[i] = a[i] + b[i];
}

kernel void reduce(global float* sums, global const float* a, local float* scratch) {
  size_t item = get_local_id(0);
  scratch[item] = a[get_global_id(0)];
  barrier(CLK_LOCAL_MEM_FENCE);
  for (size_t step = get_local_size(0) / 2; step > 0; step /= 2) {
    if (item < step) scratch[item] += scratch[item + step];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (item == 0) sums[get_group_id(0)] = scratch[0];
}

kernel void sample(global float4* out, read_only image2d_t image) {
  int i = get_global_id(0);
  int width = get_image_width(image);
  out[i] = read_imagef(image, (int2)(i % width, i / width));
}

kernel void print(global const float* a) {
  size_t i = get_global_id(0);
  printf("%d: %f %x\n", (int)i, a[i], (uint)(i * 77));
}

kernel void scope(global int* out, global float4* lanes) {
  size_t i = get_global_id(0);
  out[i] = weights[i % 4] * offset + (int)i;
  lanes[i] = bias * (float)i;
}

kernel void sum64(global long* totals, global const int* a) {
  atom_add(totals, (long)a[get_global_id(0)] << 20);
  atomic_fetch_add((volatile global atomic_long*)(totals + 1), (long)a[get_global_id(0)]);
}

void bump(int* place, int amount) { *place += amount; }

kernel void spaces(global int* out, local int* shared) {
  size_t i = get_global_id(0);
  int mine = (int)i;
  if (get_local_id(0) == 0) *shared = 1000;
  barrier(CLK_LOCAL_MEM_FENCE);
  bump(&mine, 7);
  bump(out + i, mine);
  if (get_local_id(0) == 0) bump(shared, (int)get_group_id(0));
  barrier(CLK_LOCAL_MEM_FENCE);
  out[i] += *shared;
}
)";

// The built-in functions that the kernels call, for the host, under the names that the stock compiler gives them;
// `quor_host_run` runs the work-groups one after another, each work-item of a group on a thread of its own.
constexpr const char* kHostRuntime = R"(
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef float float4 __attribute__((ext_vector_type(4)));
typedef int int2 __attribute__((ext_vector_type(2)));

struct quor_host_image {
  int width;
  int height;
  const float* texels;
};

static __thread size_t global_id, local_id, group_id;
static size_t local_size;
static pthread_barrier_t group_barrier;
static pthread_mutex_t printed_lock = PTHREAD_MUTEX_INITIALIZER;
static char printed[1 << 16];
static size_t printed_length;

size_t get_global_id(unsigned dimension) __asm__("_Z13get_global_idj");
size_t get_local_id(unsigned dimension) __asm__("_Z12get_local_idj");
size_t get_group_id(unsigned dimension) __asm__("_Z12get_group_idj");
size_t get_local_size(unsigned dimension) __asm__("_Z14get_local_sizej");
void barrier(unsigned flags) __asm__("_Z7barrierj");
float4 read_imagef(const struct quor_host_image* image, int2 at) __asm__("_Z11read_imagef14ocl_image2d_roDv2_i");
int get_image_width(const struct quor_host_image* image) __asm__("_Z15get_image_width14ocl_image2d_ro");
long atom_add(volatile long* place, long value) __asm__("_Z8atom_addPU8CLglobalVll");
long atomic_fetch_add(volatile long* place, long value) __asm__("_Z16atomic_fetch_addPU9CLgenericVU7_Atomicll");

size_t get_global_id(unsigned dimension) { return dimension ? 0 : global_id; }
size_t get_local_id(unsigned dimension) { return dimension ? 0 : local_id; }
size_t get_group_id(unsigned dimension) { return dimension ? 0 : group_id; }
size_t get_local_size(unsigned dimension) { return dimension ? 1 : local_size; }
void barrier(unsigned flags) { pthread_barrier_wait(&group_barrier); }

float4 read_imagef(const struct quor_host_image* image, int2 at) {
  const float* texel = image->texels + 4 * (at.y * image->width + at.x);
  return (float4){texel[0], texel[1], texel[2], texel[3]};
}
int get_image_width(const struct quor_host_image* image) { return image->width; }

long atom_add(volatile long* place, long value) { return __atomic_fetch_add(place, value, __ATOMIC_SEQ_CST); }
long atomic_fetch_add(volatile long* place, long value) { return __atomic_fetch_add(place, value, __ATOMIC_SEQ_CST); }

int printf(const char* format, ...) {
  char line[256];
  va_list values;
  va_start(values, format);
  int length = vsnprintf(line, sizeof line, format, values);
  va_end(values);
  pthread_mutex_lock(&printed_lock);
  if (length > 0 && printed_length + length < sizeof printed) {
    memcpy(printed + printed_length, line, length);
    printed_length += length;
  }
  pthread_mutex_unlock(&printed_lock);
  return length;
}

const char* quor_host_printed(size_t* length) {
  *length = printed_length;
  return printed;
}

struct quor_host_item {
  void (*body)(void*);
  void* data;
  size_t global, local, group;
};

static void* run_item(void* argument) {
  struct quor_host_item* item = argument;
  global_id = item->global;
  local_id = item->local;
  group_id = item->group;
  item->body(item->data);
  return NULL;
}

int quor_host_run(void (*body)(void*), void* data, size_t global_size, size_t group_size) {
  local_size = group_size;
  struct quor_host_item* items = calloc(group_size, sizeof *items);
  pthread_t* threads = calloc(group_size, sizeof *threads);
  int failed = !items || !threads || pthread_barrier_init(&group_barrier, NULL, group_size);
  for (size_t group = 0; !failed && group < global_size / group_size; ++group) {
    size_t started = 0;
    for (; started < group_size; ++started) {
      items[started] = (struct quor_host_item){body, data, group * group_size + started, started, group};
      if (pthread_create(&threads[started], NULL, run_item, &items[started])) break;
    }
    failed = started < group_size;
    for (size_t joined = 0; joined < started; ++joined) pthread_join(threads[joined], NULL);
  }
  if (items && threads) pthread_barrier_destroy(&group_barrier);
  free(items);
  free(threads);
  return failed;
}
)";

// Must be a multiple of kGroup, as the host runtime runs kItems / kGroup whole groups: 64 / 16
// gives 4, which is also the number of sums that reduce writes.
constexpr size_t kItems = 64;
// Must be a power of two for reduce, which halves its step down to 1: with 16 items the steps are
// 8, 4, 2, 1 and item 0 ends with the full sum. With 12 they would be 6, 3, 1, and item 2's share
// would be lost.
constexpr size_t kGroup = 16;
constexpr size_t kImageWidth = 8;
// One texel for each work-item: sample reads (i % 8, i / 8), so item 63 reads the last texel, (7,
// 7).
constexpr size_t kImageHeight = kItems / kImageWidth;
constexpr size_t kTexelFloats = 4;
// The kernels need OpenCL C 2.0 for their program-scope global variables and for the generic
// pointers that bump takes. The SPIR-V command spells the same standard out for itself, so the two
// must change together.
constexpr const char* kOptions = "-cl-std=CL2.0";

// What a kernel is given: a buffer with its first bytes, memory local to each work-group, or the image.
struct Argument {
  // Decides how both run methods pass the argument, and whether its bytes are compared afterwards:
  // only a Buffer's are.
  enum class Kind { Buffer, Local, Image } kind;
  std::vector<uint8_t> bytes;  // A buffer's, or the image's texels; a local argument's size only.
};

// Copies the values' object representation, so T must be trivially copyable. 64 floats become 256
// bytes.
template <typename T>
Argument buffer_of(const std::vector<T>& values) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
  return {Argument::Kind::Buffer, std::vector<uint8_t>(bytes, bytes + values.size() * sizeof(T))};
}
// On the device only the size counts. On the host these bytes are the local memory itself, used
// again by each group in turn, so a kernel must write it before reading it, as reduce and spaces
// do.
Argument local_of(size_t size) { return {Argument::Kind::Local, std::vector<uint8_t>(size)}; }

// The host's form of the kernel `function`, called with one pointer for each argument.
using HostCall = std::function<void(void* function, const std::vector<void*>& arguments)>;

// One test case. The name finds the function both in the host library and in an OpenCL program,
// the arguments stand in the order of the kernel's parameters, and call must have been made for
// those same parameter types.
struct Kernel {
  const char* name;
  std::vector<Argument> arguments;
  HostCall call;
};

// Makes a call that turns an untyped function address back into a function of these pointer types.
// The index sequence pairs each parameter with its argument: for <float*, const float*> it expands
// to function(float* from arguments[0], const float* from arguments[1]). There must be at least as
// many arguments as parameters, since the indexing is unchecked.
template <typename... Parameters>
HostCall call_with() {
  return [](void* function, const std::vector<void*>& arguments) {
    [&]<size_t... Index>(std::index_sequence<Index...>) {
      reinterpret_cast<void (*)(Parameters...)>(function)(static_cast<Parameters>(arguments[Index])...);
    }
    (std::index_sequence_for<Parameters...>{});
  };
}

// Evenly spaced values: first 0.25 and step 1.125 give 0.25, 1.375, 2.5 and so on.
std::vector<float> floats(float first, float step, size_t count = kItems) {
  std::vector<float> values(count);
  for (size_t index = 0; index < count; ++index) values[index] = first + step * float(index);
  return values;
}

// The cases shared by the host and by every road. The results are compared byte for byte, so a
// kernel added here must not depend on the order in which its work-items run; reduce, for one,
// fixes the order of its float additions with barriers.
std::vector<Kernel> kernels() {
  std::vector<cl_int> integers(kItems);
  // Runs from -900 through 0 at index 30 to 3069 at index 63, so sum64 has to extend signs
  // correctly. The values add up to 27744, and shifted left by 20 that no longer fits in 32 bits,
  // so an addition that dropped the upper half would show.
  for (size_t index = 0; index < kItems; ++index) integers[index] = cl_int(index * index) - 900;
  // In spaces the integers are the starting contents of out, not zeros. Item 20, in group 1,
  // starts at -500, gains 27 from its private value and 1001 from the shared one, and ends at 528.
  // The only buffer of print is never written, so its check rests on the printed lines.
  return {
      {"add",
       {buffer_of(std::vector<float>(kItems)), buffer_of(floats(0.25f, 1.125f)), buffer_of(floats(-3.0f, 0.0625f))},
       call_with<float*, const float*, const float*>()},
      {"reduce",
       {buffer_of(std::vector<float>(kItems / kGroup)), buffer_of(floats(0.1f, 0.37f)),
        local_of(kGroup * sizeof(float))},
       call_with<float*, const float*, float*>()},
      {"sample",
       {buffer_of(std::vector<float>(kItems * kTexelFloats)),
        {Argument::Kind::Image, buffer_of(floats(-1.5f, 0.75f, kItems * kTexelFloats)).bytes}},
       call_with<float*, const void*>()},
      {"print", {buffer_of(floats(1.0f / 3, 2.5f))}, call_with<const float*>()},
      {"scope",
       {buffer_of(std::vector<cl_int>(kItems)), buffer_of(std::vector<float>(kItems * kTexelFloats))},
       call_with<int*, float*>()},
      {"sum64", {buffer_of(std::vector<cl_long>{5, -7}), buffer_of(integers)}, call_with<long*, const int*>()},
      {"spaces", {buffer_of(integers), local_of(sizeof(cl_int))}, call_with<int*, int*>()},
  };
}

// What a run leaves: every buffer's bytes, and the lines printed, sorted, since work-items print in any order.
struct Results {
  // In argument order, with local memory and images left out. Both run methods must skip the same
  // kinds, or the lists would not line up.
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<std::string> lines;

  // Compares bytes and not numbers: 0.0 and -0.0 differ, while two NaNs with the same bits are
  // equal.
  bool operator==(const Results&) const = default;
};

// Splits at each newline and drops whatever follows the last one: "b\na\nc" gives "a" and "b".
// Equal lines are all kept, so a line printed twice is noticed.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A folder of the temporary directory, removed with it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
    // name afterwards. On failure path_ stays empty, which marks that there is no folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "quor-forms-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Scratch() {
    // With no folder made there is nothing to remove.
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  // The quoted path of `name` in the folder for a command line, written with `contents` first when there are any.
  std::string file(const char* name, const std::string& contents = {}) const {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before any command reads it. Without contents nothing is written, which
    // suits the names of output files.
    if (!contents.empty()) std::ofstream(path_ / name) << contents;
    // The quotes keep the shell from splitting a path that has spaces. For use outside a shell, go
    // through path() instead.
    return "'" + (path_ / name).string() + "'";
  }

 private:
  std::filesystem::path path_;
};

// The kernels built for the host by the stock compiler, with the runtime, into a library of their own.
class HostKernels {
 public:
  // Every failure on the way leaves handle_ null, which loaded() reports; run must not be called
  // then.
  HostKernels() {
    if (scratch_.path().empty()) return;
    const std::string compiler = QUOR_CLANG;
    const std::string library = scratch_.file("kernels.so");
    // Compiles the kernels, compiles the runtime and links the two, where && stops at the first
    // step that fails. The file calls write both sources while the string is being put together.
    // -Bsymbolic binds the library's calls to its own definitions first; without it the kernels'
    // printf could reach the C library's, already loaded in this process, and no lines would be
    // collected.
    const std::string command =
        compiler + " -x cl " + kOptions +
        " -Xclang -finclude-default-header -Xclang -cl-ext=+cl_khr_int64_base_atomics -O2 -fPIC -c " +
        scratch_.file("kernels.cl", kKernels) + " -o " + scratch_.file("kernels.o") + " && " + compiler +
        " -x c -O2 -fPIC -c " + scratch_.file("runtime.c", kHostRuntime) + " -o " + scratch_.file("runtime.o") +
        " && " + compiler + " -shared -Wl,-Bsymbolic " + scratch_.file("kernels.o") + " " + scratch_.file("runtime.o") +
        " -lpthread -o " + library;
    if (std::system(command.c_str()) != 0) return;
    // RTLD_NOW resolves every symbol at once, so a built-in function that the runtime does not
    // define fails here and not in the middle of a kernel. RTLD_LOCAL keeps the library's names,
    // its own printf among them, from serving libraries loaded later.
    handle_ = dlopen((scratch_.path() / "kernels.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~HostKernels() {
    // The destructor's body runs before the members are destroyed, so the library is closed before
    // scratch_ deletes its folder.
    if (handle_) dlclose(handle_);
  }
  bool loaded() const { return handle_; }

  // Runs one kernel over kItems work-items on copies of its arguments, so the description keeps
  // its first bytes for the roads that follow. A symbol that is not found gives empty Results,
  // which cannot equal a device run, since each kernel has at least one buffer.
  Results run(const Kernel& kernel) {
    // Must keep the layout of quor_host_image in the runtime's source, because the kernel's
    // built-in functions read it through that type.
    struct Image {
      int width;
      int height;
      const float* texels;
    };
    Results results;
    std::vector<std::vector<uint8_t>> memory;
    for (const Argument& argument : kernel.arguments) memory.push_back(argument.bytes);
    std::vector<Image> images;
    // pointers keeps addresses of elements of images, so the vector must not reallocate while it
    // is filled.
    images.reserve(kernel.arguments.size());
    std::vector<void*> pointers;
    for (size_t index = 0; index < memory.size(); ++index) {
      if (kernel.arguments[index].kind != Argument::Kind::Image) {
        pointers.push_back(memory[index].data());
        continue;
      }
      images.push_back({int(kImageWidth), int(kImageHeight), reinterpret_cast<const float*>(memory[index].data())});
      pointers.push_back(&images.back());
    }
    // Bundles what a call needs behind the single void* that the runtime hands to each thread. The
    // threads share it and only read it.
    struct Launch {
      void* function;
      const HostCall* call;
      const std::vector<void*>* pointers;
    } launch{dlsym(handle_, kernel.name), &kernel.call, &pointers};
    // Captures nothing, so it converts to the plain function pointer that quor_host_run takes.
    auto body = [](void* data) {
      auto* launch = static_cast<Launch*>(data);
      (*launch->call)(launch->function, *launch->pointers);
    };
    // The cast has to repeat the signature in kHostRuntime exactly, as nothing checks it across
    // dlsym.
    auto run = reinterpret_cast<int (*)(void (*)(void*), void*, size_t, size_t)>(dlsym(handle_, "quor_host_run"));
    auto printed = reinterpret_cast<const char* (*)(size_t*)>(dlsym(handle_, "quor_host_printed"));
    if (!launch.function || !run || !printed) return results;
    // The runtime's text grows over all runs and is never reset, so this kernel's lines are those
    // between the lengths before and after. No lock is needed to read them, as quor_host_run has
    // joined its threads by then.
    size_t before = 0;
    printed(&before);
    EXPECT_EQ(run(body, &launch, kItems, kGroup), 0) << kernel.name;
    size_t after = 0;
    const char* text = printed(&after);
    results.lines = sorted_lines(std::string(text + before, text + after));
    for (size_t index = 0; index < memory.size(); ++index)
      if (kernel.arguments[index].kind == Argument::Kind::Buffer) results.buffers.push_back(memory[index]);
    return results;
  }

 private:
  Scratch scratch_;
  void* handle_ = nullptr;
};

// The stock tools' SPIR-V of the kernels, as an application's build would make it for a device without doubles, so
// that printf takes its floats as they are; empty when the tools fail.
std::vector<uint8_t> spirv_of_kernels() {
  // Lives until the function returns, so the SPIR-V is read into memory before the folder goes.
  Scratch scratch;
  // Two steps: the compiler front end writes LLVM bitcode, and the translator turns that into
  // SPIR-V of version 1.0 at most. The extension list drops cl_khr_fp64 and adds the 64-bit
  // atomics that sum64 needs.
  const std::string command =
      std::string(QUOR_CLANG) +
      " -cc1 -triple spir64-unknown-unknown -cl-std=CL2.0 -O0 -Wno-format -finclude-default-header "
      "-cl-ext=-cl_khr_fp64,+cl_khr_int64_base_atomics -emit-llvm-bc -o " +
      scratch.file("kernels.bc") + " " + scratch.file("kernels.cl", kKernels) + " && " + QUOR_LLVM_SPIRV +
      " --spirv-max-version=1.0 " + scratch.file("kernels.bc") + " -o " + scratch.file("kernels.spv");
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(scratch.path() / "kernels.spv", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Shared by the fixture and the driver's callback. The callback may come on a thread that the test
// does not control, so the text is touched only under the mutex.
struct Printed {
  std::mutex mutex;
  std::string text;
};

// data is the pointer given to clCreateContext, the fixture's printed_. The text is appended by
// its length, and pieces simply join up, so a line that arrives in two parts is whole again before
// sorted_lines splits it.
void CL_CALLBACK collect(const char* text, size_t length, size_t, void* data) {
  auto* printed = static_cast<Printed*>(data);
  std::scoped_lock lock(printed->mutex);
  printed->text.append(text, length);
}

// Does nothing, but cannot be replaced by null: clCreateContext refuses user data without a
// notification function, and the printf callback needs that user data.
void CL_CALLBACK ignore_notification(const char*, const void*, size_t, void*) {}

enum class Road { Source, Spirv, CompileAndLink, ReloadedBinary, Transit };

// The names appear in the trace of a failure. A new road needs an entry here as well as a case in
// build.
constexpr std::pair<Road, const char*> kRoads[] = {{Road::Source, "source"},
                                                   {Road::Spirv, "SPIR-V"},
                                                   {Road::CompileAndLink, "compile and link"},
                                                   {Road::ReloadedBinary, "reloaded binary"},
                                                   {Road::Transit, "SPIRV_TRANSIT"}};

// Holds one context and queue for all roads, and owns every program made on the way until
// TearDown. Kernels and memory objects belong to a single run and are released there.
class InputForms : public ::testing::Test {
 protected:
  void SetUp() override {
    cl_device_id device = the_device();
    // A zero-terminated list of name and value pairs, with the callback's address passed as an
    // integer value.
    const cl_context_properties properties[] = {kPrintfCallback, reinterpret_cast<cl_context_properties>(collect), 0};
    cl_int error = CL_OUT_OF_RESOURCES;
    context_ = clCreateContext(properties, 1, &device, ignore_notification, &printed_, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    queue_ = clCreateCommandQueueWithProperties(context_, device, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
  }
  void TearDown() override {
    // Handles are null if SetUp stopped early. The context is released here, before printed_,
    // whose address it was given, is destroyed with the fixture.
    for (cl_program program : programs_) clReleaseProgram(program);
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
  }

  std::string log_of(cl_program program) {
    std::string log(1 << 16, '\0');
    clGetProgramBuildInfo(program, the_device(), CL_PROGRAM_BUILD_LOG, log.size(), log.data(), nullptr);
    // Going through c_str() ends the string at the first null, which cuts off the unused rest of
    // the 65536 characters. If the query writes nothing, the result is empty.
    return log.c_str();
  }

  // Hands the program over to programs_, so build can return from any step without releasing
  // anything. Null passes through unnoted for the caller to check.
  cl_program kept(cl_program program) {
    if (program) programs_.push_back(program);
    return program;
  }

  cl_program from_source() {
    cl_int error = CL_OUT_OF_RESOURCES;
    const char* source = kKernels;
    // Null lengths mean that the source ends at its null character. The error is not passed on; a
    // null program shows up when the caller's build or compile step fails.
    return kept(clCreateProgramWithSource(context_, 1, &source, nullptr, &error));
  }

  // The program made by `road`, built; null, with a failure, when a step fails.
  cl_program build(Road road) {
    // Starts as a failure, so that a step which never sets it cannot pass for a success.
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_program program = nullptr;
    switch (road) {
      case Road::Source:
      case Road::Transit: {
        program = from_source();
        // The variable is set just for this one build. Without a callback clBuildProgram returns
        // when the build has ended, so it can be removed straight after and does not leak into
        // later builds.
        if (road == Road::Transit) setenv("SPIRV_TRANSIT", "1", 1);
        error = clBuildProgram(program, 0, nullptr, kOptions, nullptr, nullptr);
        unsetenv("SPIRV_TRANSIT");
        break;
      }
      case Road::Spirv: {
        const std::vector<uint8_t> spirv = spirv_of_kernels();
        EXPECT_FALSE(spirv.empty()) << "the stock tools made no SPIR-V";
        // No kOptions on this road, as the language standard was already applied when the SPIR-V
        // was made.
        program = kept(clCreateProgramWithIL(context_, spirv.data(), spirv.size(), &error));
        if (program) error = clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr);
        break;
      }
      case Road::CompileAndLink: {
        cl_program compiled = from_source();
        error = clCompileProgram(compiled, 0, nullptr, kOptions, 0, nullptr, nullptr, nullptr, nullptr);
        // Reported here, because the check at the end prints the log of program, which is still
        // null, and not that of compiled.
        if (error != CL_SUCCESS) {
          ADD_FAILURE() << log_of(compiled);
          return nullptr;
        }
        // Linking yields an executable program, so no build follows. It can also return a program
        // together with an error, which is why the check at the end looks at both.
        program = kept(clLinkProgram(context_, 0, nullptr, nullptr, 1, &compiled, nullptr, nullptr, &error));
        break;
      }
      case Road::ReloadedBinary: {
        // The inner call has already recorded its own failure, so a null result needs no second
        // one.
        cl_program built = build(Road::Source);
        if (!built) return nullptr;
        // A single size is enough, since the context has a single device.
        const auto size = answer<size_t>(clGetProgramInfo, built, CL_PROGRAM_BINARY_SIZES);
        std::vector<unsigned char> binary(size);
        // The query fills an array of destinations, one for each device, so the size it is given
        // is that of the pointer array and not that of the binary.
        unsigned char* pointers[] = {binary.data()};
        EXPECT_EQ(clGetProgramInfo(built, CL_PROGRAM_BINARIES, sizeof pointers, pointers, nullptr), CL_SUCCESS);
        cl_device_id device = the_device();
        const unsigned char* binaries[] = {binary.data()};
        program = kept(clCreateProgramWithBinary(context_, 1, &device, &size, binaries, nullptr, &error));
        // Even a program loaded from a binary must be built before kernels can be created from it.
        if (program) error = clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr);
        break;
      }
    }
    // The common end of all roads. The log is added only when there is a program to ask for it.
    if (!program || error != CL_SUCCESS) {
      ADD_FAILURE() << "error " << error << (program ? "\n" + log_of(program) : "");
      return nullptr;
    }
    return program;
  }

  // The device's counterpart of HostKernels::run, with the same sizes and the same choice of what
  // to return. It uses EXPECT throughout, because the ASSERT macros cannot leave a function that
  // returns a value.
  Results run(cl_program program, const Kernel& described) {
    Results results;
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_kernel kernel = clCreateKernel(program, described.name, &error);
    EXPECT_EQ(error, CL_SUCCESS) << log_of(program);
    if (!kernel) return results;
    std::vector<cl_mem> memory;
    for (size_t index = 0; index < described.arguments.size(); ++index) {
      const Argument& argument = described.arguments[index];
      cl_mem object = nullptr;
      switch (argument.kind) {
        case Argument::Kind::Buffer:
          // The bytes are copied when the buffer is created, so the const_cast leads to no write
          // and the next road starts from the same contents.
          object = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, argument.bytes.size(),
                                  const_cast<uint8_t*>(argument.bytes.data()), &error);
          break;
        case Argument::Kind::Image: {
          const cl_image_format format{CL_RGBA, CL_FLOAT};
          // Zeroed, so the row pitch is 0 and the rows are taken as tightly packed: 8 texels of 4
          // floats, 128 bytes a row.
          cl_image_desc desc{};
          desc.image_type = CL_MEM_OBJECT_IMAGE2D;
          desc.image_width = kImageWidth;
          desc.image_height = kImageHeight;
          object = clCreateImage(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                 const_cast<uint8_t*>(argument.bytes.data()), &error);
          break;
        }
        case Argument::Kind::Local:
          // Local memory is asked for by a size with a null value; there is no object to create.
          EXPECT_EQ(clSetKernelArg(kernel, cl_uint(index), argument.bytes.size(), nullptr), CL_SUCCESS);
          // The null entry keeps memory in step with the arguments' indices, on which the
          // read-back below relies. The continue then moves on to the next argument, past the code
          // that would set an object.
          memory.push_back(nullptr);
          continue;
      }
      EXPECT_EQ(error, CL_SUCCESS) << described.name << " " << index;
      memory.push_back(object);
      EXPECT_EQ(clSetKernelArg(kernel, cl_uint(index), sizeof object, &object), CL_SUCCESS);
    }
    {
      // Drops what earlier kernels printed, so the lines taken below are this kernel's alone. It
      // has to happen before the kernel is enqueued.
      std::scoped_lock lock(printed_.mutex);
      printed_.text.clear();
    }
    const size_t global = kItems;
    const size_t local = kGroup;
    EXPECT_EQ(clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr), CL_SUCCESS);
    // The printed text is collected only after the queue has drained, as output can arrive while
    // the kernel runs.
    EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
    for (size_t index = 0; index < memory.size(); ++index) {
      // Skips local memory, whose entry is null, and the image, just as the host run does.
      if (described.arguments[index].kind != Argument::Kind::Buffer) continue;
      std::vector<uint8_t> bytes(described.arguments[index].bytes.size());
      EXPECT_EQ(clEnqueueReadBuffer(queue_, memory[index], CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr),
                CL_SUCCESS);
      results.buffers.push_back(std::move(bytes));
    }
    {
      std::scoped_lock lock(printed_.mutex);
      results.lines = sorted_lines(printed_.text);
    }
    for (cl_mem object : memory)
      if (object) clReleaseMemObject(object);
    clReleaseKernel(kernel);
    return results;
  }

  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  std::vector<cl_program> programs_;
  Printed printed_;
};

// Runs each kernel once on the host and holds that result against all five roads, which makes 35
// comparisons for the seven kernels.
TEST_F(InputForms, EveryRoadLeavesTheBytesOfTheHostBuild) {
  HostKernels host;
  ASSERT_TRUE(host.loaded()) << "the stock compiler made no host library";
  const std::vector<Kernel> described = kernels();
  std::vector<Results> expected;
  // Filled in the order of described, so one index serves both lists below.
  for (const Kernel& kernel : described) expected.push_back(host.run(kernel));
  for (auto [road, name] : kRoads) {
    SCOPED_TRACE(name);
    cl_program program = build(road);
    // build has recorded the failure already; going on lets the other roads still be tried.
    if (!program) continue;
    for (size_t index = 0; index < described.size(); ++index) {
      SCOPED_TRACE(described[index].name);
      EXPECT_EQ(run(program, described[index]), expected[index]);
    }
  }
}

}  // namespace
}  // namespace quor::test
