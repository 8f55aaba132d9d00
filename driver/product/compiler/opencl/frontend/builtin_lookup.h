// OpenCL C built-in functions, declared when semantic analysis first fails to find their name: only what a source uses
// is ever declared.
#pragma once

#include <clang/Sema/ExternalSemaSource.h>

#include <cstdint>
#include <memory>

#include "compiler/opencl/frontend/builtin_tables.h"
#include "compiler/opencl/frontend/extensions.h"

namespace clang {
class ASTContext;
class Sema;
class Scope;
}  // namespace clang

namespace quor {

// The front end's type that a type string names; null when its name is no typedef at file scope.
clang::QualType clcc_builtin_parse_type(clang::ASTContext& context, llvm::StringRef text);

// The declaration hook: declares `overload` of `name` in the translation unit, unless the compile's version or
// extensions rule it out or one of its types is unknown.
void clcc_builtin_declare(CLCC_BUILTIN_CALLBACK_PARAMETERS, const char* name, const clcc_builtin_overload* overload);

// Finds the built-ins that ordinary lookup does not: the first time a source calls one, it declares the overloads that
// the compile admits. The second name table is searched only for a GPU with 64 address bits.
class clcc_builtin_resolver : public clang::ExternalSemaSource {
 public:
  // `extensions` must outlive the resolver.
  clcc_builtin_resolver(uint32_t kind, uint32_t address_bits, const clcc_extension_table& extensions);

  void InitializeSema(clang::Sema& sema) override { sema_ = &sema; }
  void ForgetSema() override { sema_ = nullptr; }
  bool LookupUnqualified(clang::LookupResult& result, clang::Scope* scope) override;

 private:
  clcc_builtin_callback (*second_matcher_)(const char*) = nullptr;  // Only for 64-bit devices.
  const clcc_extension_table& extensions_;
  clang::Sema* sema_ = nullptr;
};

// Installs the declaration hook and makes the lookup of one front-end run, which reads `extensions` while it lives.
std::unique_ptr<clcc_builtin_resolver> clcc_builtin_lookup_create(uint32_t kind, uint32_t address_bits,
                                                                  const clcc_extension_table& extensions);

}  // namespace quor
