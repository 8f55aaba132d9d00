// Every conversion between two element types, with and without saturation and in each rounding, against the host's:
// every value of the 8- and 16-bit sources and of half, edges and a sample of the wider ones.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

using Real = long double;

enum class Kind { Signed, Unsigned, Float };

// `bytes` and `kind` decide how the host reads and converts a value; `name` is spelled into the
// kernel source and into the test's name.
struct Element {
  const char* name;
  unsigned bytes;
  Kind kind;
};

// Used both as the sources, one test each, and as the destinations inside each test, so a type
// added here is tested in both directions.
constexpr Element kElements[] = {
    {"char", 1, Kind::Signed}, {"uchar", 1, Kind::Unsigned}, {"short", 2, Kind::Signed}, {"ushort", 2, Kind::Unsigned},
    {"int", 4, Kind::Signed},  {"uint", 4, Kind::Unsigned},  {"long", 8, Kind::Signed},  {"ulong", 8, Kind::Unsigned},
    {"half", 2, Kind::Float},  {"float", 4, Kind::Float},
};

enum class Rounding { Default, NearestEven, TowardZero, Up, Down };
// Runs parallel to kRoundings: the test takes a column's suffix and its rounding by the same
// index, so both arrays must keep one order.
constexpr const char* kSuffixes[] = {"", "_rte", "_rtz", "_rtp", "_rtn"};
constexpr Rounding kRoundings[] = {Rounding::Default, Rounding::NearestEven, Rounding::TowardZero, Rounding::Up,
                                   Rounding::Down};

// A value of an element as the host holds it: integers as 128-bit numbers, floating point as long double.
struct Value {
  // Tells which of the two fields below holds the value; `read` leaves the other at zero.
  bool is_float;
  __int128 integer;
  Real real;
};

Value read(const Element& type, const uint8_t* bytes) {
  uint64_t raw = 0;
  // Fills only the low bytes of `raw`, which relies on a little-endian host; the rest stay zero.
  std::memcpy(&raw, bytes, type.bytes);
  if (type.kind == Kind::Float) {
    Real real =
        type.bytes == 2 ? Real(std::bit_cast<_Float16>(uint16_t(raw))) : Real(std::bit_cast<float>(uint32_t(raw)));
    return {true, 0, real};
  }
  unsigned bits = 8 * type.bytes;
  __int128 integer = raw;
  // `raw` was widened without its sign, so a set top bit takes off 2^bits: char 0x80 is 128 - 256
  // = -128.
  if (type.kind == Kind::Signed && bits < 128 && (raw >> (bits - 1)) & 1) integer -= __int128(1) << bits;
  return {false, integer, 0};
}

// The integer that `real` rounds to.
Real round_to_integer(Real real, Rounding rounding) {
  switch (rounding) {
    // Follows the host's current rounding mode, by default to nearest with ties to even, so 2.5
    // gives 2 and 1.5 gives 2.
    case Rounding::NearestEven: return std::nearbyint(real);
    case Rounding::Up: return std::ceil(real);
    case Rounding::Down: return std::floor(real);
    // Default lands here with TowardZero, since a conversion to an integer truncates unless told
    // otherwise. For float destinations Default means nearest even instead.
    default: return std::trunc(real);
  }
}

// `real`, exact as long double, rounded to a float format of `fraction` bits and the given exponents.
Real round_to_format(Real real, Rounding rounding, int fraction, int min_exponent, int max_exponent) {
  // Zero has no exponent for ilogb to find, and returning it as it stands keeps the sign of -0.
  if (std::isnan(real) || std::isinf(real) || real == 0) return real;
  // The lower bound gives subnormals their fixed spacing. For half, 3e-8 is measured in units of
  // 2^-24, about 0.503 of one, and rounds to one unit to nearest but to zero downwards.
  int exponent = std::max(std::ilogb(real), min_exponent);
  Real unit = std::ldexp(Real{1}, exponent - fraction);
  Real scaled = real / unit;
  Real rounded = rounding == Rounding::Default || rounding == Rounding::NearestEven ? std::nearbyint(scaled)
                 : rounding == Rounding::TowardZero                                 ? std::trunc(scaled)
                 : rounding == Rounding::Up                                         ? std::ceil(scaled)
                                                                                    : std::floor(scaled);
  Real result = rounded * unit;
  // The largest finite value: for half, (2 - 2^-10) * 2^15 = 65504.
  Real largest = std::ldexp(Real{2} - std::ldexp(Real{1}, -fraction), max_exponent);
  // Overflow is judged after rounding. For half near 65519 the unit is 32: 65519 is 2047.47 units
  // and rounds to 65504, while 65520 is a tie at 2047.5, goes to 2048 units and so to infinity.
  if (std::fabs(result) > largest) {
    // A directed rounding reaches infinity only in its own direction; otherwise the result stops
    // at the largest finite value of that sign.
    bool to_infinity = rounding == Rounding::Default || rounding == Rounding::NearestEven ||
                       (rounding == Rounding::Up && result > 0) || (rounding == Rounding::Down && result < 0);
    return to_infinity ? std::copysign(Real(INFINITY), result) : std::copysign(largest, result);
  }
  return result;
}

