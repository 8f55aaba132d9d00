// The built-in functions. Their symbols are made only when a shader mentions the name.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

struct BuiltinGroup;
struct BuiltinRecord;

// The records of the built-in functions that one shader may call: those of its version and stage, and of the
// extensions in force once preprocessing is done. The records themselves are the process's: a shader's table says which
// of their groups it is offered.
class essl_builtin_function_table {
 public:
  struct Family {
    const BuiltinGroup* group;
    const BuiltinRecord* record;
  };

  explicit essl_builtin_function_table(std::vector<bool> offered_groups) : offered_groups_(std::move(offered_groups)) {}

  // Every record of the name, offered or not, in the order of the full table.
  static std::span<const Family> named(std::string_view name);

  bool offers(const Family& family) const;

 private:
  std::vector<bool> offered_groups_;  // By the group's index in the full table.
};

essl_builtin_function_table _essl_build_builtin_function_table(const essl_language_context& language);

// The chain of the overloads of a name in the table. Null if there is none.
essl_symbol* _essl_declare_builtin_overloads(Compilation& compilation, const essl_builtin_function_table& table,
                                             std::string_view name);

}  // namespace quor::essl
