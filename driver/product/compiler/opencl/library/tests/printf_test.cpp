// printf on the simulator, against the host's snprintf on the same values: the text that kernels leave in the printf
// buffer's ring equals what C prints, a float as the double that it equals, a vector as its lanes joined by commas.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <random>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// The header of the printf buffer, before its ring.
struct PrintfHeader {
  // Size of the ring in bytes, without this header. It has to be a power of two, since positions
  // are reduced with a mask.
  uint32_t capacity;
  // Counts the bytes ever written and is not reduced to the ring, so it runs on past the capacity.
  // The place of the next byte is written & (capacity - 1).
  uint32_t written;
};

// Large enough that what a test prints does not overwrite its own beginning, which printed()
// needs.
constexpr uint32_t kRingBytes = 1 << 20;
// What printf returns in a kernel when the format is refused or the message does not fit the ring.
constexpr int32_t kPrintfFailed = -1;
// With a single work-item the messages come out in program order, so the text can be compared
// without sorting.
constexpr NdRange kOneItem{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};

// The attribute has the compiler check literal formats against their arguments, as it does for
// printf itself.
[[gnu::format(printf, 1, 2)]] std::string c_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char text[4096];
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // Built by length and not up to a terminator, so the zero byte that %c prints for the value 0
  // stays in the text. A negative length, which reports an error, gives an empty string.
  return std::string(text, std::max(length, 0));
}

// Runs a format that the host knows only at run time.
std::string c_format(const std::string& format, auto... values) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // The values go through C's variable arguments unchecked, so a caller must pass the type that
  // the format names, such as long for %ld.
  return c_printf(format.c_str(), values...);
#pragma GCC diagnostic pop
}

// A kernel `name` (values, count) that prints each value with each format, value after value.
std::string printing_kernel(const char* name, const char* type, std::span<const char* const> formats) {
  std::string source = std::string("kernel void ") + name + "(global const " + type +
                       "* values, int count) {\n  for (int i = 0; i < count; ++i) {\n";
  // The escaped backslash leaves \n as two characters in the kernel's source, for the kernel's
  // compiler to turn into a newline. The format %f gives the statement printf("%f\n", values[i]);
  for (const char* format : formats) source += std::string("    printf(\"") + format + "\\n\", values[i]);\n";
  return source + "  }\n}\n";
}

// A test builds its kernels, makes the buffer, launches, and compares printed() with what the host
// formats.
class PrintfTest : public LaunchFixture {
 protected:
  // A printf buffer whose ring holds `capacity` bytes, its write position at `written`.
  void make_buffer(uint32_t capacity = kRingBytes, uint32_t written = 0) {
    buffer = machine.allocate<uint8_t>(sizeof(PrintfHeader) + capacity);
    const PrintfHeader header{capacity, written};
    std::memcpy(buffer.data(), &header, sizeof header);
    // Remembered because the position need not begin at 0, and printed() must skip what lies
    // before it.
    start = written;
    // Kernels take no argument for the buffer: they find it through this symbol, so the buffer has
    // to be made before the launch.
    symbols["__vesl_printf_buffer"] = bytes_of(machine.address_of(buffer));
  }

  // Copied out anew at each call, as launches move the write position.
  PrintfHeader header() const {
    PrintfHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    return header;
  }

  // What the kernels printed since the buffer was made.
  std::string printed() const {
    const PrintfHeader now = header();
    std::string text;
    // Compares with != and not <, so the walk still ends if the 32-bit position wraps to 0. With a
    // ring of 256 bytes, position 766 is read at 766 & 255 = 254. The result is whole only if no
    // more than the capacity was printed since the start.
    for (uint32_t at = start; at != now.written; ++at)
      text += static_cast<char>(buffer[sizeof(PrintfHeader) + (at & (now.capacity - 1))]);
    return text;
  }

  // Runs `name` in one work-item over `values`.
  template <typename T>
  void print_values(const char* name, const std::vector<T>& values) {
    // The values go to the simulator's memory, and their number follows as the int that the kernel
    // takes as `count`.
    std::span<T> in = machine.allocate<T>(values.size());
    std::copy(values.begin(), values.end(), in.begin());
    ASSERT_EQ(launch(name, {bytes_of(machine.address_of(in)), bytes_of(static_cast<int32_t>(values.size()))}, kOneItem),
              "");
  }

