#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compiler/shader/essl/preprocessor/literals.h"
#include "compiler/shader/essl/tests/checked_shader.h"

namespace quor::essl {
namespace {

class Literals : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(_essl_mempool_init(arena_, 0, tracker_)); }

  essl_bigint number(int64_t value) {
    essl_bigint result(arena_);
    _essl_bigint_set_i64(result, value);
    return result;
  }

  // Of a number that fits in 64 bits.
  static int64_t value_of(const essl_bigint& number) {
    EXPECT_LE(number.limbs.size(), 2u);
    uint64_t low = number.limbs[0];
    uint64_t high = number.limbs.size() > 1 ? number.limbs[1] : (low >> 31 ? UINT32_MAX : 0);
    return static_cast<int64_t>(high << 32 | low);
  }

  // The host's conversion is exact too.
  static uint64_t host_bits(const std::string& text) {
    return std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr));
  }

  // Of 1 to `most_digits` digits with a point among them, and an exponent from `lowest` to `highest`.
  static std::string random_decimal(std::mt19937& random, unsigned most_digits, int lowest, int highest) {
    std::string text;
    for (unsigned digits = 1 + random() % most_digits; digits--;) text += static_cast<char>('0' + random() % 10);
    text.insert(random() % (text.size() + 1), ".");
    return text + "e" + std::to_string(lowest + static_cast<int>(random() % (highest - lowest + 1)));
  }

  std::optional<uint64_t> our_bits(const std::string& text) {
    std::optional<double> value = _essl_decimal_to_double(arena_, text);
    if (!value) return std::nullopt;
    return std::bit_cast<uint64_t>(*value);
  }

  essl_mempool_tracker tracker_;
  essl_mempool arena_;
};

TEST_F(Literals, BigIntegersFollowTheHostsArithmetic) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int32_t> values(INT32_MIN, INT32_MAX);
  for (int round = 0; round < 2000; ++round) {
    int64_t a = values(random);
    int64_t b = values(random);
    auto shift = static_cast<uint32_t>(random() % 31);
    EXPECT_EQ(value_of(_essl_bigint_mul(number(a), number(b))), a * b) << a << " * " << b;
    essl_bigint sum = number(a);
    _essl_bigint_add(sum, number(b));
    EXPECT_EQ(value_of(sum), a + b) << a << " + " << b;
    EXPECT_EQ(_essl_bigint_less(number(a), number(b)), b < a) << a << " " << b;
    essl_bigint left = number(a);
    _essl_bigint_shift_left(left, shift);
    EXPECT_EQ(value_of(left), a * (int64_t{1} << shift)) << a << " << " << shift;
    essl_bigint right = number(a);
    _essl_bigint_shift_right(right, shift);
    EXPECT_EQ(value_of(right), a >> shift) << a << " >> " << shift;
    bool sticky = false;
    essl_bigint moved = _essl_bigint_shift_right_sticky(number(a), shift, sticky);
    EXPECT_EQ(value_of(moved), a >> shift);
    EXPECT_EQ(sticky, (a & ((int64_t{1} << shift) - 1)) != 0) << a << " >> " << shift;
  }
}

TEST_F(Literals, BigIntegersStayTrimmed) {
  // 2^31 needs a zero limb above its top bit; -2^31 does not.
  EXPECT_EQ(number(int64_t{1} << 31).limbs.size(), 2u);
  EXPECT_EQ(number(-(int64_t{1} << 31)).limbs.size(), 1u);
  essl_bigint wide = number(1);
  _essl_bigint_shift_left(wide, 100);
  EXPECT_EQ(wide.limbs.size(), 4u);
  _essl_bigint_shift_right(wide, 100);
  EXPECT_EQ(wide.limbs.size(), 1u);
  EXPECT_EQ(value_of(wide), 1);
}

TEST_F(Literals, IntegerForms) {
  struct Case {
    const char* text;
    bool forms_a_number;
    uint64_t value;
  };
  for (const Case& test : std::initializer_list<Case>{
           {"0x7FFFFFFF", true, 0x7FFFFFFF},
           {"0xffffffffu", true, 0xFFFFFFFF},
           {"017", true, 15},
           {"0u", true, 0},
           {"0", true, 0},
           {"0x", true, 0},
           {"08", false, 0},
           {"09", false, 0},
           {"0e1", false, 0},
           {"0x1g", false, 0},
           {"4294967295", true, 0xFFFFFFFF},
           {"4294967296u", true, 0x100000000},
           {" +12", true, 12},
           {"", false, 0},
       }) {
    ScannedNumber number(arena_);
    EXPECT_EQ(_essl_scan_number(test.text, NumberMode::Integer, number), test.forms_a_number) << test.text;
    if (test.forms_a_number) {
      EXPECT_EQ(static_cast<uint64_t>(value_of(number.mantissa)), test.value) << test.text;
    }
  }
}

