// Any bytes given to clCreateProgramWithBinary are refused with CL_INVALID_BINARY, or give a program that builds or
// fails to, and whose kernels, with the machine code that the runtime loads for them, are made or refused: through the
// library's entries, as an application calls them. Random bytes would stop at the first chunk, so the input edits
// binaries that this build wrote:
//
//   mode (1 byte), then edits of 3 bytes each: the offset (16 bits, little-endian) and the new byte
//
// An offset past the end appends the byte. In the raw mode the rest of the input is the whole binary.

#define CL_TARGET_OPENCL_VERSION 210
#include <CL/cl.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/edits.h"
#include "fuzz/outcomes.h"

namespace {

constexpr cl_uint kMaxKernels = 4;

enum class Mode : uint8_t { EditExecutable, EditObject, Raw, Count };

const char* kSource = R"(
kernel void add(global float* out, global const float* a, float scale) {
  out[get_global_id(0)] = a[get_global_id(0)] * scale;
}
kernel void other(global int* out) { out[get_global_id(0)] = 7; }
)";

struct Fixture {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  std::vector<unsigned char> executable;
  std::vector<unsigned char> object;

  Fixture() {
    cl_platform_id platform = nullptr;
    cl_int error = CL_SUCCESS;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr) != CL_SUCCESS)
      std::abort();
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    executable = binary_of(false);
    object = binary_of(true);
    if (executable.empty() || object.empty()) std::abort();
  }

  std::vector<unsigned char> binary_of(bool compile_only) {
    cl_int error = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context, 1, &kSource, nullptr, &error);
    error = compile_only ? clCompileProgram(program, 0, nullptr, "", 0, nullptr, nullptr, nullptr, nullptr)
                         : clBuildProgram(program, 0, nullptr, "", nullptr, nullptr);
    size_t size = 0;
    if (!error) error = clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr);
    std::vector<unsigned char> bytes(error ? 0 : size);
    unsigned char* pointers[] = {bytes.data()};
    if (!error) clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof pointers, pointers, nullptr);
    clReleaseProgram(program);
    return bytes;
  }
};

Fixture& fixture() {
  static Fixture* fixture = new Fixture;
  return *fixture;
}

void load(Mode mode, const std::vector<unsigned char>& bytes) {
  Fixture& fixture = ::fixture();
  fuzz::Outcome outcome;
  outcome.add(static_cast<uint64_t>(mode));
  const size_t size = bytes.size();
  const unsigned char* binaries[] = {bytes.data()};
  cl_int binary_status = CL_SUCCESS;
  cl_int error = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithBinary(fixture.context, 1, &fixture.device, &size, binaries, &binary_status, &error);
  outcome.add(static_cast<uint64_t>(error)).add(static_cast<uint64_t>(binary_status));
  // A refused binary is refused as no binary, never with a code of another failure.
  if (!program && error != CL_INVALID_BINARY && error != CL_INVALID_VALUE) {
    std::fprintf(stderr, "refused with %d, binary status %d\n", error, binary_status);
    std::abort();
  }
  if (program) {
    const cl_int built = clBuildProgram(program, 0, nullptr, "", nullptr, nullptr);
    outcome.add(static_cast<uint64_t>(built));
    cl_kernel kernels[kMaxKernels] = {};
    cl_uint count = 0;
    const cl_int made =
        built == CL_SUCCESS ? clCreateKernelsInProgram(program, kMaxKernels, kernels, &count) : CL_INVALID_PROGRAM;
    outcome.add(static_cast<uint64_t>(made));
    // A failed creation has released the kernels that it made.
    for (cl_uint at = 0; made == CL_SUCCESS && at < count; ++at) clReleaseKernel(kernels[at]);
    clReleaseProgram(program);
  }
  outcome.record();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixture& fixture = ::fixture();
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (const auto mode = static_cast<Mode>(data[0] % static_cast<uint8_t>(Mode::Count))) {
    case Mode::EditExecutable: load(mode, fuzz::edited(fixture.executable, rest)); break;
    case Mode::EditObject: load(mode, fuzz::edited(fixture.object, rest)); break;
    case Mode::Raw: load(mode, std::vector<unsigned char>(rest.begin(), rest.end())); break;
    case Mode::Count: break;
  }
  return 0;
}