  std::span<uint8_t> buffer;
  // Write position at the time the buffer was made.
  uint32_t start = 0;
};

// The formats that end in a bar make the padding of left-aligned fields visible. The same list
// makes the kernel and the expected text, so an added format is tested on both sides.
constexpr const char* kFloatFormats[] = {
    "%f",      "%.0f",     "%.3f",    "%.60f", "%e",    "%.0e", "%#.0e", "%.12e", "%E",     "%g",
    "%#g",     "%.0g",     "%.20g",   "%G",    "%a",    "%.0a", "%.3a",  "%#a",   "%A",     "%.15a",
    "%+12.4f", "%-12.3e|", "%012.3f", "% g",   "%010a", "%F",   "%#.3G", "%+.1e", "%08.1f", "%-+9.2g|",
};

// The chosen values cover signed zeros, ties such as 0.5 and 2.5 under %.0f, numbers that carry
// into another digit such as 99999.95, subnormals, the ends of the range, infinities and NaNs.
std::vector<float> float_values() {
  std::vector<float> values = {0.0f,      -0.0f, 1.0f,         0.1f,        0.5f,         1.5f,
                               2.5f,      -9.5f, 0.125f,       1e-5f,       0.000123456f, 123456789.0f,
                               99999.95f, 1e38f, FLT_MAX,      -FLT_MAX,    FLT_MIN,      FLT_TRUE_MIN,
                               1.0e-40f,  0.05f, 9.999999e-5f, 16777216.0f, 4.35f,        INFINITY,
                               -INFINITY, NAN,   -NAN,         0.015625f,   1000000.0f,   1.1754942e-38f};
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937 random(48);
  // Random bits and not random numbers: this spreads the values over all exponents and can also
  // give subnormals and NaNs.
  for (int i = 0; i < 64; ++i) values.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
  return values;
}

TEST_F(PrintfTest, FloatsPrintAsCPrintsTheDoublesThatTheyEqual) {
  build(printing_kernel("floats", "float", kFloatFormats).c_str());
  make_buffer();
  const std::vector<float> values = float_values();
  print_values("floats", values);
  std::string expected;
  // The loops nest as in printing_kernel, value outside and format inside, or the lines would not
  // match. A float widens to a double exactly, so 0.1f under %.12e prints 1.000000014901e-01 and
  // not a clean 0.1.
  for (float value : values)
    for (const char* format : kFloatFormats) expected += c_format(std::string(format) + "\n", double{value});
  EXPECT_EQ(printed(), expected);
}

// The short length modifiers narrow the int first: 255 under %hhd prints -1, and 70000 under %hd
// prints 4464. For the value 0, %.0d prints no digits while %#.0o still prints one zero.
constexpr const char* kIntFormats[] = {
    "%d", "%i", "%5d",  "%-5d|", "%+d",  "% d", "%05d",  "%.3d",  "%.0d", "%x",       "%#x",   "%X",     "%#o",
    "%o", "%u", "%hhd", "%hd",   "%hhu", "%hx", "%#.0o", "%+.0d", "%c",   "%-+8.3d|", "%#08x", "%08.3d",
};
// A kernel's long has 64 bits, so the comparison needs a host whose long has 64 bits too.
constexpr const char* kLongFormats[] = {"%ld", "%lu", "%lx", "%#lX", "%lo", "%+ld", "%25ld", "%-.20lu|"};

TEST_F(PrintfTest, IntegersPrintAsCPrintsThem) {
  build((printing_kernel("ints", "int", kIntFormats) + printing_kernel("longs", "long", kLongFormats)).c_str());
  make_buffer();
  const std::vector<int32_t> ints = {0, 1, -1, 7, 65, 255, -300, INT_MIN, INT_MAX, 70000, 123456, 0x1FF};
  const std::vector<int64_t> longs = {0, -1, LLONG_MIN, LLONG_MAX, 0x123456789ABCDEF, -4294967296};
  // Both launches append to one ring, and the start stays where it was, so printed() returns the
  // ints followed by the longs.
  print_values("ints", ints);
  print_values("longs", longs);
  std::string expected;
  for (int32_t value : ints)
    for (const char* format : kIntFormats) expected += c_format(std::string(format) + "\n", value);
  for (int64_t value : longs)
    for (const char* format : kLongFormats) expected += c_format(std::string(format) + "\n", long{value});
  EXPECT_EQ(printed(), expected);
}

