// Tokens, and the words that the language sets apart.
#pragma once

#include <string_view>
#include <vector>

#include "compiler/shader/essl/types.h"

namespace quor::essl {

enum class TokenKind : uint8_t {
  EndOfFile,
  Newline,
  Hash,
  FloatLiteral,
  IntLiteral,
  UintLiteral,
  Identifier,
  Reserved,  // A word or operator that this version keeps for later.

  Semicolon,
  LeftBrace,
  RightBrace,
  Comma,
  Colon,
  Question,
  LeftParen,
  RightParen,
  LeftBracket,
  RightBracket,
  Dot,
  Backslash,
  Bang,
  Minus,
  Plus,
  Star,
  Slash,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  EqualEqual,
  NotEqual,
  PlusPlus,
  MinusMinus,
  AndAnd,
  OrOr,
  XorXor,
  Assign,
  PlusAssign,
  MinusAssign,
  StarAssign,
  SlashAssign,
  // The operators from Tilde to OrAssign are reserved in version 100.
  Tilde,
  Caret,
  Percent,
  Bar,
  Ampersand,
  ShiftLeft,
  ShiftRight,
  ShiftLeftAssign,
  ShiftRightAssign,
  PercentAssign,
  AndAssign,
  XorAssign,
  OrAssign,

  // Classes of qualifier keywords, in the order in which versions before 3.10 want them.
  Invariant,
  Precise,
  Interpolation,
  Layout,
  Auxiliary,
  Storage,
  Precision,
  Memory,
  TypeName,
  Break,
  Case,
  Continue,
  Default,
  Discard,
  Do,
  Else,
  False,
  For,
  If,
  PrecisionStatement,
  Return,
  Struct,
  Switch,
  True,
  While,
};

struct essl_keyword_entry {
  std::string_view name;
  TokenKind kind;
  Versions keyword_in;
  Versions reserved_in;                   // Unless it is a keyword there.
  Extension extension = Extension::None;  // Makes it a keyword.

  uint16_t qualifier = 0;  // The enumerator of a qualifier's class.
  TypeKind type_kind = TypeKind::Void;
  uint8_t vector_size = 1;
  uint8_t columns = 0;  // Of a matrix.
  bool is_unsigned = false;
  uint16_t index = 0;  // In the keyword dictionary.
};

struct Token {
  TokenKind kind = TokenKind::EndOfFile;
  bool after_space = false;
  bool after_comment = false;
  int32_t position = 0;  // Just past its last character, in the sources as the application gave them.
  std::string_view text;
  const essl_keyword_entry* keyword = nullptr;

  bool is(TokenKind other) const { return kind == other; }
  bool ends_line() const { return is(TokenKind::Newline) || is(TokenKind::EndOfFile); }
  bool is_integer() const { return is(TokenKind::IntLiteral) || is(TokenKind::UintLiteral); }
  bool is_qualifier() const { return kind >= TokenKind::Invariant && kind <= TokenKind::Memory; }
  template <typename Qualifier>
  Qualifier qualifier() const {
    return static_cast<Qualifier>(keyword->qualifier);
  }
  bool is_storage(Flags<Storage> any) const { return is(TokenKind::Storage) && any.has(qualifier<Storage>()); }
};

// Numbers, true and false.
constexpr bool _essl_token_is_literal(TokenKind kind) {
  using enum TokenKind;
  return kind == IntLiteral || kind == UintLiteral || kind == FloatLiteral || kind == True || kind == False;
}
// A name followed by "(": a call or a constructor.
constexpr bool _essl_token_pair_is_call(TokenKind kind, TokenKind next) {
  return kind == TokenKind::Identifier && next == TokenKind::LeftParen;
}

// What messages call a token: its text, or for a name or literal its kind.
std::string_view _essl_token_name(const Token& token);
// Of punctuation, and of the kinds that are not called by their text.
std::string_view _essl_token_name(TokenKind kind);

// The longest punctuation that `text` starts with, and its length. The length is 0 if there is none.
std::pair<TokenKind, size_t> match_punctuation(std::string_view text);

// What a word is in this shader. It starts as in version 100; the version and the extension directives switch it.
enum class essl_keyword_state : uint8_t {
  None,         // An identifier.
  Keyword,      // A keyword of the version.
  Reserved,     // Kept for later; using it is an error.
  ByExtension,  // A keyword because an extension in force makes it one.
};

// The state of every word of the keyword dictionary, for one shader.
class essl_keyword_table {
 public:
  essl_keyword_table();

  struct Slot {
    essl_keyword_state state;
    essl_keyword_state base_state;  // Without any extension.
    Extension extension;            // That made it a keyword, while the state is ByExtension.
  };
  Slot& slot(const essl_keyword_entry& entry);
  const Slot& slot(const essl_keyword_entry& entry) const;
  // Every word's slot, by the word's index in the dictionary.
  void reset(const std::vector<Slot>& slots) { slots_ = slots; }

 private:
  std::vector<Slot> slots_;
};

// Gives the words their states in a version from 300 es on: new keywords, new reserved words, and the words of
// version 100 that it frees or reserves.
void _essl_token_stream_add_300es_keywords(essl_keyword_table& keywords, Version version);
// Makes keywords of the words of every extension that is a part of the version.
void _essl_preprocessor_register_version_keywords(essl_keyword_table& keywords, const essl_language_context& language);
// Turns the words of an extension on (a behaviour other than disable) or off. A word that is off falls back to its
// state in the version, unless an extension that is still in force also makes it a keyword.
void _essl_preprocessor_switch_extension_keywords(essl_keyword_table& keywords, const essl_language_context& language,
                                                  Extension id, essl_extension_behavior behavior);

bool _essl_keyword_is_reserved(const essl_keyword_table& keywords, const essl_keyword_entry& entry);
// The extension that made the word a keyword; None for a keyword of the version.
Extension _essl_keyword_extension(const essl_keyword_table& keywords, const essl_keyword_entry& entry);

// The preprocessor sees every word as an identifier. This makes keywords and reserved tokens of those that are.
void classify_token(Token& token, const essl_keyword_table& keywords, const essl_language_context& language);

// The extension by which the name of an opaque type is a keyword in this shader; None if it needs none.
Extension extension_of_type(const essl_type& type, const essl_language_context& language);

}  // namespace quor::essl