// The bytes that the conversion must give, or nothing where the standard leaves the result open.
std::optional<uint64_t> convert(const Value& value, const Element& to, bool saturate, Rounding rounding) {
  unsigned bits = 8 * to.bytes;
  if (to.kind == Kind::Float) {
    // Exact for every long and ulong only if long double has at least 64 significant bits; with
    // fewer, the value would be rounded twice.
    Real real = value.is_float ? value.real : Real(value.integer);
    int fraction = to.bytes == 2 ? 10 : 23;
    int min_exponent = to.bytes == 2 ? -14 : -126;
    int max_exponent = to.bytes == 2 ? 15 : 127;
    Real rounded = round_to_format(real, rounding, fraction, min_exponent, max_exponent);
    // `rounded` is already a value of the format, so the cast does not round again.
    if (to.bytes == 2) return std::bit_cast<uint16_t>(static_cast<_Float16>(rounded));
    return std::bit_cast<uint32_t>(static_cast<float>(rounded));
  }
  // 128 bits hold the bounds of all the integer types, ulong's 2^64 - 1 included, without
  // overflow.
  __int128 low = to.kind == Kind::Signed ? -(__int128(1) << (bits - 1)) : 0;
  __int128 high = to.kind == Kind::Signed ? (__int128(1) << (bits - 1)) - 1 : (__int128(1) << bits) - 1;
  __int128 integer = value.integer;
  if (value.is_float) {
    if (std::isnan(value.real)) {
      if (!saturate) return std::nullopt;
      return 0;
    }
    // Rounding comes before the range check because it can decide it: 127.5 to char truncates to
    // 127 and fits, but rounds up to 128 and does not. Infinities stay infinite and fail the
    // check.
    Real whole = round_to_integer(value.real, rounding);
    if (whole < Real(low) || whole > Real(high)) {
      if (!saturate) return std::nullopt;
      integer = whole < 0 ? low : high;
    } else {
      integer = static_cast<__int128>(whole);
    }
  } else if (saturate) {
    // Without saturation an integer keeps its value here and the mask below wraps it: 300 to uchar
    // gives 44, with saturation 255. Rounding plays no part between integers.
    integer = std::clamp(integer, low, high);
  }
  // A shift by 64 would be undefined, hence the separate case.
  uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  return static_cast<uint64_t>(integer) & mask;
}

// Every value of a narrow source; edges and random bits of a wide one.
std::vector<uint64_t> sources_of(const Element& type) {
  std::vector<uint64_t> values;
  if (type.bytes <= 2) {
    for (uint64_t bits = 0; bits < (uint64_t{1} << (8 * type.bytes)); ++bits) values.push_back(bits);
    return values;
  }
  if (type.kind == Kind::Float) {
    // The edges sit around rounding ties, half's overflow and subnormals, and the limits of the
    // integer types; 2147483520 is the last float below 2^31.
    for (float edge : {0.0f,          -0.0f,         0.5f,           1.5f,          2.5f,           -0.5f,
                       -2.5f,         65504.0f,      65520.0f,       65519.0f,      1e-8f,          6e-8f,
                       3e-8f,         FLT_MAX,       -FLT_MAX,       0x1p-149f,     127.5f,         128.0f,
                       -128.5f,       255.5f,        2147483520.0f,  2147483648.0f, -2147483648.0f, 4294967296.0f,
                       9.2233720e18f, 1.8446744e19f, -9.2233720e18f, INFINITY,      -INFINITY,      NAN})
      values.push_back(std::bit_cast<uint32_t>(edge));
  } else {
    for (int shift = 0; shift < 8 * int(type.bytes); ++shift) {
      uint64_t power = uint64_t{1} << shift;
      // The complements give the negative counterparts, -power - 1 and -power. Bits above the
      // type's width are dropped when the test copies the value into its input.
      for (uint64_t v : {power, power - 1, power + 1, ~power, ~(power - 1)}) values.push_back(v);
    }
  }
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 random(17);
  // The count must be a multiple of 64, the test's work-group size; the narrow sources, with 256
  // or 65536 values, are so already.
  while (values.size() % 64 || values.size() < 4096) {
    // The random shift spreads the values over all magnitudes; unshifted, nearly all would be
    // huge.
    uint64_t bits = random() >> (random() % 64);
    if (type.kind == Kind::Float) {
      // Raw bit patterns seldom fall where half and the narrow integers have their limits, so
      // about half of the float samples are drawn from there.
      float modest = std::uniform_real_distribution<float>(-70000, 70000)(random);
      bits = random() % 2 ? std::bit_cast<uint32_t>(modest) : uint32_t(bits);
    }
    values.push_back(bits);
  }
  return values;
}

