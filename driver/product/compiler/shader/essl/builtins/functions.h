// The built-in functions. Their symbols are made only when a shader mentions the name.
#pragma once

#include <span>
#include <vector>

#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

struct BuiltinGroup;
struct BuiltinRecord;

// The records of the built-in functions that one shader may call: those of its version and stage, and of the
// extensions in force once preprocessing is done.
class essl_builtin_function_table {
 public:
  struct Family {
    const BuiltinGroup* group;
    const BuiltinRecord* record;
  };

  explicit essl_builtin_function_table(std::vector<Family> families) : families_(std::move(families)) {}

  // In the order of the full table.
  std::span<const Family> named(std::string_view name) const;

 private:
  std::vector<Family> families_;  // By name.
};

essl_builtin_function_table _essl_build_builtin_function_table(const essl_language_context& language);

// The chain of the overloads of a name in the table. Null if there is none.
essl_symbol* _essl_declare_builtin_overloads(Compilation& compilation, const essl_builtin_function_table& table,
                                             std::string_view name);

}  // namespace quor::essl
