// The attributes of each kernel as the rest of the compiler reads them: metadata on the kernel function, written after
// the front end's code generation, and the kernel's attribute text (CL_KERNEL_ATTRIBUTES).
#pragma once

#include <clang/AST/ASTConsumer.h>
#include <llvm/ADT/StringMap.h>

#include <cstdint>
#include <optional>
#include <string>

namespace clang {
class Sema;
}

namespace llvm {
class Module;
}

namespace quor {

inline constexpr llvm::StringLiteral kThreadLimitHintName = "oxu_thread_limit_hint";
inline constexpr llvm::StringLiteral kKernelAttributesName = "kernel_attributes";
inline constexpr llvm::StringLiteral kOpenClKernelsName = "opencl.kernels";
inline constexpr llvm::StringLiteral kKernelArgNameName = "kernel_arg_name";

// Makes `oxu_thread_limit_hint(N)` in an attribute list an annotation that carries N. Clang's own registry of
// attributes cannot forget an entry, and it outlives the driver when the driver is unloaded, so the hint is not
// entered there.
inline constexpr llvm::StringLiteral kThreadLimitHintMacro =
    "#define oxu_thread_limit_hint(limit) annotate(\"oxu_thread_limit_hint\", limit)\n";

struct clcc_kernel_attributes {
  std::string text;  // The attributes as written, "reqd_work_group_size(8, 8, 1) oxu_thread_limit_hint(64)".
  std::optional<uint32_t> thread_limit_hint;
};

// Watches the declarations that reach code generation and keeps what each kernel definition was written with.
class clcc_kernel_attribute_collector : public clang::ASTConsumer {
 public:
  // The semantic analysis whose pragma state the thread-limit hints are checked against, as each declaration is read.
  void set_sema(clang::Sema& sema) { sema_ = &sema; }
  bool HandleTopLevelDecl(clang::DeclGroupRef group) override;

  const llvm::StringMap<clcc_kernel_attributes>& kernels() const { return kernels_; }

 private:
  clang::Sema* sema_ = nullptr;
  llvm::StringMap<clcc_kernel_attributes> kernels_;
};

// Finishes the front end's module for the GPU: the GPU's triple, the C calling convention everywhere, the kernels
// listed in "opencl.kernels" in the order they were emitted, with their attribute text and hint, and annotations
// gone. Kernels made for blocks get argument names of their own.
void clcc_finish_frontend_module(llvm::Module& module, const llvm::StringMap<clcc_kernel_attributes>& kernels,
                                 const char* triple);

}  // namespace quor
