// LLVM IR from an application's bytes. LLVM's bitcode reader ends the process or crashes on some malformed inputs
// rather than fail, so the bytes are read in a child process first; a parse that LLVM ends in the caller's process
// still becomes a failed parse.
#pragma once

#include <llvm/Support/MemoryBuffer.h>

#include <memory>

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace quor {

// Bitcode alone; none when it does not parse or the module it gives is broken.
std::unique_ptr<llvm::Module> clcc_parse_untrusted_bitcode(llvm::MemoryBufferRef buffer, llvm::LLVMContext& context);
// Text or bitcode; none when it does not parse or the module it gives is broken.
std::unique_ptr<llvm::Module> clcc_parse_untrusted_ir(llvm::MemoryBufferRef buffer, llvm::LLVMContext& context);

}  // namespace quor
