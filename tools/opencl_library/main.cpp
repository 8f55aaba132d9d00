// opencl_library: builds the OpenCL C built-in library. Each source is compiled as a program is, by the compiler's own
// front end and middle end, but for the few that OpenCL C cannot express, which are IR (".ll"); the modules are linked
// into one, the GPU's intrinsics get their declarations, and what is
// left undefined is checked against what a kernel's link and code generation provide. The result is written as
// bitcode, and as the C++ source that embeds it in the driver.
//
//   opencl_library BITCODE SOURCE_FILE INCLUDE_DIRECTORY LIBRARY_SOURCE...

#include <llvm/AsmParser/Parser.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/library/library_closure.h"
#include "compiler/opencl/library/library_lowering.h"

namespace quor {
namespace {

constexpr unsigned kBytesPerLine = 16;
constexpr const char* kCompileOptions = "-cl-std=CL2.0 -I ";
constexpr llvm::StringLiteral kIrSuffix = ".ll";

struct Arguments {
  const char* bitcode;
  const char* embedding;
  std::string include_directory;
  std::vector<const char*> sources;
};

// The compiler's objects for as long as the tool runs.
class Compiler {
 public:
  Compiler() {
    clcc_context_create(&context_);
    const clcc_device_desc device{CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT};
    clcc_compiler_create(&device, context_, &job_);
    job_->options->builtin_library = true;
  }
  ~Compiler() {
    clcc_compiler_destroy(job_);
    clcc_context_destroy(context_);
  }
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // The module of `source`, or null with the build log printed.
  std::unique_ptr<llvm::Module> compile(const char* path, const std::string& source, const std::string& options) {
    if (clcc_compile(job_, source.c_str(), options.c_str(), 0, nullptr, nullptr) != CLCC_SUCCESS) {
      std::fprintf(stderr, "opencl_library: %s does not compile:\n%s\n", path, clcc_get_build_log(job_));
      return nullptr;
    }
    return std::move(job_->module);
  }

  // The module of IR text, or null with the parser's message printed.
  std::unique_ptr<llvm::Module> parse(const char* path, const std::string& text) {
    llvm::SMDiagnostic problem;
    std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, problem, context_->llvm);
    if (!module)
      std::fprintf(stderr, "opencl_library: %s:%d: %s\n", path, problem.getLineNo(),
                   problem.getMessage().str().c_str());
    return module;
  }

  llvm::LLVMContext& llvm() { return context_->llvm; }

 private:
  clcc_context* context_ = nullptr;
  clcc_compiler* job_ = nullptr;
};

bool read_file(const char* path, std::string& text) {
  std::ifstream input(path);
  if (!input) return false;
  std::ostringstream contents;
  contents << input.rdbuf();
  text = contents.str();
  return true;
}

std::unique_ptr<llvm::Module> compile_and_link(Compiler& compiler, const Arguments& arguments) {
  auto library = std::make_unique<llvm::Module>("opencl_library", compiler.llvm());
  std::string options = kCompileOptions + arguments.include_directory;
  // The IR sources take the target that the compiled ones have.
  std::vector<const char*> paths = arguments.sources;
  std::stable_partition(paths.begin(), paths.end(),
                        [](const char* path) { return !llvm::StringRef(path).endswith(kIrSuffix); });
  for (const char* path : paths) {
    std::string source;
    if (!read_file(path, source)) {
      std::fprintf(stderr, "opencl_library: cannot read %s\n", path);
      return nullptr;
    }
    bool is_ir = llvm::StringRef(path).endswith(kIrSuffix);
    std::unique_ptr<llvm::Module> module =
        is_ir ? compiler.parse(path, source) : compiler.compile(path, source, options);
    if (!module) return nullptr;
    if (is_ir) {
      module->setTargetTriple(library->getTargetTriple());
      module->setDataLayout(library->getDataLayout());
    } else if (library->getTargetTriple().empty()) {
      library->setTargetTriple(module->getTargetTriple());
      library->setDataLayout(module->getDataLayout());
    }
    if (llvm::Linker::linkModules(*library, std::move(module))) {
      std::fprintf(stderr, "opencl_library: %s does not link with the sources before it\n", path);
      return nullptr;
    }
  }
  return library;
}

bool write_bitcode(const llvm::Module& library, const char* path, std::string& bitcode) {
  llvm::raw_string_ostream stream(bitcode);
  llvm::WriteBitcodeToFile(library, stream);
  stream.flush();
  std::ofstream output(path, std::ios::binary);
  output.write(bitcode.data(), static_cast<std::streamsize>(bitcode.size()));
  return static_cast<bool>(output);
}

bool write_embedding(const std::string& bitcode, const char* path) {
  std::ofstream output(path);
  output << "// Made by opencl_library.\n#include \"compiler/opencl/builtin_library.h\"\n\n"
            "namespace quor {\nnamespace {\n\nalignas(4) constexpr uint8_t kBitcode[] = {";
  for (size_t i = 0; i < bitcode.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x,", static_cast<uint8_t>(bitcode[i]));
    output << (i % kBytesPerLine ? " " : "\n    ") << byte;
  }
  output << "\n};\n\n"
            "const bool kRegistered = clcc_register_builtin_library(kDeviceLibraryKey, kBitcode);\n\n"
            "}  // namespace\n}  // namespace quor\n";
  return static_cast<bool>(output);
}

int run(const Arguments& arguments) {
  Compiler compiler;
  std::unique_ptr<llvm::Module> library = compile_and_link(compiler, arguments);
  if (!library) return 1;
  std::string problems;
  if (!clcc_lower_library(*library, problems)) {
    std::fprintf(stderr, "opencl_library: %s", problems.c_str());
    return 1;
  }
  std::string message;
  llvm::raw_string_ostream stream(message);
  if (llvm::verifyModule(*library, &stream)) {
    std::fprintf(stderr, "opencl_library: the library is not valid:\n%s\n", stream.str().c_str());
    return 1;
  }
  clcc_library_closure closure = clcc_check_library_closure(*library);
  std::fputs(closure.report.c_str(), stdout);
  if (!closure.closed) return 1;
  std::string bitcode;
  if (!write_bitcode(*library, arguments.bitcode, bitcode) || !write_embedding(bitcode, arguments.embedding)) {
    std::fprintf(stderr, "opencl_library: cannot write %s or %s\n", arguments.bitcode, arguments.embedding);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quor

int main(int count, char** values) {
  constexpr int kFirstSource = 4;
  if (count <= kFirstSource) {
    std::fprintf(stderr, "usage: opencl_library BITCODE SOURCE_FILE INCLUDE_DIRECTORY LIBRARY_SOURCE...\n");
    return 2;
  }
  quor::Arguments arguments{values[1], values[2], values[3], {values + kFirstSource, values + count}};
  return quor::run(arguments);
}
