// The printf-style formatter. It allocates nothing and knows no locale.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "cutils/cstr.h"
#include "cutils/cstr/decimal.h"

namespace quor {
namespace {

// Also the result when the output would exceed INT_MAX characters.
constexpr int kInvalidDirective = -1;
// A literal width above this is refused, while one taken from an argument is clamped to INT_MAX.
constexpr int kLargestWidth = 2147483639;
constexpr int kDefaultFractionDigits = 6;
constexpr int kPointerDigits = 16;

// The order matters: from Long on, the argument has 64 bits.
enum class Length { None, Char, Short, Long, Size, PointerDifference };

struct Directive {
  bool alternate = false;
  bool pad_with_zeros = false;
  bool left_justify = false;
  bool blank_for_plus = false;
  bool show_plus = false;
  int width = 0;
  std::optional<int> precision;
  Length length = Length::None;
  char conversion = '\0';

  std::string_view sign(bool negative) const { return negative ? "-" : show_plus ? "+" : blank_for_plus ? " " : ""; }
};

// The digits of a number, none for zero.
class Digits {
 public:
  // Fills the storage from its end, since the lowest digit comes out first.
  Digits(uint64_t value, unsigned base, const char* alphabet = "0123456789abcdef") {
    for (; value; value /= base) storage_[--first_] = alphabet[value % base];
  }
  // Points into this object, which has to outlive the view.
  std::string_view text() const { return {storage_ + first_, sizeof storage_ - first_}; }

 private:
  // Enough for 64 bits in octal, the longest base in use: 21 digits of three bits and one for the
  // top bit.
  char storage_[22];
  size_t first_ = sizeof storage_;
};

// Walks the format once. run() sends plain characters to put(); for a directive, parse() fills a
// Directive and convert() takes the argument and writes it. All output ends in put(char), which
// counts it and records a failure of the sink; once an error is set, nothing more reaches the
// sink.
class Formatter {
 public:
  // Works on a copy of the list, so the caller's is not advanced. The sink is kept by reference
  // and has to outlive the formatter.
  Formatter(const cutils_cstr_sink& sink, va_list arguments) : sink_(sink) { va_copy(arguments_, arguments); }
  ~Formatter() { va_end(arguments_); }

  int run(const char* format) {
    for (next_ = format; *next_ && !error_;) {
      if (!accept('%'))
        put(*next_++);
      else if (accept('%'))
        put('%');
      else if (Directive directive; !parse(directive) || !convert(directive))
        error_ = kInvalidDirective;
    }
    return error_ ? error_ : count_;
  }

 private:
  bool accept(char character) { return *next_ == character && ++next_; }

  int64_t parse_number() {
    int64_t number = 0;
    // Stays at INT_MAX once it gets there, but still consumes the remaining digits.
    for (; *next_ >= '0' && *next_ <= '9'; ++next_) number = std::min<int64_t>(number * 10 + (*next_ - '0'), INT_MAX);
    return number;
  }

  // A leading 0 is taken here, so `%08d` means zero padding and a width of 8.
  void parse_flags(Directive& directive) {
    while (true) {
      if (accept('#'))
        directive.alternate = true;
      else if (accept('0'))
        directive.pad_with_zeros = true;
      else if (accept('-'))
        directive.left_justify = true;
      else if (accept(' '))
        directive.blank_for_plus = true;
      else if (accept('+'))
        directive.show_plus = true;
      else
        return;
    }
  }

  bool parse_width(Directive& directive) {
    if (!accept('*')) return (directive.width = parse_number()) <= kLargestWidth;
    // A negative argument means left justification. In 64 bits even INT_MIN has a magnitude, which
    // is then clamped.
    int64_t width = va_arg(arguments_, int);
    directive.left_justify |= width < 0;
    directive.width = std::min<int64_t>(std::abs(width), INT_MAX);
    return true;
  }

  void parse_precision(Directive& directive) {
    if (!accept('.')) return;
    // A point without a number gives 0. A negative precision counts as none, so the conversion's
    // default applies.
    int64_t precision = accept('*') ? va_arg(arguments_, int) : accept('-') ? -parse_number() : parse_number();
    if (precision >= 0) directive.precision = precision;
  }

  Length parse_length() {
    if (accept('h')) return accept('h') ? Length::Char : Length::Short;
    if (accept('z')) return Length::Size;
    if (accept('t')) return Length::PointerDifference;
    if (!accept('l')) return Length::None;
    // `ll` means the same as `l`: both take 64 bits.
    accept('l');
    return Length::Long;
  }

