// Parses an application's LLVM IR after a first parse in a child process, with LLVM's fatal errors caught on the
// parsing thread.

#include "compiler/opencl/binary/untrusted_ir.h"

#include "compiler/codegen/fatal_errors.h"
#include "compiler/opencl/isolated_check.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quor {
namespace {

// A parse that LLVM stopped leaves what its frames held, which the leak checker need not report.
class LeaksOfStoppedParses {
 public:
#if defined(__SANITIZE_ADDRESS__)
  LeaksOfStoppedParses() { __lsan_disable(); }
  ~LeaksOfStoppedParses() { __lsan_enable(); }
#else
  LeaksOfStoppedParses() = default;
#endif
  LeaksOfStoppedParses(const LeaksOfStoppedParses&) = delete;
  LeaksOfStoppedParses& operator=(const LeaksOfStoppedParses&) = delete;
};

template <typename Parse>
std::unique_ptr<llvm::Module> parse_guarded(Parse&& parse) {
  std::unique_ptr<llvm::Module> module;
  {
    [[maybe_unused]] LeaksOfStoppedParses leaks;
    // What the reader had made so far is lost with its frames.
    if (runCatchingFatalErrors([&] { module = parse(); })) module.reset();
  }
  if (module && llvm::verifyModule(*module)) return nullptr;
  return module;
}

std::unique_ptr<llvm::Module> parse_bitcode(llvm::MemoryBufferRef buffer, llvm::LLVMContext& context) {
  return parse_guarded([&]() -> std::unique_ptr<llvm::Module> {
    llvm::Expected<std::unique_ptr<llvm::Module>> parsed = llvm::parseBitcodeFile(buffer, context);
    if (!parsed) {
      llvm::consumeError(parsed.takeError());
      return nullptr;
    }
    return std::move(*parsed);
  });
}

std::unique_ptr<llvm::Module> parse_ir(llvm::MemoryBufferRef buffer, llvm::LLVMContext& context) {
  return parse_guarded([&] {
    llvm::SMDiagnostic problem;
    return llvm::parseIR(buffer, problem, context);
  });
}

// The bitcode reader also crashes on some inputs, so it reads them first where a crash does no harm.
template <typename Parse>
std::unique_ptr<llvm::Module> parse_isolated(llvm::MemoryBufferRef buffer, llvm::LLVMContext& context, Parse parse) {
  bool parses = clcc_check_in_child([&] {
    llvm::LLVMContext scratch;
    return parse(buffer, scratch) != nullptr;
  });
  return parses ? parse(buffer, context) : nullptr;
}

}  // namespace

std::unique_ptr<llvm::Module> clcc_parse_untrusted_bitcode(llvm::MemoryBufferRef buffer, llvm::LLVMContext& context) {
  return parse_isolated(buffer, context, parse_bitcode);
}

std::unique_ptr<llvm::Module> clcc_parse_untrusted_ir(llvm::MemoryBufferRef buffer, llvm::LLVMContext& context) {
  return parse_isolated(buffer, context, parse_ir);
}

}  // namespace quor
