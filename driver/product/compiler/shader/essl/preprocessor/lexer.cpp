// Cuts source text into tokens.
#include "compiler/shader/essl/preprocessor/lexer.h"

#include <algorithm>

namespace quor::essl {
namespace {

// Turns shader text into tokens on demand, one per read, with a single offset as the cursor. A
// read first skips blanks and comments, then picks a scanner by the next character, and repeats
// when that character starts no token. Positions are reported in the source as it was given, even
// after lines have been joined. The language version decides on joined lines and number suffixes,
// so it must be known before text that depends on it is read.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word_character(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || is_digit(c); }

// The length of the UTF-8 character that this byte leads; 0 if it leads none.
size_t multibyte_length(char c) {
  constexpr int kShortest = 2;
  constexpr int kLongest = 4;
  // Counts the leading one bits: 0xC3 has two and gives 2, 0xE2 gives 3. ASCII has none and a
  // continuation byte has one, so both give 0.
  int leading_ones = std::countl_one(static_cast<uint8_t>(c));
  return leading_ones < kShortest ? 0 : std::min(leading_ones, kLongest);
}

}  // namespace

// The text is cut at the first NUL because peek() returns NUL for the end. A byte order mark is
// left behind start_ too, so rewind() does not bring it back.
essl_token_stream::essl_token_stream(Compilation& compilation, std::string_view text)
    : compilation_(compilation), text_(text.substr(0, text.find('\0'))), splices_(compilation.scratch) {
  if (text_.starts_with(kByteOrderMark)) offset_ = start_ = kByteOrderMark.size();
}

int32_t essl_token_stream::_essl_token_stream_offset() const {
  if (splices_.empty()) return static_cast<int32_t>(offset_);
  // Finds the last splice before the offset, whose total covers all earlier ones. In "a \", a line
  // break and "b", the splice is {2, 2}: offset 2 stays 2, and offset 3, past the b, becomes 5.
  auto next = std::ranges::lower_bound(splices_, offset_, {}, &Splice::offset);
  return static_cast<int32_t>(offset_ + (next == splices_.begin() ? 0 : std::prev(next)->removed));
}

void essl_token_stream::_essl_token_stream_prepare_for_version(Version version) {
  if (version >= Version::Es300) _essl_splice_lines();
}

void essl_token_stream::_essl_splice_lines() {
  // Without a backslash the text stays in the source, and with no splices offsets need no mapping.
  if (text_.find('\\', offset_) == std::string_view::npos) return;
  std::span<char> joined = compilation_.arena.make_array<char>(text_.size());
  size_t length = 0;
  for (size_t from = 0; from < text_.size();) {
    std::string_view rest = text_.substr(from);
    // What has already been read is copied unchanged, so offset_ and start_ mean the same in the
    // joined text. A backslash that ends the text is kept.
    if (from < offset_ || rest.size() < 2 || rest[0] != '\\' || !is_line_break(rest[1])) {
      joined[length++] = text_[from++];
      continue;
    }
    from += rest.starts_with("\\\r\n") ? 3 : 2;
    splices_.push_back({length, from - length});
  }
  text_ = {joined.data(), length};
}

template <typename Test>
void essl_token_stream::skip_while(Test test) {
  while (offset_ < text_.size() && test(text_[offset_])) ++offset_;
}

void essl_token_stream::skip_block_comment() {
  size_t end = text_.find("*/", offset_ + 2);
  offset_ = end == std::string_view::npos ? text_.size() : end + 2;
  if (end == std::string_view::npos)
    compilation_.report.error(ErrorCode::L0001, _essl_token_stream_offset(), "Unterminated comment");
}

void essl_token_stream::skip_space_and_comments(Token& token) {
  for (;; token.after_space = true) {
    if (is_space(peek())) {
      skip_while(is_space);
    } else if (peek() == '/' && peek(1) == '*') {
      skip_block_comment();
      token.after_comment = true;
    } else {
      // Stops short of the line break, which still has to become a Newline token. Breaks inside a
      // block comment yield none.
      if (peek() == '/' && peek(1) == '/') skip_while([](char c) { return !is_line_break(c); });
      return;
    }
  }
}

// A character beyond ASCII stays in the word, so that text skipped by the preprocessor may hold any. Elsewhere it lies
// outside the language's character set, as in a name.
TokenKind essl_token_stream::scan_word() {
  for (;;) {
    skip_while(is_word_character);
    size_t length = multibyte_length(peek());
    if (length == 0) return TokenKind::Identifier;
    if (!lenient_) {
      compilation_.report.error(ErrorCode::L0001, _essl_token_stream_offset(), "Unknown character '%c'(%d)", peek(),
                                static_cast<uint8_t>(peek()));
    }
    // A character cut off by the end of the text must not push the offset past it.
    offset_ = std::min(offset_ + length, text_.size());
  }
}

TokenKind essl_token_stream::scan_integer_suffix() {
  // In 1.00 the suffix is not taken, so "10u" reads as the integer 10 and then the word u.
  if (compilation_.language.version < Version::Es300 || (peek() != 'u' && peek() != 'U')) return TokenKind::IntLiteral;
  ++offset_;
  if (is_word_character(peek()) && !lenient_) {
    compilation_.report.error(ErrorCode::L0001, _essl_token_stream_offset() + 1, "Invalid suffix on integer constant");
  }
  return TokenKind::UintLiteral;
}

TokenKind essl_token_stream::scan_number() {
  if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
    offset_ += 2;
    skip_while(is_hex_digit);
    return scan_integer_suffix();
  }
  skip_while(is_digit);
  size_t integer_end = offset_;
  if (peek() == '.') {
    ++offset_;
    skip_while(is_digit);
  }
  if (peek() == 'e' || peek() == 'E') {
    // Digits after the mark are not required here: "1e" is still a FloatLiteral, and the later
    // parse of its value rejects it.
    offset_ += peek(1) == '+' || peek(1) == '-' ? 2 : 1;
    skip_while(is_digit);
  }
  // Neither point nor exponent followed the digits. This comes before the f suffix, so "1f" is an
  // integer and a word, while "1.0f" is one token from 3.00 on.
  if (offset_ == integer_end) return scan_integer_suffix();
  if (compilation_.language.version >= Version::Es300 && (peek() == 'f' || peek() == 'F')) ++offset_;
  return TokenKind::FloatLiteral;
}

// Nothing for a character that starts no token.
std::optional<TokenKind> essl_token_stream::_essl_lex_token() {
  char first = peek();
  if (first == '\0') return TokenKind::EndOfFile;
  if (is_digit(first) || (first == '.' && is_digit(peek(1)))) return scan_number();
  if (is_word_character(first) || multibyte_length(first)) return scan_word();
  if (is_line_break(first)) {
    // A pair of different break characters, such as "\r\n", is one line end; "\n\n" is two.
    offset_ += is_line_break(peek(1)) && peek(1) != first ? 2 : 1;
    return TokenKind::Newline;
  }
  auto [kind, length] = match_punctuation(text_.substr(offset_));
  // Moves on by at least one byte even without a match, or the reading loop would never end.
  offset_ += std::max<size_t>(length, 1);
  if (length) return kind;
  if (!lenient_) {
    compilation_.report.error(ErrorCode::L0001, _essl_token_stream_offset(), "Unknown character '%c'(%d)", first,
                              static_cast<uint8_t>(first));
  }
  return std::nullopt;
}

Token essl_token_stream::_essl_token_stream_read() {
  // The token lives across retries, so marks of space or comments ahead of a dropped character are
  // kept.
  for (Token token;;) {
    skip_space_and_comments(token);
    size_t start = offset_;
    std::optional<TokenKind> kind = _essl_lex_token();
    if (!kind) continue;
    token.kind = *kind;
    token.text = token.ends_line() ? "" : text_.substr(start, offset_ - start);
    token.position = _essl_token_stream_offset();
    return token;
  }
}

Token essl_token_stream::read_leniently() {
  lenient_ = true;
  Token token = _essl_token_stream_read();
  lenient_ = false;
  return token;
}

// The length serves as a yes or no. Testing for lead bytes is enough for words from scan_word,
// which takes in other bytes beyond ASCII only after one.
bool is_ascii(std::string_view word) { return std::ranges::none_of(word, multibyte_length); }

}  // namespace quor::essl
