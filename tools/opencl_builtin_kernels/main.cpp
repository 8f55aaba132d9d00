// opencl_builtin_kernels: builds the driver's built-in kernels, those that the fill commands launch. The source is
// built as an application's program is, every kernel's code is generated, and the program binary is written as the
// C++ source that embeds it in the driver.
//
//   opencl_builtin_kernels SOURCE EMBEDDING

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/opencl/clcc.h"

namespace quor {
namespace {

constexpr unsigned kBytesPerLine = 16;
constexpr const char* kBuildOptions = "-cl-std=CL2.0 -fno-kernel-unroller -fno-kernel-vectorizer";

bool write_embedding(const clcc_binary& binary, const char* path) {
  std::ofstream output(path);
  // The initialiser of kRegistered makes the registering call, so no code has to name the array.
  // The array is written first because the call takes it as an argument.
  output << "// Made by opencl_builtin_kernels.\n#include \"compiler/opencl/builtin_kernels.h\"\n\n"
            "namespace quor {\nnamespace {\n\nalignas(8) constexpr uint8_t kContainer[] = {";
  const uint8_t* bytes = binary.data;
  for (size_t i = 0; i < binary.size; ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x,", bytes[i]);
    // Bytes 0, 16, 32 and so on open a new indented line, and the others follow a space. A byte of
    // 10 comes out as "0x0a,"; C++ accepts the comma after the last one too.
    output << (i % kBytesPerLine ? " " : "\n    ") << byte;
  }
  output << "\n};\n\n"
            "const bool kRegistered = clcc_register_builtin_kernels(kContainer);\n\n"
            "}  // namespace\n}  // namespace quor\n";
  return static_cast<bool>(output);
}

// Once the context and the job exist, a failure sets the result instead of returning. The later
// steps test it and are skipped, and control still reaches the destroy calls.
int run(const char* source_path, const char* embedding) {
  std::ifstream input(source_path);
  std::stringstream source;
  source << input.rdbuf();
  if (!input) {
    std::fprintf(stderr, "opencl_builtin_kernels: cannot read %s\n", source_path);
    return 1;
  }
  clcc_context* context = nullptr;
  clcc_compiler* job = nullptr;
  clcc_context_create(&context);
  const clcc_device_desc device{CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT};
  clcc_compiler_create(&device, context, &job);
  int result = 0;
  if (clcc_build(job, source.str().c_str(), kBuildOptions) != CLCC_SUCCESS) {
    std::fprintf(stderr, "opencl_builtin_kernels: %s does not build:\n%s\n", source_path, clcc_get_build_log(job));
    result = 1;
  }
  clcc_kernel_names names{};
  if (!result) clcc_get_kernel_names(job, &names);
  // A kernel is created for the code that this generates, and its handle is not used again. This
  // comes before the binary is fetched, so that the code can be part of it. The loop ends at the
  // first kernel that fails.
  for (uint64_t i = 0; !result && i < names.count; ++i) {
    clcc_kernel* kernel = nullptr;
    if (clcc_create_kernel(job, names.names[i], &kernel) != CLCC_SUCCESS) {
      std::fprintf(stderr, "opencl_builtin_kernels: no code for %s:\n%s\n", names.names[i], clcc_get_build_log(job));
      result = 1;
    }
  }
  clcc_binary binary{};
  if (!result && clcc_get_binary(job, &binary) != CLCC_SUCCESS) result = 1;
  // The bytes are written while the job still exists, as binary only points at them.
  if (!result && !write_embedding(binary, embedding)) {
    std::fprintf(stderr, "opencl_builtin_kernels: cannot write %s\n", embedding);
    result = 1;
  }
  clcc_compiler_destroy(job);
  clcc_context_destroy(context);
  return result;
}

}  // namespace
}  // namespace quor

int main(int count, char** values) {
  if (count != 3) {
    std::fprintf(stderr, "usage: opencl_builtin_kernels SOURCE EMBEDDING\n");
    return 2;
  }
  return quor::run(values[1], values[2]);
}
