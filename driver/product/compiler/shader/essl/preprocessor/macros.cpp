// The definition and expansion of macros. There is no stringising and no pasting.

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "compiler/shader/essl/preprocessor/preprocessor.h"
#include "cutils/bits.h"

namespace quor::essl {
namespace {

// A few lines of macros can ask for more tokens than any memory holds.
constexpr size_t kMaxExpandedTokens = size_t{1} << 22;

// The low 16 bits of gpu_id are the minor revision and the bits above them the major one:
// 0x00070002 gives the macros the texts 7 and 2.
constexpr unsigned kRevisionFieldBits = 16;

// Kinds and positions are not compared, but the space before a token is, so `a+b` and `a + b`
// count as different bodies. Lists of unequal length differ.
bool same_spelling(std::span<const Token> a, std::span<const Token> b) {
  return std::ranges::equal(a, b, [](const Token& left, const Token& right) {
    return left.text == right.text && left.after_space == right.after_space;
  });
}

}  // namespace

namespace {

// Calls `define(name, kind, digits)` for each predefined macro of the version on the GPU, in the order that numbers
// them. They follow from these two alone. The extension macros are those that a shader of the version may name, which
// it may undefine.
template <typename Kind, typename Define>
void for_each_predefined_macro(Version version, uint32_t gpu_id, Define define) {
  // No expansion reads the body token made for __LINE__ or __FILE__:
  // _essl_preprocessor_expand_macro builds a number from the position of the use instead. Being
  // first, these two get the numbers 0 and 1 in a PredefinedMacros table.
  define("__LINE__", Kind::Line, "");
  define("__FILE__", Kind::File, "");
  define("__VERSION__", Kind::Predefined, _essl_version_name(version));
  define("GL_ES", Kind::Predefined, "1");
  define("__OXU_QUOR__", Kind::Predefined, "2");
  define("__OXU_QUOR_HW_REV_MAJOR__", Kind::Predefined, std::to_string(gpu_id >> kRevisionFieldBits));
  define("__OXU_QUOR_HW_REV_MINOR__", Kind::Predefined, std::to_string(gpu_id & low_mask(kRevisionFieldBits)));
  define("GL_FRAGMENT_PRECISION_HIGH", Kind::Predefined, "1");
  for (const ExtensionInfo& extension : essl_extension_table) {
    if (extension.id > Extension::DebugDirectives && extension.nameable_in.has_any(version)) {
      define(extension.name, Kind::Ordinary, "1");
    }
  }
}

}  // namespace

// The predefined macros of a version on a GPU, numbered from 0, in an arena of their own. A compile that has no macro
// yet takes a copy of the table, which costs one array, rather than defining each: the table's macros never change, and
// the shader's #undef takes an entry out of the copy only.
class essl_preprocessor::PredefinedMacros {
 public:
  // `checked` runs while `macros_` is being initialised, so the arena is set up before the map
  // receives it.
  PredefinedMacros(Version version, uint32_t gpu_id) : version(version), gpu_id(gpu_id), macros_(checked(arena_)) {
    const auto define = [&](std::string_view name, MacroKind kind, std::string_view digits) {
      // The digits may come from a temporary std::to_string result, which is gone once `define`
      // returns, so the token must refer to a copy in the arena.
      auto* body = arena_.make<Token>(Token{.kind = TokenKind::IntLiteral, .text = _essl_string_dup(arena_, digits)});
      macros_.insert(name, arena_.make<essl_macro>(essl_macro{.number = count_++, .kind = kind, .body = {body, 1}}));
    };
    for_each_predefined_macro<MacroKind>(version, gpu_id, define);
  }

  void copy_to(StringMap<const essl_macro>& macros) const { macros.assign(macros_); }
  uint32_t count() const { return count_; }

  // The version and the GPU together are the key by which predefined_macros finds a table. The
  // contents depend on nothing else, so two compiles with equal keys can share one.
  const Version version;
  const uint32_t gpu_id;

 private:
  // A constructor has no result to report failure with, so a failed initialisation is thrown, and
  // no half-built table is kept.
  essl_mempool& checked(essl_mempool& arena) {
    if (!_essl_mempool_init(arena, 0, tracker_)) throw std::bad_alloc();
    return arena;
  }

