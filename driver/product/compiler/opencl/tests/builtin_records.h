// The overload records of every built-in, offered to a hook as the front end offers them, with the prelude's types.
#pragma once

#include <clang/AST/ASTContext.h>
#include <clang/Frontend/ASTUnit.h>
#include <clang/Sema/IdentifierResolver.h>
#include <clang/Tooling/Tooling.h>

#include <memory>
#include <string>

#include "compiler/opencl/frontend/builtin_lookup.h"
#include "compiler/opencl/frontend/extensions.h"
#include "compiler/opencl/frontend/prelude.h"

namespace quor {

// The prelude of a 64-bit device, after `macros`, parsed alone; null when it does not parse.
inline std::unique_ptr<clang::ASTUnit> parse_prelude(const std::string& macros = "") {
  std::string prelude = "typedef unsigned long size_t;typedef signed long intptr_t;typedef unsigned long uintptr_t;\n";
  prelude += macros + kClccPreludeText;
  return clang::tooling::buildASTFromCodeWithArgs(prelude,
                                                  {"-x", "cl", "-cl-std=CL2.0", "-target", "spir64", "-cl-no-stdinc"});
}

// Hands every record of every name to `hook`, whatever its gates, then puts the front end's own hook back.
inline void offer_every_record(clang::ASTUnit& unit, clcc_builtin_declare_hook hook) {
  clang::IdentifierResolver resolver(unit.getPreprocessor());
  clcc_extension_table extensions;
  clcc_builtin_set_declare_hook(hook);
  const clcc_builtin_name_tables& tables = clcc_builtin_names();
  for (auto table : {tables.general, tables.convert, tables.convert_uchar, tables.wide}) {
    for (const clcc_builtin_entry& entry : table)
      entry.callback(extensions, unit.getASTContext(), unit.getPreprocessor(), nullptr, resolver);
  }
  clcc_builtin_set_declare_hook(clcc_builtin_declare);
}

}  // namespace quor
