// The names that one block, function or shader declares.
#pragma once

#include <optional>

#include "compiler/shader/essl/symbol.h"
#include "compiler/shader/support/dict.h"

namespace quor::essl {

class essl_scope {
 public:
  // A scope that nothing encloses.
  explicit essl_scope(essl_mempool& arena) : essl_scope(arena, nullptr) {}

  // A scope inside this one, in the same arena. It must not outlive this one.
  essl_scope _essl_scope_push() { return essl_scope(arena_, this); }

  // Replaces what the name stood for in this scope.
  void _essl_scope_insert(std::string_view name, essl_symbol* symbol) {
    if (!symbols_) symbols_.emplace(arena_);
    symbols_->insert(name, symbol);
  }
  void remove(std::string_view name) { symbols_->remove(name); }

  essl_symbol* _essl_scope_lookup_local(std::string_view name) const {
    return symbols_ ? symbols_->find(name) : nullptr;
  }
  essl_symbol* _essl_scope_lookup(std::string_view name) const {
    for (const essl_scope* scope = this; scope; scope = scope->parent_) {
      if (essl_symbol* symbol = scope->_essl_scope_lookup_local(name)) return symbol;
    }
    return nullptr;
  }

 private:
  essl_scope(essl_mempool& arena, essl_scope* parent) : arena_(arena), parent_(parent) {}

  essl_mempool& arena_;
  essl_scope* parent_;
  std::optional<StringMap<essl_symbol>> symbols_;  // Most scopes stay empty.
};

}  // namespace quor::essl
