// The parser's reading of tokens, its error reports and its look-up of names in scope.
#include "compiler/shader/essl/parser/parser.h"

#include "compiler/shader/essl/builtins/functions.h"

namespace quor::essl {

using enum TokenKind;

// Keeps only a view of the tokens, so the caller must keep them alive for as long as the parser.
// Parsing starts in the global scope of the compilation.
essl_parser::essl_parser(Compilation& compilation, std::span<const Token> tokens)
    : compilation_(compilation),
      language_(compilation.language),
      report_(compilation.report),
      types_(compilation.types),
      arena_(compilation.arena),
      tokens_(tokens),
      scope_(&compilation.global_scope),
      builtin_table_(_essl_build_builtin_function_table(compilation.language)),
      builtin_functions_(compilation.scratch),
      blocks_(compilation.scratch) {}

const Token& essl_parser::advance() {
  const Token& token = _essl_peek_token();
  if (token.is(Identifier) && token.text.size() > kMaxNameLength && !language_.is_es100()) {
    // Reported before next_ moves, so the error falls on the name itself. It doesn't stop the
    // parse: the long name is still returned.
    error(ErrorCode::L0004, "Identifier name '%s' is too long (%zu characters, allowed %zu in %s) ", token.text,
          token.text.size(), kMaxNameLength, _essl_version_name(language_.version));
  }
  // The end-of-file token is never stepped over, so further calls keep returning it and next_
  // stays in range.
  next_ += !token.is(EndOfFile);
  return token;
}

bool essl_parser::accept(TokenKind kind) {
  if (!at(kind)) return false;
  advance();
  return true;
}

const Token& essl_parser::expect(TokenKind kind) {
  // On a mismatch this doesn't return, so the wrong token is left unread and advance sees only the
  // right kind.
  if (!at(kind)) reject_expected(_essl_token_name(kind));
  return advance();
}

void essl_parser::reject_expected(std::string_view expected) const {
  reject(ErrorCode::L0001, "Expected token '%s', found '%s'", expected, _essl_token_name(_essl_peek_token()));
}

void essl_parser::reject_reserved() const {
  if (at(Reserved)) reject(ErrorCode::L0003, "Keyword '%s' is reserved", _essl_peek_token().text);
}

// Names declared by the shader come first and so hide built-in functions. Built-in ones are
// declared at their first mention and then kept in builtin_functions_, so later look-ups give the
// same symbol. Returns null for an unknown name.
essl_symbol* essl_parser::lookup(std::string_view name) {
  if (essl_symbol* symbol = scope_->_essl_scope_lookup(name)) return symbol;
  if (essl_symbol* function = builtin_functions_._essl_scope_lookup_local(name)) return function;
  essl_symbol* overloads = _essl_declare_builtin_overloads(compilation_, builtin_table_, name);
  if (overloads) builtin_functions_._essl_scope_insert(name, overloads);
  return overloads;
}

// The built-in functions belong to the global scope, but in version 100 to one outside it.
essl_symbol* essl_parser::lookup_local(std::string_view name) {
  return at_global_scope() && !language_.is_es100() ? lookup(name) : scope_->_essl_scope_lookup_local(name);
}

essl_node* essl_parser::_essl_parse_translation_unit() {
  essl_node* unit = _essl_node_set_source_position(_essl_node_new_translation_unit(arena_), tokens_.back().position);
  try {
    while (!at(EndOfFile)) parse_external_declaration(unit);
  } catch (const Rejected&) {
    // The checks of the stage layout still run.
  }
  _essl_finish_stage_layout();
  return unit;
}

void essl_parser::parse_external_declaration(essl_node* unit) {
  // A declaration may add no node. If unit holds three children and still does afterwards, the
  // last one is an older function and must not be given the body that follows.
  size_t declared_before = unit->children.size();
  _essl_parse_declaration(unit);
  bool is_function = unit->children.size() > declared_before && unit->children.back()->is(NodeKind::Function);
  if (is_function && at(LeftBrace)) return parse_function_body(unit->children.back());
  expect(Semicolon);
}

void essl_parser::parse_function_body(essl_node* function) {
  function_ = function->symbol;
  NestedScope parameter_scope(*this);
  for (essl_member& parameter : function_->parameters) {
    // Nameless parameters are not put in scope below, so several of them don't clash.
    if (scope_->_essl_scope_lookup_local(parameter.name)) {
      reject(ErrorCode::S0022, "Name '%s' used more than once as a parameter", parameter.name);
    }
    parameter.symbol = _essl_symbol_new_qualified_variable(compilation_.arena, parameter.name, parameter.type,
                                                           parameter.qualifiers, parameter.source_position);
    parameter.symbol->scope_kind = ScopeKind::Parameter;
    if (!parameter.name.empty()) scope_->_essl_scope_insert(parameter.name, parameter.symbol);
  }
  // In version 100 the body gets a scope of its own, so a local name may hide a parameter.
  // Otherwise the body starts in the scope of the parameters, where the two would clash. Declared
  // after parameter_scope so that it closes first.
  std::optional<NestedScope> body_scope;
  if (language_.is_es100()) body_scope.emplace(*this);
  function_->body = function->children[0] = parse_block();
}

}  // namespace quor::essl