TEST_F(Literals, FloatsAreTheNearestDouble) {
  for (const char* text : {
           "1.5e3",
           ".5",
           "1.",
           "0.1",
           "3.4028235e38",
           "1e308",
           "1.7976931348623157e308",
           "1.7976931348623158e308",   // Rounds down to the largest double.
           "2.2250738585072011e-308",  // Just below the smallest normal.
           "4.9406564584124654e-324",  // The smallest subnormal.
           "2.4703282292062328e-324",  // Just above half of it.
           "2.4703282292062327e-324",  // Just below half of it.
           "1e-50",
           "9007199254740993",  // 2^53 + 1: a tie, to even.
           "9007199254740995",
           "123456789012345678901234567890e-10",
           "0.000000000000000000000000000000000000000000000000000000000000000000000000001",
       }) {
    EXPECT_EQ(our_bits(text), host_bits(text)) << text;
  }
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_decimal(random, 25, -340, 319);
    EXPECT_EQ(our_bits(text), host_bits(text)) << text;
  }
}

// The host's rounding mode, which an application may set, does not change what a literal means.
TEST_F(Literals, FloatsAreTheNearestDoubleInAnyRoundingMode) {
  const std::array texts = {"0.1", "0.3", "2.7", "1.01", "123.456e-7", "9.87654321e15"};
  std::vector<std::optional<uint64_t>> nearest;
  for (const char* text : texts) nearest.push_back(host_bits(text));
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::vector<std::optional<uint64_t>> ours;
    for (const char* text : texts) ours.push_back(our_bits(text));
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(ours, nearest) << mode;
  }
}

// Most literals have few digits and a small exponent, where one multiplication or division by an exact power of ten
// rounds as the whole value does; around the edges of that the exact arithmetic takes over.
TEST_F(Literals, ShortFloatsAreTheNearestDouble) {
  for (const char* text : {
           "9007199254740991",  // 2^53 - 1, the largest significand of 53 bits.
           "9007199254740992",
           "9007199254740991e22",
           "9007199254740991e23",
           "9007199254740991e-22",
           "9007199254740991e-23",
           "1e22",
           "1e23",
           "1e-22",
           "1e-23",
           "-2.5e-3",
           "0.3",
           "1.01",
           "123.456e-20",
           "1.5f",
           "2.50F",
           "1.e3",
           ".5e-3",
           "00012.5000",
           "0.0",
           "1E+5",
           "1234567890123456789e-5",  // Of the most digits read into one word.
           "12345678901234567890e-5",
       }) {
    EXPECT_EQ(our_bits(text), host_bits(text)) << text;
  }
  std::mt19937 random(13);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_decimal(random, 17, -30, 30);
    EXPECT_EQ(our_bits(text), host_bits(text)) << text;
  }
}

TEST_F(Literals, FloatEdges) {
  constexpr uint64_t kPositiveZero = 0;
  constexpr uint64_t kNegativeZero = uint64_t{1} << 63;
  EXPECT_EQ(our_bits("1e-400"), kPositiveZero);
  EXPECT_EQ(our_bits("-0.0"), kNegativeZero);
  EXPECT_EQ(our_bits("1e400"), std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity()));
  // Thousands of exponent digits saturate.
  EXPECT_EQ(our_bits("1e" + std::string(3000, '9')), std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(our_bits("1e-" + std::string(3000, '9')), kPositiveZero);
  EXPECT_EQ(our_bits("1e+"), std::bit_cast<uint64_t>(1.0));
  EXPECT_EQ(our_bits("2.5f"), std::bit_cast<uint64_t>(2.5));
  EXPECT_EQ(our_bits("1.5.5"), std::bit_cast<uint64_t>(1.5));
  for (const char* malformed : {"1e", "1ef", ".", "e5", ""}) EXPECT_EQ(our_bits(malformed), std::nullopt) << malformed;
}

