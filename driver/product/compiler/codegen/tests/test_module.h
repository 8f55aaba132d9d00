#pragma once

#include <istream>

#include "compiler/program/symbols.h"

namespace quor {

// A module written as IR text, with three conveniences:
//
//   call void @Discard(i1 %c)       the GPU's intrinsics go by their names and need no declarations
//   metadata !"u"                   a symbol goes by its name
//   ; STAGE: vertex                 comments give the program description:
//   ; VARIANTS: 0$128               the variants that every function is to be compiled into
//   ; SYMBOL: u 100 16 0            name, address space, size in bytes, built-in number
//   ; SYMBOL: s 107 0 0 external at 1 array 2    a sampler of YUV images at units 1 and 2
//   ; SYMBOL: a 104 16 0 index 5      an attribute whose index is already decided
//   ; PILOT: first second           these functions are pilot shaders
//   ; SUBROUTINE: helper            and these are no entry points
//   ; DRIVER: robust descriptors    a pilot is handed the draw's descriptors, and checks its accesses
class TestModule {
 public:
  explicit TestModule(llvm::StringRef text);

  llvm::Module& operator*() { return *module_; }
  llvm::Module* operator->() { return module_.get(); }

  // In the same notation. Each function is followed by its variant and shader flags; each symbol's placement, each work
  // group variable's offset and the size of their block are listed at the end.
  std::string print() const;

 private:
  void describeProgram(llvm::StringRef text);
  void describeSymbol(SymbolRef symbol, std::istream& words);
  void resolveIntrinsics(llvm::ArrayRef<std::string> names);

  QuorContext context_;
  std::unique_ptr<llvm::Module> module_;
};

// What follows "; KEY:" on each line that starts so.
llvm::SmallVector<llvm::StringRef, 4> findDirectives(llvm::StringRef text, llvm::StringRef key);

}  // namespace quor
