// OpenCL C built-in functions, declared when semantic analysis first fails to find their name: only what a source uses
// is ever declared.
#pragma once

#include <clang/Sema/ExternalSemaSource.h>

#include <cstdint>
#include <set>
#include <string>

#include "compiler/opencl/frontend/extensions.h"

namespace clang {
class ASTContext;
class Sema;
class Scope;
}  // namespace clang

namespace quor {

class clcc_diag_consumer;

// One overload of a built-in.
struct clcc_builtin_overload {
  enum Flag : uint8_t {
    Const = 1 << 0,
    Pure = 1 << 1,
    Convergent = 1 << 2,
    Variadic = 1 << 3,
  };
  static constexpr unsigned kCountShift = 4;

  const char* return_type;  // A type string: address spaces "%N", pointers "*", "!C" const, "!V" volatile, a name.
  const char* extension;    // Required, or null; "invalid" marks a reinterpretation between sizes.
  int16_t minimum_version;  // 0 or less: every version.
  uint8_t flags;            // Flag bits, and the parameter count from kCountShift.
  const char* const* parameter_types;

  unsigned parameter_count() const { return flags >> kCountShift; }
};

// What declares the overloads of one name, or null for a name that is no built-in.
struct clcc_builtin_request;
using clcc_builtin_routine = void (*)(clcc_builtin_request& request);
using clcc_builtin_matcher = clcc_builtin_routine (*)(const char* name);

// The built-in declaration tables. They are not built yet: every name is unknown to them.
clcc_builtin_routine clcc_builtin_match(const char* name);
clcc_builtin_routine clcc_builtin_match_64(const char* name);

// The front end's type that a type string names; null when its name is no type of the translation unit.
clang::QualType clcc_builtin_parse_type(clang::ASTContext& context, llvm::StringRef text);

struct clcc_builtin_request {
  const clcc_extension_table& extensions;
  uint32_t version;
  clang::ASTContext& context;
  clang::Sema& sema;
  clang::Scope* scope;
  clang::LookupResult& result;  // Receives each declaration.
};

// Declares `overload` of `name` in the translation unit, unless its version or extension rule it out there or one of
// its types is unknown.
void clcc_builtin_declare(clcc_builtin_request& request, const char* name, const clcc_builtin_overload& overload);

class clcc_builtin_resolver : public clang::ExternalSemaSource {
 public:
  clcc_builtin_resolver(uint32_t kind, uint32_t address_bits, const clcc_extension_table& extensions, uint32_t version);

  void InitializeSema(clang::Sema& sema) override { sema_ = &sema; }
  void ForgetSema() override { sema_ = nullptr; }
  bool LookupUnqualified(clang::LookupResult& result, clang::Scope* scope) override;

  // Says in the log which of the names that an error reports undeclared only the built-in declarations could
  // have declared.
  void explain_unresolved(clcc_diag_consumer& diagnostics) const;

 private:
  clcc_builtin_matcher second_matcher_ = nullptr;  // Only for 64-bit devices.
  clcc_extension_table extensions_;
  uint32_t version_;
  clang::Sema* sema_ = nullptr;
  std::set<std::string> unresolved_;
};

}  // namespace quor
