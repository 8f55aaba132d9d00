/*
 * Reads 32-bit integers with the C library's 64-bit parsers under a "C" locale of its own. Both
 * entry points go through parse(), which has cutils_cstr_parse_prefix skip blanks or refuse the
 * text, then converts it and clamps the result to 32 bits.
 */
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cutils/cstr.h"
#include "osu/sync.h"

namespace quor {
namespace {

locale_t c_locale() {
  static std::atomic<locale_t> locale;
  if (locale_t made = locale.load()) return made;
  StaticLock lock(OSUP_MUTEX_C_LOCALE);
  // Tested again under the lock, as another thread may have made it meanwhile. A failed newlocale
  // leaves null, so the next call tries again.
  if (!locale.load()) locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

bool starts_with_word(const char* text, const char* word) { return strncasecmp(text, word, std::strlen(word)) == 0; }

template <typename Narrow, typename Wide>
Result parse(Narrow& value, const char* text, const char** end, int base,
             Wide (*convert)(const char*, char**, int, locale_t)) {
  value = 0;
  const char* digits = text;
  if (!cutils_cstr_parse_prefix(digits, end, base)) return Result::Ok;
  locale_t locale = c_locale();
  if (!locale) return Result::Failure;

  char* stop = const_cast<char*>(digits);
  // A successful conversion leaves errno as it was, so an old ERANGE would look like an overflow.
  errno = 0;
  Wide wide = convert(digits, &stop, base, locale);
  bool overflowed = errno == ERANGE;
  // Without digits the end is the start of the text, before its blanks.
  if (end) *end = stop == digits ? text : stop;
  // strtoull would accept the minus and wrap the value.
  if (std::is_unsigned_v<Narrow> && *digits == '-') return Result::Failure;
  if (errno != 0 && !overflowed) return Result::Failure;

  // As a uint32_t, 5000000000 becomes 4294967295 with Failure.
  value = std::clamp<Wide>(wide, std::numeric_limits<Narrow>::min(), std::numeric_limits<Narrow>::max());
  return overflowed || value != wide ? Result::Failure : Result::Ok;
}

}  // namespace

bool cutils_cstr_parse_prefix(const char*& text, const char** end, int base) {
  constexpr int kHexadecimal = 16;
  const char* number = text + std::strspn(text, " \t");
  const char* unsigned_part = number + (*number == '+' || *number == '-');
  const char* refused_at = nullptr;
  if (starts_with_word(unsigned_part, "inf") || starts_with_word(unsigned_part, "nan")) refused_at = text;
  // `0x1F` in base 16 stops after its 0: the value is 0, and `*end` points to the x.
  if (base == kHexadecimal && starts_with_word(unsigned_part, "0x")) refused_at = unsigned_part + 1;

  if (!refused_at)
    text = number;
  else if (end)
    *end = refused_at;
  return !refused_at;
}

Result cutils_cstr_strtoul(uint32_t& value, const char* text, const char** end, int base) {
  return parse(value, text, end, base, strtoull_l);
}

Result cutils_cstr_strtol(int32_t& value, const char* text, const char** end, int base) {
  return parse(value, text, end, base, strtoll_l);
}

}  // namespace quor