  bool parse(Directive& directive) {
    parse_flags(directive);
    if (!parse_width(directive)) return false;
    parse_precision(directive);
    directive.length = parse_length();
    directive.conversion = *next_;
    // A format that ends inside a directive is invalid, and `next_` stays on the terminator.
    return *next_ && ++next_;
  }

  bool convert(Directive& directive) {
    switch (directive.conversion) {
      case 'd':
      case 'i': return convert_signed(directive);
      case 'u':
      case 'o':
      case 'x':
      case 'X': return convert_unsigned(directive);
      case 'p': return convert_pointer(directive);
      case 'c':
      case 's': return convert_text(directive);
      case 'n': return store_count(directive);
      case 'f': return convert_double(directive);
      default: return false;
    }
  }

  // Variadic calls promote char and short to int, so these are read as int and then cut: `%hhd` of
  // 300 gives 44.
  template <typename Char, typename Short, typename Int, typename Long>
  Long take_integer(Length length) {
    if (length >= Length::Long) return va_arg(arguments_, Long);
    Int value = va_arg(arguments_, Int);
    return length == Length::Char    ? static_cast<Char>(value)
           : length == Length::Short ? static_cast<Short>(value)
                                     : value;
  }

  bool convert_signed(const Directive& directive) {
    if (directive.length == Length::Size) return false;
    int64_t value = take_integer<int8_t, int16_t, int32_t, int64_t>(directive.length);
    // Negated as unsigned, because the magnitude of INT64_MIN does not fit an int64_t.
    uint64_t magnitude = value < 0 ? -static_cast<uint64_t>(value) : value;
    // Digits is empty for zero, so it is the default precision of 1 that prints "0"; `%.0d` of 0
    // prints no digit.
    put_integer(directive, directive.sign(value < 0), Digits(magnitude, 10), directive.precision.value_or(1));
    return true;
  }

  bool convert_unsigned(const Directive& directive) {
    if (directive.length == Length::PointerDifference) return false;
    uint64_t value = take_integer<uint8_t, uint16_t, uint32_t, uint64_t>(directive.length);
    int precision = directive.precision.value_or(1);
    bool marked = directive.alternate && value != 0;
    switch (directive.conversion) {
      case 'u': put_integer(directive, "", Digits(value, 10), precision); break;
      case 'x': put_integer(directive, marked ? "0x" : "", Digits(value, 16), precision); break;
      case 'X': put_integer(directive, marked ? "0X" : "", Digits(value, 16, "0123456789ABCDEF"), precision); break;
      default:
        // The prefix counts as one digit of the precision, so `%#o` prints 8 as 010 and 0 as a
        // single 0.
        put_integer(directive, directive.alternate ? "0" : "", Digits(value, 8), precision - directive.alternate);
    }
    return true;
  }

  bool convert_pointer(Directive& directive) {
    if (directive.length != Length::None) return false;
    // A width pads with blanks. The leading zeros come from the precision, 16 digits by default,
    // for a null pointer too.
    directive.pad_with_zeros = false;
    auto address = reinterpret_cast<uintptr_t>(va_arg(arguments_, void*));
    put_integer(directive, "0x", Digits(address, 16), directive.precision.value_or(kPointerDigits));
    return true;
  }

  bool convert_text(const Directive& directive) {
    if (directive.length != Length::None) return false;
    char character;
    // Refers to `character`, which is filled in below for `%c`.
    std::string_view text(&character, 1);
    if (directive.conversion == 'c') {
      character = va_arg(arguments_, int);
    } else {
      const char* string = va_arg(arguments_, const char*);
      // Nothing beyond the precision is read, so a string at least that long needs no terminator.
      text = {string, strnlen(string, directive.precision.value_or(INT_MAX))};
    }
    put_padded(directive, false, "", text.size(), [&] { put(text); });
    return true;
  }

  // Plain `%n` stores an int, and l, z and t store 64 bits; h and hh are refused.
  bool store_count(const Directive& directive) {
    if (directive.length == Length::None)
      *va_arg(arguments_, int*) = count_;
    else if (directive.length >= Length::Long)
      *va_arg(arguments_, int64_t*) = count_;
    else
      return false;
    return true;
  }