// The names of one source's conversions into one destination, each its own column of the output.
std::vector<std::string> conversions_into(const Element& to) {
  std::vector<std::string> names;
  for (bool saturate : {false, true}) {
    // Saturation exists only for integer destinations, which get ten columns against five for
    // floating point.
    if (saturate && to.kind == Kind::Float) continue;
    for (const char* suffix : kSuffixes)
      names.push_back(std::string("convert_") + to.name + (saturate ? "_sat" : "") + suffix);
  }
  return names;
}

class ConversionTest : public LaunchFixture, public testing::WithParamInterface<Element> {};

TEST_P(ConversionTest, EveryConversionEqualsTheHosts) {
  const Element& from = GetParam();
  std::string source = "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n";
  for (const Element& to : kElements) {
    // One kernel for each destination; column c of work-item i lies at c * n + i, the layout that
    // the host indexes below.
    source += std::string("kernel void into_") + to.name + "(global " + to.name + "* out, global const " + from.name +
              "* in) {\n  size_t i = get_global_id(0);\n  size_t n = get_global_size(0);\n";
    std::vector<std::string> names = conversions_into(to);
    for (size_t column = 0; column < names.size(); ++column)
      source += "  out[" + std::to_string(column) + " * n + i] = " + names[column] + "(in[i]);\n";
    source += "}\n";
  }
  build(source.c_str());
  std::vector<uint64_t> values = sources_of(from);
  size_t count = values.size();
  std::span<uint8_t> in = machine.allocate<uint8_t>(count * from.bytes);
  for (size_t i = 0; i < count; ++i) std::memcpy(&in[i * from.bytes], &values[i], from.bytes);
  NdRange range{1, {count, 1, 1}, {64, 1, 1}, {0, 0, 0}};
  for (const Element& to : kElements) {
    std::vector<std::string> names = conversions_into(to);
    std::span<uint8_t> out = machine.allocate<uint8_t>(names.size() * count * to.bytes);
    std::string kernel = std::string("into_") + to.name;
    ASSERT_EQ(launch(kernel.c_str(), {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))}, range), "");
    size_t faults = 0;
    for (size_t column = 0; column < names.size(); ++column) {
      // Undoes the order of conversions_into, unsaturated names first: column 7 is saturated and
      // has suffix 7 % 5 = 2, "_rtz".
      bool saturate = column >= std::size(kSuffixes);
      Rounding rounding = kRoundings[column % std::size(kSuffixes)];
      // Five faults end the comparison for this destination, its remaining columns included; the
      // next destination starts afresh.
      for (size_t i = 0; i < count && faults < 5; ++i) {
        std::optional<uint64_t> expected = convert(read(from, &in[i * from.bytes]), to, saturate, rounding);
        if (!expected) continue;
        uint64_t actual = 0;
        std::memcpy(&actual, &out[(column * count + i) * to.bytes], to.bytes);
        if (actual == *expected) continue;
        // NaNs may differ in sign and payload, so two of them count as equal. All else is compared
        // by bits, which tells -0 from 0.
        bool both_nan = to.kind == Kind::Float && std::isnan(read(to, &out[(column * count + i) * to.bytes]).real) &&
                        std::isnan(read(to, reinterpret_cast<const uint8_t*>(&*expected)).real);
        if (both_nan) continue;
        ++faults;
        ADD_FAILURE() << names[column] << "(" << from.name << " bits 0x" << std::hex << values[i] << ") gives 0x"
                      << actual << ", not 0x" << *expected;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ConversionTest, testing::ValuesIn(kElements),
                         [](const testing::TestParamInfo<Element>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor
