// The check that the built-in library is closed: every function it declares without defining is one that a kernel's
// link or code generation provides, and every global it leaves to others is one that the compiler or the runtime
// fills. The build of the library fails when it is not.
#pragma once

#include <string>

namespace llvm {
class Module;
}

namespace quor {

struct clcc_library_closure {
  bool closed;
  std::string report;  // What is left undefined, a line each, with the unknown names marked.
};

clcc_library_closure clcc_check_library_closure(const llvm::Module& library);

}  // namespace quor