  bool convert_double(const Directive& directive) {
    double value = va_arg(arguments_, double);
    // signbit also sees the sign of -0.0, which prints as -0.000000. The sign has to be taken
    // here, as to_decimal gives a magnitude.
    std::string_view sign = directive.sign(std::signbit(value));
    if (std::isfinite(value)) {
      int precision = directive.precision.value_or(kDefaultFractionDigits);
      put_fixed_point(directive, sign, to_decimal(value, precision), precision);
    } else {
      std::string_view name = std::isnan(value) ? "nan" : "inf";
      // The 0 flag has no effect here: words are padded with blanks.
      put_padded(directive, false, sign, name.size(), [&] { put(name); });
    }
    return true;
  }

  // Prints by powers of ten, with 0 for a power outside the digits. `%.2f` of 12.5 arrives as 125
  // * 10^-1, so digits_end is 2: powers 1, 0 and -1 take 1, 2 and 5, power -2 lies below the
  // exponent, and the text is 12.50.
  void put_fixed_point(const Directive& directive, std::string_view sign, Decimal decimal, int precision) {
    Digits significand(decimal.significand, 10);
    std::string_view digits = significand.text();
    int digits_end = decimal.exponent + static_cast<int>(digits.size());
    int whole_digits = digits.empty() ? 1 : std::max(digits_end, 1);
    bool has_point = precision > 0 || directive.alternate;
    auto put_digit = [&](int power) {
      put(power >= decimal.exponent && power < digits_end ? digits[digits_end - 1 - power] : '0');
    };
    // Summed in 64 bits, because a precision near INT_MAX would overflow an int.
    put_padded(directive, directive.pad_with_zeros, sign, int64_t{whole_digits} + has_point + precision, [&] {
      for (int power = whole_digits - 1; power >= 0; --power) put_digit(power);
      if (has_point) put('.');
      for (int place = 0; place < precision; ++place) put_digit(-1 - place);
    });
  }

  void put_integer(const Directive& directive, std::string_view prefix, const Digits& digits, int precision) {
    int64_t zeros = std::max<int64_t>(precision - static_cast<int64_t>(digits.text().size()), 0);
    // An explicit precision turns the 0 flag off, as in C.
    put_padded(directive, directive.pad_with_zeros && !directive.precision, prefix, zeros + digits.text().size(), [&] {
      repeat('0', zeros);
      put(digits.text());
    });
  }

  // Blanks go before the prefix, zeros between prefix and body: `%06d` of -42 has 3 places to pad
  // and gives -00042. Left justification overrides the zeros. `body_size` has to match what
  // `put_body` writes, since the padding is worked out first.
  template <typename Body>
  void put_padded(const Directive& directive, bool with_zeros, std::string_view prefix, int64_t body_size,
                  Body put_body) {
    int64_t padding = directive.width - body_size - static_cast<int64_t>(prefix.size());
    if (!directive.left_justify && !with_zeros) repeat(' ', padding);
    put(prefix);
    if (!directive.left_justify && with_zeros) repeat('0', padding);
    put_body();
    if (directive.left_justify) repeat(' ', padding);
  }

  void repeat(char character, int64_t times) {
    // Tests the error as well, so that a huge width ends as soon as the sink fails.
    for (; times > 0 && !error_; --times) put(character);
  }
  void put(std::string_view text) {
    for (char character : text) put(character);
  }
  void put(char character) {
    if (error_) return;
    if (count_ == INT_MAX)
      error_ = kInvalidDirective;
    else if (int result = sink_.put(sink_.context, character); result < 0)
      error_ = result;
    else
      ++count_;
  }

  const cutils_cstr_sink& sink_;
  va_list arguments_;
  const char* next_ = nullptr;
  int count_ = 0;
  int error_ = 0;
};

// The sink behind cutils_cstr_vsnprintf. `room` includes the byte for the terminator.
struct BoundedBuffer {
  char* next;
  size_t room;

  static int put(void* context, char character) {
    auto& buffer = *static_cast<BoundedBuffer*>(context);
    // A full buffer is no error, so the count goes on: "hello" into 4 bytes stores "hel" and a
    // terminator, and the result is 5.
    if (buffer.room > 1) {
      *buffer.next++ = character;
      --buffer.room;
    }
    return 0;
  }
};

}  // namespace

int cutils_cstr_format(const cutils_cstr_sink& sink, const char* format, va_list arguments) {
  return Formatter(sink, arguments).run(format);
}

int cutils_cstr_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
  BoundedBuffer bounded{buffer, size};
  int length = cutils_cstr_format({BoundedBuffer::put, &bounded}, format, arguments);
  // Also ends the text after an invalid directive. With a size of 0 the buffer is not touched and
  // may be null.
  if (size != 0) *bounded.next = '\0';
  return length;
}

int cutils_cstr_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = cutils_cstr_vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

}  // namespace quor
