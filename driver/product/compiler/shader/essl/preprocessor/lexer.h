// Cuts source text into tokens.
#pragma once

#include "compiler/shader/essl/preprocessor/token.h"
#include "compiler/shader/essl/tree/compilation.h"

namespace quor::essl {

// The texts of its tokens point into the source, or into a copy in the compile's arena.
class essl_token_stream {
 public:
  essl_token_stream(Compilation& compilation, std::string_view text);

  // Whitespace and comments only leave their marks on the token that follows them.
  Token _essl_token_stream_read();
  // The same, but unknown characters are no error: they may stand in text that a conditional leaves out.
  Token read_leniently();

  // Just past the last token read.
  int32_t _essl_token_stream_offset() const;
  void rewind() { offset_ = start_; }

  // Once the version is known: from 3.00 on, lines that end in a backslash are joined from here on.
  void _essl_token_stream_prepare_for_version(Version version);

 private:
  struct Splice {
    size_t offset;   // In the joined text.
    size_t removed;  // Up to and including this splice.
  };

  void _essl_splice_lines();
  char peek(size_t ahead = 0) const { return offset_ + ahead < text_.size() ? text_[offset_ + ahead] : '\0'; }
  template <typename Test>
  void skip_while(Test test);
  void skip_space_and_comments(Token& token);
  void skip_block_comment();
  std::optional<TokenKind> _essl_lex_token();
  TokenKind scan_word();
  TokenKind scan_number();
  TokenKind scan_integer_suffix();

  Compilation& compilation_;
  std::string_view text_;
  size_t start_ = 0;
  size_t offset_ = 0;
  bool lenient_ = false;
  ArenaVector<Splice> splices_;
};

// Words may hold UTF-8 characters, but the names of macros and extensions may not.
bool is_ascii(std::string_view word);

}  // namespace quor::essl
