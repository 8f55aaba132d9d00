// The check that a source enables the extension of each built-in overload that it calls.
//
// A built-in overload that needs an extension is declared whenever the device supports it, so that overload
// resolution sees the same set in every source; the call is then an error unless the extension is a core feature of
// the compile's OpenCL C version or an extension pragma before the call enables it. An overload marked "invalid" is a
// reinterpretation between types of different sizes, and every call of it is an error.
#pragma once

#include <clang/Lex/PPCallbacks.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/opencl/frontend/extensions.h"

namespace clang {
class ASTContext;
}  // namespace clang

namespace quor {

// Before the extension that an overload requires, in the annotation that marks the overload.
inline constexpr const char* kClccExtensionMarker = "opencl_extension:";

// The extension pragmas of a source, in the order the preprocessor met them.
class clcc_extension_pragmas : public clang::PPCallbacks {
 public:
  struct pragma {
    clang::SourceLocation location;
    std::string name;  // "all" stands for every extension.
    bool enable;
  };

  void PragmaOpenCLExtension(clang::SourceLocation name_location, const clang::IdentifierInfo* name,
                             clang::SourceLocation state_location, unsigned state) override;

  const std::vector<pragma>& pragmas() const { return pragmas_; }

 private:
  std::vector<pragma> pragmas_;
};

// Reports an error at each call, anywhere in the translation unit, of a built-in overload whose extension is not
// enabled at the call.
void clcc_check_extension_use(clang::ASTContext& context, const clcc_extension_pragmas& pragmas,
                              const clcc_extension_table& extensions);

}  // namespace quor