TEST_F(PrintfTest, StringsCharactersAndPointersPrintAsCPrintsThem) {
  // The first %5% is written as %% in the host's format, since C leaves a width on it undefined; a
  // lone percent sign is expected. The empty format at the end must add nothing.
  build(R"(
kernel void texts(global int* out) {
  out[0] = printf("%s|%5s|%.2s|%-5s|%c%c|%5c|%-3c|%%|%5%|\n", "abc", "ab", "abcdef", "x", 'o', 'k', 'b', 'c');
  out[1] = printf("%p|%20p|%-20p|%+p|%.12p|%p\n", out, out, out, out, out, (global int*)0);
  printf("no conversions\n");
  printf("");
}
)");
  make_buffer();
  std::span<int32_t> out = machine.allocate<int32_t>(2);
  ASSERT_EQ(launch("texts", {bytes_of(machine.address_of(out))}, kOneItem), "");
  // The kernel prints the address as it sees it, which is the simulator's address and not that of
  // the host's span.
  void* pointer = reinterpret_cast<void*>(machine.address_of(out));
  const std::string expected =
      c_printf("%s|%5s|%.2s|%-5s|%c%c|%5c|%-3c|%%|%%|\n", "abc", "ab", "abcdef", "x", 'o', 'k', 'b', 'c') +
      c_format("%p|%20p|%-20p|%+p|%.12p|%p\n", pointer, pointer, pointer, pointer, pointer, nullptr) +
      "no conversions\n";
  EXPECT_EQ(printed(), expected);
  // In a kernel printf returns 0 on success, not the number of characters as in C.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

// The lanes of `values` printed with `format`, joined by commas.
template <typename T>
std::string lanes(const char* format, std::initializer_list<T> values) {
  // Gives the expected text of one vector conversion by formatting each lane as a scalar:
  // lanes<int>("%d", {1, 2, 3, 4}) is 1,2,3,4.
  std::string text;
  for (T value : values) {
    if (!text.empty()) text += ',';
    if constexpr (std::is_floating_point_v<T>) {
      // C has no conversions for float or half arguments, and widening either to double is exact,
      // so one path serves both.
      text += c_format(format, static_cast<double>(value));
    } else {
      // Passed as it is, so T must suit the length modifier: int for %hhd, %hd and %d, and long
      // for %ld.
      text += c_format(format, value);
    }
  }
  return text;
}

TEST_F(PrintfTest, VectorsPrintTheirLanesJoinedByCommas) {
  // The modifier names the width of a lane: hh for char, h for short and half, hl for int and
  // float, l for long. The sixth call leaves it out for 32-bit lanes and must print the same.
  // Three-lane vectors are included because they take the storage of four, and the fourth lane
  // must not be printed.
  build(R"(
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
kernel void vectors(global const half* halves, global int* out) {
  out[0] = printf("%v4hlf\n", (float4)(1.5f, -0.25f, 1e10f, 3.0f));
  out[1] = printf("%.2v3hle|%v2hla\n", (float3)(0.1f, 2.0f, -7.5f), (float2)(1.0f, 0.75f));
  out[2] = printf("%v8hf\n", vload8(0, halves));
  out[3] = printf("%v2hhd|%v16hhu\n", (char2)(-128, 127),
                  (uchar16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 254, 255));
  out[4] = printf("%#v8hx|%+v3hli|%v4ld|%05v2lu\n", (short8)(0, 1, -1, 255, 4096, -32768, 32767, 16),
                  (int3)(-5, 0, 5), (long4)(-1, 0, 1, 0x7fffffffffffffffL), (ulong2)(3, 18446744073709551615UL));
  out[5] = printf("%v4d|%v2f\n", (int4)(1, 2, 3, 4), (float2)(0.5f, 0.25f));
  out[6] = printf("%v3hhd|%v3hd|%v3ld|%v3hf\n", (char3)(-1, 2, 3), (short3)(-4, 5, 6), (long3)(-7, 8, 9),
                  vload3(0, halves));
}
)");
  make_buffer();
  // 65504 is the largest finite half. Values such as 0.333 are rounded to half here, before either
  // side formats them, so both start from the same number.
  const std::initializer_list<_Float16> halves = {_Float16(1.0f),    _Float16(-2.5f), _Float16(65504.0f),
                                                  _Float16(6.1e-5f), _Float16(0.0f),  _Float16(-0.0f),
                                                  _Float16(0.333f),  _Float16(100.0f)};
  std::span<_Float16> in = machine.allocate<_Float16>(halves.size());
  std::copy(halves.begin(), halves.end(), in.begin());
  std::span<int32_t> out = machine.allocate<int32_t>(7);
  ASSERT_EQ(launch("vectors", {bytes_of(machine.address_of(in)), bytes_of(machine.address_of(out))}, kOneItem), "");
  // Scalar formats stand in for the vector ones. A lane of -1 under %#hx is cut to 16 bits and
  // prints 0xffff, while a lane of 0 prints 0 without a prefix.
  const std::string expected =
      lanes("%f", {1.5f, -0.25f, 1e10f, 3.0f}) + "\n" + lanes("%.2e", {0.1f, 2.0f, -7.5f}) + "|" +
      lanes("%a", {1.0f, 0.75f}) + "\n" + lanes("%f", halves) + "\n" + lanes<int>("%hhd", {-128, 127}) + "|" +
      lanes<int>("%hhu", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 254, 255}) + "\n" +
      lanes<int>("%#hx", {0, 1, -1, 255, 4096, -32768, 32767, 16}) + "|" + lanes<int>("%+i", {-5, 0, 5}) + "|" +
      lanes<long>("%ld", {-1, 0, 1, LLONG_MAX}) + "|" + lanes<unsigned long>("%05lu", {3, ULONG_MAX}) + "\n" +
      lanes<int>("%d", {1, 2, 3, 4}) + "|" + lanes("%f", {0.5f, 0.25f}) + "\n" + lanes<int>("%hhd", {-1, 2, 3}) + "|" +
      lanes<int>("%hd", {-4, 5, 6}) + "|" + lanes<long>("%ld", {-7, 8, 9}) + "|" +
      lanes("%f", {_Float16(1.0f), _Float16(-2.5f), _Float16(65504.0f)}) + "\n";
  EXPECT_EQ(printed(), expected);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST_F(PrintfTest, WidthsAndPrecisionsComeFromArgumentsWhereTheFormatSaysSo) {
  // The sizes are read from memory, so the kernel knows widths and precisions only as it runs.
  // Each star takes an int before the value it applies to.
  build(R"(
kernel void starred(global const int* sizes) {
  printf("[%*d][%-*d][%.*f][%*.*e][%.*s]\n", sizes[0], 42, sizes[0], 42, sizes[1], 3.14159f, sizes[2], sizes[1],
         -2.5f, sizes[1], "abcdef");
  printf("[%*d][%.*f]\n", sizes[3], 7, sizes[3], 1.25f);
}
)");
  make_buffer();
  // A width of 6 prints 42 as four spaces and the number, and the precision 2 cuts "abcdef" to
  // "ab". The -4 tests C's rules for negative sizes: as a width it means left-aligned in 4
  // columns, and as a precision it counts as left out, so 1.25 prints 1.250000.
  const std::vector<int32_t> values = {6, 2, 12, -4};
  std::span<int32_t> sizes = machine.allocate<int32_t>(values.size());
  std::copy(values.begin(), values.end(), sizes.begin());
  ASSERT_EQ(launch("starred", {bytes_of(machine.address_of(sizes))}, kOneItem), "");
  EXPECT_EQ(printed(),
            c_printf("[%*d][%-*d][%.*f][%*.*e][%.*s]\n", 6, 42, 6, 42, 2, 3.14159f, 12, 2, -2.5, 2, "abcdef") +
                c_printf("[%*d][%.*f]\n", -4, 7, -4, 1.25));
}

TEST_F(PrintfTest, AFormatThatCannotBeTakenPrintsNothingAndFails) {
  // In turn: a vector length that does not exist, hl without a vector, l on float lanes, a vector
  // of strings, an unknown conversion, and a format that stops after its percent sign. The last
  // call is well formed and shows that the failures do not disturb later messages.
  build(R"(
kernel void broken(global int* out) {
  out[0] = printf("%v5d\n", 1);
  out[1] = printf("%hlf\n", 1.0f);
  out[2] = printf("%v4lf\n", (float4)(1.0f));
  out[3] = printf("%v2s\n", (int2)(1));
  out[4] = printf("%y\n", 1);
  out[5] = printf("ends in %");
  out[6] = printf("fine\n");
}
)");
  make_buffer();
  std::span<int32_t> out = machine.allocate<int32_t>(7);
  ASSERT_EQ(launch("broken", {bytes_of(machine.address_of(out))}, kOneItem), "");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], kPrintfFailed) << i;
  EXPECT_EQ(out[6], 0);
  // Literal text ahead of a bad conversion must not appear either, so "ends in " is absent too.
  EXPECT_EQ(printed(), "fine\n");
}

