// What the C front end knows of the GPU: type widths, address spaces and the data layout.
#pragma once

#include <clang/Basic/TargetInfo.h>

#include <memory>

namespace quor {

// The front end sees the SPIR triple ("spir64-unknown-unknown", or "spir" for 32-bit pointers), so that its SPIR code
// generation applies: the kernel calling convention, the argument metadata and the address-space mangling. Types,
// layout and address spaces are the GPU's. The module gets the GPU's triple after code generation.
class VestrelTargetInfo : public clang::TargetInfo {
 public:
  VestrelTargetInfo(const llvm::Triple& triple, unsigned pointer_width);

  void getTargetDefines(const clang::LangOptions& options, clang::MacroBuilder& builder) const override;
  llvm::ArrayRef<clang::Builtin::Info> getTargetBuiltins() const override { return {}; }
  BuiltinVaListKind getBuiltinVaListKind() const override { return VoidPtrBuiltinVaList; }
  bool validateAsmConstraint(const char*&, ConstraintInfo&) const override { return true; }
  const char* getClobbers() const override { return ""; }
  bool isValidCPUName(llvm::StringRef name) const override { return name == "vestrel"; }
  void setSupportedOpenCLOpts() override;
  clang::LangAS getOpenCLTypeAddrSpace(clang::OpenCLTypeKind kind) const override;
  llvm::ArrayRef<const char*> getGCCRegNames() const override { return {}; }
  llvm::ArrayRef<GCCRegAlias> getGCCRegAliases() const override { return {}; }
};

// The front end's triple for a device of `address_bits`.
const char* clcc_frontend_triple(unsigned address_bits);

// Creates the description with `options`, whose triple clcc_frontend_triple gave.
clang::TargetInfo* clcc_create_target_info(clang::DiagnosticsEngine& diagnostics,
                                           const std::shared_ptr<clang::TargetOptions>& options, unsigned address_bits);

}  // namespace quor
