// Parses statements: declarations, blocks, loops, selection, switch and jumps.
#include "compiler/shader/essl/parser/parser.h"
#include "cutils/scoped_value.h"

namespace quor::essl {

using enum TokenKind;

// A type starts a declaration unless it is that of a constructor: `float[2](...)` against `float[2] a`.
bool essl_parser::_essl_is_declaration_start() {
  reject_reserved();
  if (_essl_peek_token().is_qualifier() || at(Struct) || at(PrecisionStatement)) return true;
  if (!at_type_name()) return false;
  // Looks past the type name and its brackets without reading anything. In `float[2](1.0, 2.0)`
  // `open` rises to 1 at `[`, falls to 0 at `]`, and the token after that is `(`, so this is an
  // expression. The end of the file stops the walk if a bracket is never closed.
  size_t ahead = 1;
  for (int open = 0; (open > 0 || _essl_peek_token(ahead).is(LeftBracket)) && !_essl_peek_token(ahead).is(EndOfFile);
       ++ahead) {
    open += _essl_peek_token(ahead).is(LeftBracket) - _essl_peek_token(ahead).is(RightBracket);
  }
  return !_essl_peek_token(ahead).is(LeftParen);
}

essl_node* essl_parser::parse_statement() {
  NestingGuard nesting(depth_, report_, position());
  switch (_essl_peek_token().kind) {
    // parse_block opens no scope of its own, so a free-standing block gets one here.
    case LeftBrace: {
      NestedScope scope(*this);
      return parse_block();
    }
    case If: return parse_if();
    case While:
    case Do:
    case For: return parse_loop();
    case Switch: return parse_switch();
    // parse_if takes the `else` that follows its own branch, so one met here belongs to no `if`.
    case Else: reject(ErrorCode::L0001, "else statement not preceded by if");
    // parse_switch reads the labels that stand directly in its body. A label that gets here is in
    // a nested statement or outside any switch.
    case Case:
    case Default:
      reject(ErrorCode::L0001,
             context_.in_switch ? "%s label can't be nested inside control flow"
                                : "%s label not within a switch statement",
             _essl_peek_token().text);
    default: return parse_simple_statement();
  }
}

// The body of `while` and `for` shares the scope of the loop's head; those of `if` and `do` have their own.
essl_node* essl_parser::parse_substatement(StatementContext context, bool new_scope) {
  context.in_control_flow = true;
  // The context holds for this body and is put back when the function is left, also by an
  // exception.
  ScopedValue enclosing(context_, context);
  std::optional<NestedScope> scope;
  if (new_scope) scope.emplace(*this);
  NestingGuard nesting(depth_, report_, position());
  // A braced body goes straight to parse_block, because parse_statement would open a second scope.
  // In `for (int i = 0;;) { int i; }` both names thus land in the same scope.
  return at(LeftBrace) ? parse_block() : parse_statement();
}

// A rejected statement is left out of the block and parsing goes on behind it, so one run can
// report several errors.
void essl_parser::parse_statement_into(essl_node* block) {
  // Stands outside the try on purpose: caught below, the error would make the skip stop at once at
  // the end of the file, and the loop in parse_block would not end.
  if (at(EndOfFile)) reject_expected("}");
  size_t start = next_;
  try {
    _essl_node_append_child(arena_, block, parse_statement());
  } catch (const Rejected&) {
    // Going on would need more memory, so this error is passed up and not recovered from.
    if (report_.log.out_of_memory) throw;
    _essl_skip_statement(start);
  }
}

// Goes on after the statement that began at `start`, which ends at a semicolon or with a block.
void essl_parser::_essl_skip_statement(size_t start) {
  // Braces that the failed statement had already opened count too. If a label in `switch (x) { ...
  // }` is rejected, the count starts at 1 and the skip runs to the brace that closes the switch,
  // past the semicolons inside.
  int open_braces = 0;
  for (const Token& token : tokens_.subspan(start, next_ - start))
    open_braces += token.is(LeftBrace) - token.is(RightBrace);
  // A closing brace that the statement did not open is left unread, since the enclosing block
  // needs it to end.
  while (!at(EndOfFile) && !(at(RightBrace) && open_braces <= 0)) {
    const Token& token = tokens_[next_++];
    open_braces += token.is(LeftBrace) - token.is(RightBrace);
    if (open_braces <= 0 && (token.is(Semicolon) || token.is(RightBrace))) return;
  }
}

essl_node* essl_parser::parse_block() {
  essl_node* block = _essl_node_set_source_position(_essl_node_new_block(arena_), expect(LeftBrace).position);
  while (!accept(RightBrace)) parse_statement_into(block);
  return block;
}

// Reads the semicolon as well, which the head of a `for` relies on.
essl_node* essl_parser::parse_simple_statement() {
  essl_node* statement;
  if (at(Semicolon) || _essl_is_declaration_start()) {
    // An empty statement becomes an empty list, and a declaration fills the list.
    statement = _essl_node_set_source_position(_essl_node_new(arena_, NodeKind::List), position());
    if (!at(Semicolon)) _essl_parse_declaration(statement);
  } else {
    statement = at(Break) || at(Continue) || at(Discard) || at(Return) ? parse_jump() : _essl_parse_expression();
  }
  expect(Semicolon);
  return statement;
}

essl_node* essl_parser::parse_jump() {
  if (at(Break) && !context_.in_loop && !context_.in_switch) {
    reject(ErrorCode::L0001, "break statement not within loop or switch");
  }
  // A switch does not help here: `continue` needs a loop around it, while `break` is content with
  // either.
  if (at(Continue) && !context_.in_loop) reject(ErrorCode::L0001, "continue used outside of loop body");
  const Token& keyword = advance();
  if (keyword.is(Break))
    return _essl_node_set_source_position(_essl_node_new_jump(arena_, NodeKind::Break), keyword.position);
  if (keyword.is(Continue))
    return _essl_node_set_source_position(_essl_node_new_jump(arena_, NodeKind::Continue), keyword.position);
  if (keyword.is(Discard))
    return _essl_node_set_source_position(_essl_node_new_jump(arena_, NodeKind::Discard), keyword.position);
  // Stays set once any `return` in main has been read, even one inside a branch. `function_` must
  // point at the function being parsed.
  returned_in_main_ |= function_->name == "main";
  essl_node* value = at(Semicolon) ? nullptr : _essl_parse_expression();
  return _essl_node_set_source_position(_essl_node_new_jump(arena_, NodeKind::Return, value), keyword.position);
}

// The condition of `while` and `for`, which may declare a variable.
essl_node* essl_parser::_essl_parse_condition_declaration() {
  if (!_essl_is_declaration_start()) return _essl_parse_expression();
  ParsedQualifiers qualifiers;
  const essl_type* type = _essl_parse_fully_specified_type(DeclarationKind::Variable, qualifiers);
  // Takes name and position from the token ahead, so it has to come before parse_declared_name
  // reads that token.
  essl_symbol* variable =
      _essl_symbol_new_qualified_variable(compilation_.arena, _essl_peek_token().text, type, qualifiers, position());
  parse_declared_name();
  expect(Assign);
  essl_node* initializer = parse_assignment();
  // The scope is that of the loop's head, so in `for (int i = 0; bool i = f();)` the second `i` is
  // rejected.
  if (scope_->_essl_scope_lookup_local(variable->name))
    reject(ErrorCode::S0024, "Symbol '%s' redeclared", variable->name);
  // Inserted after the initializer is parsed, so in `while (bool b = b)` the right-hand `b` is one
  // from an outer scope.
  scope_->_essl_scope_insert(variable->name, variable);
  return declaration_node(variable, initializer);
}

essl_node* essl_parser::parse_parenthesized_expression() {
  expect(LeftParen);
  essl_node* expression = _essl_parse_expression();
  expect(RightParen);
  return expression;
}

essl_node* essl_parser::parse_if() {
  int32_t start = advance().position;
  essl_node* condition = parse_parenthesized_expression();
  essl_node* then_part = parse_substatement(context_, true);
  // The innermost `if` gets here first, so in `if (a) if (b) c; else d;` the `else` goes to `if
  // (b)`. Both branches keep the context, which leaves `break` legal within a loop.
  essl_node* else_part = accept(Else) ? parse_substatement(context_, true) : nullptr;
  return _essl_node_set_source_position(_essl_node_new_if(arena_, condition, then_part, else_part), start);
}

essl_node* essl_parser::parse_loop() {
  const Token& keyword = advance();
  // A copy, handed to the body alone. It keeps `in_switch`, so a `case` inside a loop in a switch
  // gets the message about nesting.
  StatementContext in_loop = context_;
  in_loop.in_loop = true;
  if (keyword.is(Do)) {
    // The body's scope is closed again before the condition is parsed, so the condition can't see
    // names declared in the body.
    essl_node* body = parse_substatement(in_loop, true);
    if (!accept(While)) reject_expected("while");
    essl_node* condition = parse_parenthesized_expression();
    expect(Semicolon);
    return _essl_node_set_source_position(_essl_node_new_do(arena_, body, condition), keyword.position);
  }

  // Covers head and body alike, so a variable declared in the head is visible in both and gone
  // after the loop.
  NestedScope scope(*this);
  expect(LeftParen);
  if (keyword.is(While)) {
    essl_node* condition = _essl_parse_condition_declaration();
    expect(RightParen);
    essl_node* body = parse_substatement(in_loop, false);
    return _essl_node_set_source_position(_essl_node_new_while(arena_, condition, body), keyword.position);
  }
  essl_node* init = parse_simple_statement();
  // parse_simple_statement also accepts jumps, so `for (discard; ...)` has to be turned away here.
  if (!init->is_expression() && !init->is(NodeKind::List)) reject(ErrorCode::L0001, "Expected token ';' ");
  // A missing condition becomes the constant true, so a `for` node has a condition in every case.
  // A missing increment stays null.
  essl_node* condition = at(Semicolon) ? new_scalar_constant(arena_, types_.bool_type(), {true}, position())
                                       : _essl_parse_condition_declaration();
  expect(Semicolon);
  essl_node* increment = at(RightParen) ? nullptr : _essl_parse_expression();
  expect(RightParen);
  essl_node* body = parse_substatement(in_loop, false);
  return _essl_node_set_source_position(_essl_node_new_for(arena_, init, condition, increment, body), keyword.position);
}

essl_node* essl_parser::parse_label() {
  const Token& keyword = advance();
  essl_node* label =
      keyword.is(Case) ? _essl_node_new_case(arena_, parse_conditional()) : _essl_node_new_default(arena_);
  _essl_node_set_source_position(label, keyword.position);
  expect(Colon);
  return label;
}

essl_node* essl_parser::parse_switch() {
  int32_t start = advance().position;
  essl_node* selector = parse_parenthesized_expression();
  // `in_loop` is carried over, so `continue` still works in a switch inside a loop.
  ScopedValue enclosing(context_, StatementContext{context_.in_loop, true, true});
  // One scope serves the whole body: a variable declared under one label is visible under the
  // later ones.
  NestedScope scope(*this);
  essl_node* body = _essl_node_set_source_position(_essl_node_new_block(arena_), expect(LeftBrace).position);

  bool seen_default = false;
  bool ends_in_label = false;
  while (!at(RightBrace)) {
    ends_in_label = at(Case) || at(Default);
    if (at(Default) && std::exchange(seen_default, true))
      error(ErrorCode::L0001, "multiple default labels in one switch");
    // The empty list takes the place of the missing label, so that `children.back()` below exists.
    // It also keeps the error from being repeated for the next statement.
    if (!ends_in_label && body->children.empty()) {
      error(ErrorCode::L0001, "no statements are allowed before first case statement");
      _essl_node_append_child(arena_, body,
                              _essl_node_set_source_position(_essl_node_new(arena_, NodeKind::List), position()));
    }
    if (ends_in_label) {
      _essl_node_append_child(arena_, body, parse_label());
    } else {
      // Statements hang below the label before them. `case 0: case 1: a; b;` gives an empty `case
      // 0` and a `case 1` with two children. At the end of the file this call throws, which ends
      // the loop.
      parse_statement_into(body->children.back());
    }
  }
  // A switch with an empty body passes, since the flag is set by labels alone.
  if (ends_in_label) error(ErrorCode::L0001, "no statement between a label and the end of the switch statement");
  advance();
  return _essl_node_set_source_position(_essl_node_new_switch(arena_, selector, body), start);
}

}  // namespace quor::essl