  // The order of these members matters. The tracker and the arena must be constructed before
  // `macros_`, whose initialiser uses both, and they are destroyed after it.
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  StringMap<const essl_macro> macros_;
  uint32_t count_ = 0;
};

// The lock covers both the search and the insertion, so two threads cannot build the same table
// twice. The reference stays usable after the lock is released: a deque does not move its elements
// when it grows at the end, no table is ever removed, and a finished table is only read.
const essl_preprocessor::PredefinedMacros& essl_preprocessor::predefined_macros(Version version, uint32_t gpu_id) {
  static std::mutex lock;
  static std::deque<PredefinedMacros> tables;
  const std::scoped_lock held(lock);
  for (const PredefinedMacros& table : tables) {
    if (table.version == version && table.gpu_id == gpu_id) return table;
  }
  return tables.emplace_back(version, gpu_id);
}

// Defines one macro whose replacement is a single integer token, numbered by new_macro like the
// shader's own macros.
void essl_preprocessor::define_number(std::string_view name, MacroKind kind, std::string_view digits) {
  essl_mempool& scratch = compilation_.scratch;
  auto* body = scratch.make<Token>(Token{.kind = TokenKind::IntLiteral, .text = _essl_string_dup(scratch, digits)});
  macros_.insert(name, new_macro(essl_macro{.kind = kind, .body = {body, 1}}));
}

void essl_preprocessor::define_predefined_macros() {
  const uint32_t gpu_id = language_.options->gpu_id;
  // The table's macros carry the numbers 0 to count - 1, so the copy is right only while no number
  // has been given out. A macro defined by the preamble has already taken number 0; then each
  // predefined macro is made afresh with the next free number, since two macros with one number
  // would compete for the same node of a HideSet.
  if (macro_count_ == 0) {
    const PredefinedMacros& table = predefined_macros(language_.version, gpu_id);
    table.copy_to(macros_);
    // Numbering goes on after the table's last number, which keeps the shader's own macros apart
    // from the predefined ones in hide sets.
    macro_count_ = table.count();
    return;
  }
  for_each_predefined_macro<MacroKind>(
      language_.version, gpu_id,
      [&](std::string_view name, MacroKind kind, std::string_view digits) { define_number(name, kind, digits); });
}

// The value is printed as an unsigned 32-bit number, so -1 becomes 4294967295 and the result is
// always a single literal without a minus sign.
essl_preprocessor::essl_pp_token essl_preprocessor::number_token(int64_t value) const {
  std::string_view digits = _essl_string_dup(compilation_.scratch, std::to_string(static_cast<uint32_t>(value)));
  return {{.kind = TokenKind::IntLiteral, .position = stream_->_essl_token_stream_offset(), .text = digits}};
}

// A token that is no ASCII identifier is only peeked at, not taken, so the rest of the line is
// still there for skip_line.
std::optional<std::string_view> essl_preprocessor::read_macro_name() {
  if (peek().is(TokenKind::Identifier) && is_ascii(peek().text)) return _essl_preprocessor_get_token().text;
  error("Invalid identifier '%s'", peek().text);
  return std::nullopt;
}

// Returns false once it has reported an error, and leaves the consequence to the caller:
// define_directive gives up the whole compile by throwing, while undef_directive carries on. The
// length limit applies from 3.00 on only.
bool essl_preprocessor::_essl_preprocessor_check_macro_name(std::string_view name) {
  if (name.size() > kMaxNameLength && language_.version >= Version::Es300) {
    report_.error(ErrorCode::P0009, stream_->_essl_token_stream_offset(),
                  "Macro name '%s' is too long (%d characters, allowed %d) ", name, static_cast<int>(name.size()),
                  static_cast<int>(kMaxNameLength));
    return false;
  }
  if (!name.starts_with("GL_")) return true;
  error("Macro name '%s' reserved", name);
  return false;
}

// Reads up to and including the closing parenthesis; the caller has taken the opening one.
// `after_name` flips with each token, so names and commas must alternate. `()` is accepted because
// no parameter has been read yet, while in `(a,)` the parenthesis comes where a name is due and is
// refused.
bool essl_preprocessor::read_parameters(std::vector<Token>& parameters) {
  auto refuse = [&](const char* format) {
    error(format, peek().text);
    return false;
  };
  for (bool after_name = false;; after_name = !after_name, _essl_preprocessor_get_token()) {
    // This reference points into pending_ and holds only until the loop header takes the token.
    const Token& token = peek();
    if (token.is(TokenKind::RightParen) && (after_name || parameters.empty())) break;
    if (token.ends_line() || token.is(TokenKind::RightParen)) {
      return refuse("Unexpected token '%s' at the end of argument list");
    }
    if (after_name) {
      if (!token.is(TokenKind::Comma)) return refuse("Unexpected token '%s' in argument list");
      continue;
    }
    if (!token.is(TokenKind::Identifier)) return refuse("Expected identifier, found '%s'");
    // substitute_arguments looks up the first parameter of a given name, so a second one of that
    // name could never receive its argument.
    if (std::ranges::count(parameters, token.text, &Token::text)) return refuse("Token '%s' repeated in argument list");
    // Only the kind and the text are kept, so spaces within the parameter list make no difference
    // when same_spelling compares two definitions.
    parameters.push_back({.kind = token.kind, .text = token.text});
  }
  _essl_preprocessor_get_token();
  return true;
}

void essl_preprocessor::define_directive() {
  std::optional<std::string_view> name = read_macro_name();
  if (!name) return;
  // The parenthesis must touch the name: `#define F(x) x` takes a parameter, while `#define F (x)`
  // is an object-like macro whose body starts with a parenthesis.
  essl_macro macro{.is_function_like = peek().is(TokenKind::LeftParen) && !peek().after_space};
  std::vector<Token> parameters;
  if (macro.is_function_like) {
    _essl_preprocessor_get_token();
    if (!read_parameters(parameters)) return;
  }
  std::vector<Token> body;
  while (!peek().ends_line()) body.push_back(_essl_preprocessor_get_token());
  // The space that separates the body from what precedes it is not part of the body, so `#define
  // F(x)x` and `#define F(x) x` are the same definition.
  if (!body.empty()) body.front().after_space = false;
  if (!_essl_preprocessor_check_macro_name(*name)) throw Rejected{};

  const essl_macro* earlier = macros_.find(*name);
  // Repeating a definition token for token is allowed. A macro of another kind than Ordinary may
  // not be defined again, even with the same body.
  if (earlier && (earlier->kind != MacroKind::Ordinary || earlier->is_function_like != macro.is_function_like ||
                  !same_spelling(earlier->parameters, parameters) || !same_spelling(earlier->body, body))) {
    return error("Macro '%s' redefined", *name);
  }
  // The macro outlives these local vectors, so its parameters and body must refer to copies in the
  // scratch arena.
  macro.parameters = compilation_.scratch.copy_array<Token>(parameters);
  macro.body = compilation_.scratch.copy_array<Token>(body);
  macros_.insert(*name, new_macro(macro));
}

void essl_preprocessor::undef_directive() {
  std::optional<std::string_view> name = read_macro_name();
  if (!name) return;
  // A name that is not defined passes without an error, as the language allows; only the
  // predefined kinds are refused.
  const essl_macro* macro = macros_.find(*name);
  if (macro && macro->kind != MacroKind::Ordinary) {
    error("Cannot undefine a predefined macro '%s'", *name);
  } else {
    macros_.remove(*name);
    _essl_preprocessor_check_macro_name(*name);
  }
  expect_line_end(ErrorCode::P0001, "undef");
}

// Gives the macro the next number, which is its place in every HideSet. A macro defined again gets
// a new number and so is not hidden by sets that hold the earlier one.
const essl_preprocessor::essl_macro* essl_preprocessor::new_macro(const essl_macro& macro) {
  essl_macro* made = compilation_.scratch.make<essl_macro>(macro);
  made->number = macro_count_++;
  return made;
}

// A set is a binary trie whose path is the macro's number, lowest bit first; a null set is empty.
// Number 6 (binary 110) is reached through below[0], below[1], below[1], and number 0 is the root.
// The final comparison is needed because a node may exist only as a step to a deeper one: the path
// to 6 passes through the node of 2.
bool essl_preprocessor::HideSet::contains(const HideSet* set, const essl_macro* macro) {
  for (uint32_t rest = macro->number; set && rest; rest >>= 1) set = set->below[rest & 1];
  return set && set->macro == macro;
}

// Copies only the nodes on the way to the macro and shares the remaining branches, so sets that
// other tokens hold stay as they were. Adding number 6 makes four nodes: the root and one for each
// of its three bits.
const essl_preprocessor::HideSet* essl_preprocessor::with(const HideSet* set, const essl_macro* macro,
                                                          uint32_t rest_of_number) {
  HideSet* copy = compilation_.scratch.make<HideSet>(set ? *set : HideSet{});
  if (rest_of_number == 0) {
    copy->macro = macro;
  } else {
    const HideSet*& next = copy->below[rest_of_number & 1];
    next = with(next, macro, rest_of_number >> 1);
  }
  return copy;
}

// Node by node: a macro's node lies at the same place in both tries, and a part that the two share, or that `added`
// lacks, is taken as it is. A set united with one that an earlier expansion made it from costs the nodes that differ,
// not the whole set: so a chain of function-like macros, each passing its argument to the next, costs its length.
const essl_preprocessor::HideSet* essl_preprocessor::unite(const HideSet* base, const HideSet* added) {
  if (!added || added == base) return base;
  if (!base) return added;
  const std::array<const HideSet*, 2> below{unite(base->below[0], added->below[0]),
                                            unite(base->below[1], added->below[1])};
  const essl_macro* macro = base->macro ? base->macro : added->macro;
  // Returning `base` itself when nothing was added keeps the pointers equal, which is what lets
  // the test at the top end a later union early.
  if (below == base->below && macro == base->macro) return base;
  return compilation_.scratch.make<HideSet>(HideSet{below, macro});
}

// Puts the replacement in front of the pending tokens, to be read again.
bool essl_preprocessor::_essl_preprocessor_expand_macro(const essl_pp_token& name, Mode mode) {
  // Returns false when the token is to be used as it stands, and true when the caller should read
  // on from pending_. With `#define A B` and `#define B A`, A becomes B hidden from A, then A
  // hidden from both A and B, and that last A is returned unexpanded, so the recursion ends.
  const essl_macro* macro = name.is(TokenKind::Identifier) ? macros_.find(name.text) : nullptr;
  if (!macro || HideSet::contains(name.hidden, macro)) return false;
  if (macro->kind == MacroKind::Line || macro->kind == MacroKind::File) {
    SourceLocation location = _essl_error_find_location(&report_.log, name.position);
    pending_.push_back(number_token(macro->kind == MacroKind::Line ? location.line : location.string));
    return true;
  }

  std::vector<Tokens> arguments;
  if (macro->is_function_like) {
    // In text, the argument list may begin on a later line, so line ends are passed over while
    // looking for it. In a directive, the line end closes the directive and must not be crossed.
    std::optional<essl_pp_token> line_end;
    while (mode == Mode::Text && peek().is(TokenKind::Newline)) line_end = _essl_preprocessor_get_token();
    if (!peek().is(TokenKind::LeftParen)) {
      // pending_ is read from its back, so the line end comes out before the token just peeked at.
      // Without it, a `#` that begins the next line would not be recognised as a directive.
      if (line_end) pending_.push_back(*line_end);
      return false;
    }
    arguments = read_arguments(*macro, name.text, mode);
    // Each argument is expanded completely on its own before it is put into the body, so a macro
    // named in an argument cannot take its own arguments from the body around the parameter.
    for (Tokens& argument : arguments) argument = expand_argument(argument, mode);
  }

  // All body tokens of this expansion share one set: what already hid the name, plus this macro.
  const HideSet* hidden = with(name.hidden, macro, macro->number);
  size_t first = pending_.size();
  if (macro->is_function_like) {
    substitute_arguments(*macro, arguments, hidden, first);
  } else {
    _essl_preprocessor_copy_macro_body(*macro, hidden, first);
  }
  expanded_tokens_ += pending_.size() - first;
  // The replacement was appended in reading order, but pending_ is taken from its back. With `;`
  // waiting, a body `x + 1` gives `; x + 1`, and after the reversal `; 1 + x`, so x is read first.
  std::reverse(pending_.begin() + first, pending_.end());
  return true;
}

// A body token takes the place of the use.
void essl_preprocessor::_essl_preprocessor_copy_macro_body(const essl_macro& macro, const HideSet* hidden,
                                                           size_t first) {
  for (const Token& token : macro.body) {
    push_replacement(placed_at_use(token, hidden), first);
  }
}

// The tokens of a parameter's argument are hidden from the macros that hid them, and from this one.
void essl_preprocessor::substitute_arguments(const essl_macro& macro, const std::vector<Tokens>& arguments,
                                             const HideSet* hidden, size_t first) {
  for (const Token& token : macro.body) {
    // A body token that matches no parameter gets an index equal to the number of parameters.
    // Otherwise the index is valid for `arguments` too, as read_arguments has checked that the
    // counts agree.
    size_t parameter = std::ranges::find(macro.parameters, token.text, &Token::text) - macro.parameters.begin();
    if (parameter == macro.parameters.size()) {
      push_replacement(placed_at_use(token, hidden), first);
      continue;
    }
    for (const essl_pp_token& part : arguments[parameter]) push_replacement({part, unite(hidden, part.hidden)}, first);
  }
}

// The token takes the stream's current position rather than that of its definition, so __LINE__ in
// a macro's body gives the line where the macro is used.
essl_preprocessor::essl_pp_token essl_preprocessor::placed_at_use(const Token& token, const HideSet* hidden) const {
  return {{.kind = token.kind, .position = stream_->_essl_token_stream_offset(), .text = token.text}, hidden};
}

void essl_preprocessor::push_replacement(const essl_pp_token& token, size_t first) {
  pending_.push_back(token);
  // Tested at every token, before a replacement can outgrow memory. The total covers all earlier
  // expansions: in a chain of macros that each name the previous one twice, 21 levels produce 2 +
  // 4 + ... + 2^21 = 4194302 tokens, just within 4194304, and a 22nd level is rejected.
  if (expanded_tokens_ + pending_.size() - first > kMaxExpandedTokens) reject("Macro expansion is too large");
}

std::vector<essl_preprocessor::Tokens> essl_preprocessor::read_arguments(const essl_macro& macro, std::string_view name,
                                                                         Mode mode) {
  // Takes the opening parenthesis, which the caller has only peeked at.
  _essl_preprocessor_get_token();
  std::vector<Tokens> arguments(1);
  for (int depth = 0;;) {
    essl_pp_token token = _essl_preprocessor_get_token();
    // This is either the end of the source or the mark that expand_argument puts after an
    // argument, so a call begun inside an argument cannot take tokens from beyond it.
    if (token.is(TokenKind::EndOfFile)) {
      if (arguments.back().empty()) reject("Unexpected end of macro invocation");
      reject("Unexpected token '%s' at the end of file found", token.text);
    }
    if (token.is(TokenKind::Newline)) {
      if (mode == Mode::Directive) reject("Unterminated argument list");
      // Line ends within an argument list are dropped. Directives are run only by
      // _essl_preprocessor_next_token, so a `#` at the start of such a line is an ordinary
      // argument token.
      continue;
    }
    if (depth == 0 && token.is(TokenKind::RightParen)) break;
    if (depth == 0 && token.is(TokenKind::Comma)) {
      arguments.emplace_back();
      continue;
    }
    // Adds one for an opening parenthesis, takes one off for a closing one, and otherwise changes
    // nothing. Commas split arguments only at depth 0, so `F((a, b), c)` has two arguments.
    depth += token.is(TokenKind::LeftParen) - token.is(TokenKind::RightParen);
    arguments.back().push_back(
        mode == Mode::Directive && token.text == "defined" ? _essl_preprocessor_defined_operator() : token);
  }
  // `F()` is first read as one empty argument. That is right for a macro with one parameter, but a
  // macro without parameters must receive none.
  if (macro.parameters.empty() && arguments.size() == 1 && arguments[0].empty()) arguments.clear();
  if (arguments.size() > macro.parameters.size()) reject("Too many arguments for '%s' macro invocation", name);
  if (arguments.size() < macro.parameters.size()) reject("Unexpected end of macro invocation");
  return arguments;
}

essl_preprocessor::Tokens essl_preprocessor::expand_argument(const Tokens& argument, Mode mode) {
  // Arguments may contain calls whose arguments are expanded in turn, so the recursion is as deep
  // as the shader nests them; the guard counts that depth.
  NestingGuard nesting(depth_, report_, stream_->_essl_token_stream_offset());
  // Tokens of nested arguments are read again at each level, so they count towards the limit of
  // push_replacement as well.
  expanded_tokens_ += argument.size();
  // The mark goes in below the argument, whose tokens follow in reverse so that the first is read
  // first. Reading stops at the mark and removes it, which leaves pending_ as it was and never
  // touches the stream.
  pending_.push_back({{.kind = TokenKind::EndOfFile}});
  pending_.insert(pending_.end(), argument.rbegin(), argument.rend());
  Tokens expanded;
  for (essl_pp_token token = _essl_preprocessor_get_token(); !token.is(TokenKind::EndOfFile);
       token = _essl_preprocessor_get_token()) {
    // A token that is not expanded keeps its hide set, so a macro hidden here stays hidden when
    // the enclosing replacement is read again.
    if (!_essl_preprocessor_expand_macro(token, mode)) expanded.push_back(token);
  }
  return expanded;
}

}  // namespace quor::essl