// Past the digits that are kept, the rest still decide a tie, and the exponent may undo where they moved the point.
TEST_F(Literals, LongLiteralsRoundAsAllTheirDigits) {
  const std::string zeros(50'000, '0');
  // Halfway between 1 and the double after it, exactly.
  const std::string halfway_above_one = "1.00000000000000011102230246251565404236316680908203125";
  std::vector<std::string> texts = {
      "1" + zeros + "e-50000",
      "0." + zeros + "1e50001",
      "-1" + zeros + "e-49990",
      "1" + zeros + "e-49700",   // 1e300.
      "0." + zeros + "1e49680",  // 1e-321, a subnormal.
      halfway_above_one + std::string(1000, '0'),
      halfway_above_one + std::string(1000, '0') + "1",
      "9007199254740993." + std::string(2000, '0'),
      "9007199254740993." + std::string(2000, '0') + "1",
  };
  // Halfway between two subnormals, whose exact digits run past those that are kept.
  if (std::numeric_limits<long double>::digits >= std::numeric_limits<double>::digits + 2) {
    constexpr int kSubnormalHalfStep = -1075;
    // More than any such number has, so that the printed digits are exact and end in zeros.
    constexpr int kPrintedDigits = 1200;
    constexpr size_t kExponentRoom = 16;
    for (long steps : {1L, 3L, (1L << 52) - 1}) {
      std::array<char, kPrintedDigits + kExponentRoom> digits{};
      std::snprintf(digits.data(), digits.size(), "%.*Le", kPrintedDigits,
                    std::ldexp(static_cast<long double>(steps), kSubnormalHalfStep));
      const std::string exact = digits.data();
      const size_t mark = exact.find('e');
      texts.push_back(exact);
      texts.push_back(exact.substr(0, mark) + "1" + exact.substr(mark));
    }
  }
  for (const std::string& text : texts) EXPECT_EQ(our_bits(text), host_bits(text)) << text.substr(0, 40);
}

// The bytes that the arenas of a test ask for.
uint64_t requested_bytes = 0;

void* counting_alloc(uint32_t bytes) {
  requested_bytes += bytes;
  return contextPoolMalloc(bytes);
}

// Long literals take memory in proportion to their length: the arithmetic works in place where it can.
TEST(LiteralCost, GrowsWithTheLiteral) {
  constexpr uint64_t kBudget = 4 << 20;
  const std::string many_digits = std::string(10000, '7') + "e-3000";
  // Past the digits that decide the rounding, the rest count only for where the point is and whether they are all 0.
  const std::string a_million_digits = std::string(1'000'000, '3') + ".5";
  const std::string just_above_halfway = "9007199254740993." + std::string(2000, '0') + "1";
  const std::string exactly_halfway = "9007199254740993." + std::string(2000, '0');
  const std::string far_below_the_point = "0." + std::string(1'000'000, '0') + "1";
  for (const std::string& text : {std::string("1e-3249"), std::string("9.87654321e-3100"), many_digits,
                                  a_million_digits, just_above_halfway, exactly_halfway, far_below_the_point}) {
    essl_mempool_tracker tracker;
    _essl_mempool_tracker_init(tracker, counting_alloc, contextPoolFree);
    requested_bytes = 0;
    std::optional<double> value;
    {
      essl_mempool arena;
      ASSERT_TRUE(_essl_mempool_init(arena, 0, tracker));
      value = _essl_decimal_to_double(arena, text);
    }
    EXPECT_EQ(value, std::strtod(text.c_str(), nullptr)) << text.substr(0, 20);
    EXPECT_LT(requested_bytes, kBudget) << text.substr(0, 20);
  }
  essl_mempool_tracker tracker;
  _essl_mempool_tracker_init(tracker, counting_alloc, contextPoolFree);
  requested_bytes = 0;
  essl_mempool arena;
  ASSERT_TRUE(_essl_mempool_init(arena, 0, tracker));
  ScannedNumber number(arena);
  ASSERT_TRUE(_essl_scan_number(std::string(10000, '9'), NumberMode::Integer, number));
  EXPECT_LT(requested_bytes, kBudget);
  for (const std::string& text :
       {std::string(1'000'000, '9'), "0x" + std::string(1'000'000, 'f'), "0" + std::string(1'000'000, '7')}) {
    ScannedNumber huge(arena);
    ASSERT_TRUE(_essl_scan_number(text, NumberMode::Integer, huge)) << text.substr(0, 20);
    EXPECT_GT(huge.mantissa.limbs.size(), 2u);
  }
  EXPECT_LT(requested_bytes, kBudget);
}

// An array size must be a positive constant, so the shader is accepted only if the condition folds to true.
std::string error_of(const std::string& version, const std::string& condition) {
  return CheckedShader(ShaderKind::Vertex, "#version " + version + "\nint a[int(" + condition + ")]; void main() {}")
      .first_error();
}

TEST(LiteralValues, InShaders) {
  // Halfway between two floats only once rounded to double; rounding straight to float would go up.
  EXPECT_EQ(error_of("320 es", "1.00000005960464477539063 == 1.0"), "");
  EXPECT_EQ(error_of("320 es", "0.1 == 0.100000001490116119384765625"), "");
  EXPECT_EQ(error_of("320 es", "1e-50 == 0.0 && 1e39 > 3.4028235e38"), "");
  EXPECT_EQ(error_of("100", "4294967296 == -1 && 0x100000000 == -1"), "");
  EXPECT_EQ(error_of("300 es", "0x100000000 == 0"), "0:2: L0005: Integer literal '0x100000000' is too long");
  EXPECT_EQ(error_of("300 es", "08 == 8"), "0:2: L0001: Error while parsing integer literal '08'");
}

}  // namespace
}  // namespace quor::essl
