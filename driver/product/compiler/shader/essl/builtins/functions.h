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

// The chain of the overloads of a name in the table, or null if there is none. Only its first overload is made: the
// others, in their order, as _essl_next_overload asks for them. A call is checked against the overloads in turn, so a
// shader that calls one overload of `texture` makes those in front of it, not the dozens behind it; a walk over the
// chain sees the same overloads in the same order as if all had been made at once.
essl_symbol* _essl_declare_builtin_overloads(Compilation& compilation, const essl_builtin_function_table& table,
                                             std::string_view name);

// The overload behind `overload` in its chain, made now if it is a built-in one not made yet; null at the end.
essl_symbol* _essl_next_overload(Compilation& compilation, essl_symbol* overload);

// Makes every overload of the chain that `first` begins, for a walk that follows `next_overload` itself.
void _essl_complete_overloads(Compilation& compilation, essl_symbol* first);

}  // namespace quor::essl