TEST_F(PrintfTest, EveryWorkItemPrintsItsWholeMessageOnce) {
  build(R"(
kernel void items(void) {
  size_t i = get_global_id(0);
  printf("item %u of group %u: %v2hlf and %s\n", (uint)i, (uint)get_group_id(0), (float2)(i * 0.5f, -(float)i),
         "some more text");
}
)");
  make_buffer();
  constexpr uint64_t kItems = 512;
  // Eight groups of 64 work-items print to one ring, so their reservations of space must not
  // overlap.
  ASSERT_EQ(launch("items", {}, {1, {kItems, 1, 1}, {64, 1, 1}, {0, 0, 0}}), "");
  std::vector<std::string> expected, lines;
  for (uint64_t i = 0; i < kItems; ++i)
    expected.push_back(
        c_printf("item %u of group %u: %f,%f and some more text", unsigned(i), unsigned(i / 64), i * 0.5, -double(i)));
  const std::string text = printed();
  // Cuts the text at newlines and drops these. Two messages mixed together would give lines that
  // match no expected one.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  // Work-items may finish in any order, so both lists are sorted. The order is that of text, with
  // item 10 ahead of item 2, which does no harm as both sides use it.
  std::sort(expected.begin(), expected.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(PrintfTest, AMessageLongerThanTheRingIsDroppedAndTheRestWrapsAround) {
  // On a ring of 256 bytes the first message is one byte too long, the second with its newline
  // fills the ring exactly, and the third overwrites the start of the second.
  build(R"(
kernel void long_messages(global int* out) {
  out[0] = printf("%257d", 1);
  out[1] = printf("%255d\n", 2);
  out[2] = printf("%s", "wraps");
}
)");
  constexpr uint32_t kSmallRing = 256;
  // Position 766 lies at byte 254 of the ring, so the second message has to wrap after two bytes.
  constexpr uint32_t kNearTheEnd = 3 * kSmallRing - 2;
  make_buffer(kSmallRing, kNearTheEnd);
  std::span<int32_t> out = machine.allocate<int32_t>(3);
  ASSERT_EQ(launch("long_messages", {bytes_of(machine.address_of(out))}, kOneItem), "");
  EXPECT_EQ(out[0], kPrintfFailed);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(header().capacity, kSmallRing);
  // The dropped message moves nothing: 766 + 256 + 5 = 1027.
  EXPECT_EQ(header().written, kNearTheEnd + kSmallRing + 5);
  // The ring holds the last 256 bytes: the message that filled it was overwritten by its first five.
  const std::string last = c_printf("%255d\n", 2).substr(5) + "wraps";
  // Read straight from the ring, because printed() would walk 261 bytes and the ring keeps only
  // the last 256.
  std::string ring(reinterpret_cast<const char*>(buffer.data()) + sizeof(PrintfHeader), kSmallRing);
  // The oldest byte sits where the next write would go, at 771 & 255 = 3. Rotating it to the front
  // puts the bytes in the order in which they were written.
  std::rotate(ring.begin(), ring.begin() + ((kNearTheEnd + 5) & (kSmallRing - 1)), ring.end());
  EXPECT_EQ(ring, last);
}

TEST_F(PrintfTest, TheBufferIsTheKernelsOwn) {
  // The address is returned as a number, to compare with the one that make_buffer gave through the
  // symbol.
  build("kernel void own(global ulong* out) { out[0] = (ulong)__get_printf_buffer(); }");
  make_buffer();
  std::span<uint64_t> out = machine.allocate<uint64_t>(1);
  ASSERT_EQ(launch("own", {bytes_of(machine.address_of(out))}, kOneItem), "");
  EXPECT_EQ(out[0], machine.address_of(buffer));
}

}  // namespace
}  // namespace quor
