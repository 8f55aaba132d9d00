// Writing and reading tokens. The two classes have the same `field` functions, so that a record's form is described
// once for both directions.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

#include "compiler/shader/lir/serial/tokens.h"

namespace quor::lir::serial {

// LEB128.
inline constexpr unsigned kGroupBits = 7;
// The top bit, 0x80, set on each byte of a number but its last.
inline constexpr uint8_t kMoreGroups = 1 << kGroupBits;

inline void require(bool condition) {
  if (!condition) throw Malformed();
}

class TokenWriter {
 public:
  void put(uint64_t token) {
    // Low groups go first, and push_back keeps just the low eight bits. Token 288 becomes 0xA0 (32
    // with the top bit set), then 0x02.
    for (; token >= kMoreGroups; token >>= kGroupBits) bytes.push_back(token | kMoreGroups);
    bytes.push_back(token);
  }
  void tokens(std::initializer_list<Token> list) {
    for (Token token : list) put(token);
  }
  // `token` must satisfy has_number, or the reader would take the value for the next token.
  void put_number(uint64_t value, Token token = Number) {
    put(token);
    put(value);
  }
  void put_text(Token token, std::string_view text) {
    put(token);
    // The text has no length in front. The reader ends it at the first NUL, so it must not contain
    // one.
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  void put_bool(bool value) { put(value ? True : False); }
  template <typename T>
  void put_code(Token first, T value) {
    put(first + static_cast<uint32_t>(value));
  }

  template <typename Range, typename Write>
  void put_separated(const Range& items, Write write) {
    bool is_first = true;
    for (const auto& item : items) {
      // The exchange gives true for the first item alone, so commas come between items and not
      // before or after them.
      if (!std::exchange(is_first, false)) put(Comma);
      write(item);
    }
  }

  // For a bool this overload wins over the integral template, being a plain function, so booleans
  // become True or False tokens rather than numbers.
  void field(bool value) { put_bool(value); }
  void field(const cmpbe_chunk_STRI& text) { put_text(Name, text.view()); }
  void field(std::integral auto value) { put_number(value); }
  template <typename Enum>
  void field(Flags<Enum> value) {
    put_number(value.bits());
  }
  template <typename T>
  void code_field(Token first, T value, uint32_t largest) {
    // A larger value would land on a token past the run. With ScalarSizeFirst, 260, a value of 4
    // would give 264, which is ScalarType.
    require(static_cast<uint32_t>(value) <= largest);
    put_code(first, value);
  }

  // Starts with the header that TokenReader's constructor demands.
  std::vector<uint8_t> bytes{std::begin(kHeader), std::end(kHeader)};
};

class TokenReader {
 public:
  TokenReader(std::span<const uint8_t> bytes, essl_mempool& arena) : arena(arena), rest_(bytes) {
    require(rest_.size() >= std::size(kHeader) && std::ranges::equal(rest_.first(std::size(kHeader)), kHeader));
    rest_ = rest_.subspan(std::size(kHeader));
    // Loads the first token. From here on token_ is one token ahead, and its number or text has
    // been read with it.
    cmpbep_deser_next_token();
  }

  bool at(Token token) const { return token_ == token; }
  // No list can have more items than this.
  size_t bytes_left() const { return rest_.size(); }
  bool accept(Token token) {
    if (!at(token)) return false;
    cmpbep_deser_next_token();
    return true;
  }
  void tokens(std::initializer_list<Token> list) {
    for (Token token : list) require(accept(token));
  }
  // Returns the token alone; a number or text that came with it is dropped.
  uint64_t take() {
    require(!at(End));
    const uint64_t token = token_;
    cmpbep_deser_next_token();
    return token;
  }
  uint64_t number(Token token = Number) {
    // Saved before tokens() moves on, since the next token may overwrite number_. If the check
    // fails it throws, so a stale value does not get out. text() works the same way.
    const uint64_t value = number_;
    tokens({token});
    return value;
  }
  std::string_view text(Token token) {
    // The view points into the input bytes, not into a buffer of the reader, so it outlives later
    // tokens but not the input.
    const std::string_view value = text_;
    tokens({token});
    return value;
  }
  // Anything but True must be False, or tokens() throws.
  bool boolean() { return accept(True) || (tokens({False}), false); }

  // A token of the run that begins with `first`, if the next is one.
  template <typename T>
  bool accept_code(Token first, T& value, uint32_t largest, uint32_t smallest = 0) {
    // `value` is untouched on failure. With PrecisionFirst, 255, and largest 3, tokens 255 to 258
    // match and 257 gives 2.
    if (token_ < first + smallest || token_ > first + largest) return false;
    value = static_cast<T>(take() - first);
    return true;
  }

  // Items separated by commas, up to and including `close`.
  template <typename Read>
  void separated_until(Token close, Read read) {
    // Allows an empty list. After a Comma `read` runs again, so it meets `close` itself if the
    // list ends in a comma.
    if (accept(close)) return;
    do read();
    while (accept(Comma));
    tokens({close});
  }

  void field(bool& value) { value = boolean(); }
  void field(cmpbe_chunk_STRI& value) { value = cmpbe_chunk_STRI::of(_essl_string_dup(arena, text(Name))); }
  void field(std::integral auto& value) { value = number(); }
  template <typename Enum>
  void field(Flags<Enum>& value) {
    value = Flags<Enum>::from_bits(number());
  }
  template <typename T>
  void code_field(Token first, T& value, uint32_t largest) {
    require(accept_code(first, value, largest));
  }

  essl_mempool& arena;

 private:
  uint64_t varint() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += kGroupBits) {
      // Shifts run 0, 7 and so on to 63, so a number has at most ten bytes. The bytes 0xA0 0x02
      // give 32 + (2 << 7) = 288.
      require(!rest_.empty() && shift < 64);
      const uint8_t byte = rest_.front();
      rest_ = rest_.subspan(1);
      value |= static_cast<uint64_t>(byte & (kMoreGroups - 1)) << shift;
      if (!(byte & kMoreGroups)) return value;
    }
  }

  // Reads the next token, End at the end of the bytes, and its number or text if it has one.
  void cmpbep_deser_next_token() {
    if (rest_.empty()) {
      token_ = End;
      return;
    }
    token_ = varint();
    // A zero token in the bytes is refused, so End means that the input has run out and nothing
    // else.
    require(token_ != End);
    if (has_number(token_)) number_ = varint();
    if (!has_text(token_)) return;
    const size_t length = std::ranges::find(rest_, 0) - rest_.begin();
    // When there is no NUL, find gives the end and length equals the size. The text is then cut
    // off, and skipping past it would overrun.
    require(length < rest_.size());
    text_ = {reinterpret_cast<const char*>(rest_.data()), length};
    rest_ = rest_.subspan(length + 1);
  }

  std::span<const uint8_t> rest_;
  uint64_t token_ = End;
  uint64_t number_ = 0;
  std::string_view text_;
};

}  // namespace quor::lir::serial
