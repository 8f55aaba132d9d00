// Any bytes given to clCreateProgramWithBinary or clCreateProgramWithIL are refused, or give a program whose kernels
// can be created. Random bytes would stop at the first chunk, so the input edits what this build wrote:
//
//   mode (1 byte), then edits of 3 bytes each: the offset (16 bits, little-endian) and the new byte
//
// An offset past the end appends the byte. In the raw modes the rest of the input is the whole of the bytes.

#include <span>
#include <string>
#include <vector>

#include "compiler/opencl/clcc.h"
#include "fuzz/edits.h"
#include "fuzz/outcomes.h"

namespace {

using namespace quor;

enum class Mode : uint8_t { EditExecutable, EditObject, RawBinary, RawIl, Count };

constexpr const char* kSource = R"(
typedef struct { int count; float4 scale; } params;
kernel void add(global float* out, global const float* a, params p) {
  for (int i = 0; i < p.count; ++i) out[i] = a[i] * p.scale.x;
}
kernel void other(global int* out) { out[0] = 7; }
)";

const clcc_device_desc kDevice{CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT};

struct Fixture {
  clcc_context* context = nullptr;
  std::vector<uint8_t> executable;  // "add" with its code, "other" as the program module.
  std::vector<uint8_t> object;      // A compiled object.

  Fixture() {
    clcc_context_create(&context);
    executable = binary_of([](clcc_compiler* job) {
      clcc_kernel* kernel = nullptr;
      return clcc_build(job, kSource, "") == CLCC_SUCCESS && clcc_create_kernel(job, "add", &kernel) == CLCC_SUCCESS;
    });
    object = binary_of(
        [](clcc_compiler* job) { return clcc_compile(job, kSource, "", 0, nullptr, nullptr) == CLCC_SUCCESS; });
  }

  template <typename Make>
  std::vector<uint8_t> binary_of(Make&& make) {
    clcc_compiler* job = nullptr;
    clcc_compiler_create(&kDevice, context, &job);
    std::vector<uint8_t> bytes;
    clcc_binary binary{};
    if (make(job) && clcc_get_binary(job, &binary) == CLCC_SUCCESS)
      bytes.assign(binary.data, binary.data + binary.size);
    clcc_compiler_destroy(job);
    return bytes;
  }
};

Fixture& fixture() {
  static Fixture* fixture = new Fixture;
  return *fixture;
}

// Creates every kernel of a job that loaded; the statuses and the log tell one outcome from another.
void exercise(Mode mode, clcc_compiler* job, int32_t status, uint32_t state) {
  fuzz::Outcome outcome;
  outcome.add(static_cast<uint64_t>(mode)).add(static_cast<uint64_t>(status)).add(state);
  if (status == CLCC_SUCCESS) {
    clcc_kernel_names names{};
    clcc_get_kernel_names(job, &names);
    for (uint64_t index = 0; index < names.count; ++index) {
      clcc_kernel* kernel = nullptr;
      outcome.add(static_cast<uint64_t>(clcc_create_kernel(job, names.names[index], &kernel)));
    }
  }
  outcome.add(clcc_get_build_log(job)).record();
}

void load_binary(Mode mode, const std::vector<uint8_t>& bytes) {
  clcc_compiler* job = nullptr;
  clcc_compiler_create(&kDevice, fixture().context, &job);
  uint32_t state = CLCC_STATE_NONE;
  int32_t status = clcc_load_binary(job, bytes.data(), bytes.size(), &state);
  exercise(mode, job, status, state);
  clcc_compiler_destroy(job);
}

void load_il(std::span<const uint8_t> bytes) {
  clcc_spirv_module* module = nullptr;
  int32_t status = clcc_spirv_create(&module, bytes.data(), bytes.size());
  clcc_compiler* job = nullptr;
  clcc_compiler_create(&kDevice, fixture().context, &job);
  if (status == CLCC_SUCCESS) status = clcc_load_spirv(job, module);
  if (status == CLCC_SUCCESS) status = clcc_build_loaded(job, nullptr, 0, "");
  exercise(Mode::RawIl, job, status, CLCC_STATE_NONE);
  clcc_compiler_destroy(job);
  clcc_spirv_destroy(module);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixture& fixture = ::fixture();
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (const auto mode = static_cast<Mode>(data[0] % static_cast<uint8_t>(Mode::Count))) {
    case Mode::EditExecutable: load_binary(mode, fuzz::edited(fixture.executable, rest)); break;
    case Mode::EditObject: load_binary(mode, fuzz::edited(fixture.object, rest)); break;
    case Mode::RawBinary: load_binary(mode, std::vector<uint8_t>(rest.begin(), rest.end())); break;
    case Mode::RawIl: load_il(rest); break;
    case Mode::Count: break;
  }
  return 0;
}
