// A second ETC2 and EAC decoder, written from the published format description without looking at the simulator's,
// decodes many blocks; every texel of every format must come out the same from both.
#include <gmock/gmock.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "simulator/graphics/compressed/block_decoder.h"

namespace quor::sim {
namespace {

using namespace gpu;
using enum FormatIndex;

constexpr int kBlockEdge = 4, kBlockTexels = 16, kHalfBlockBytes = 8;

// Channels are ints so that sums can leave 0..255 before they are clamped. Alpha defaults to
// opaque, so colours built from three fields need not set it.
struct Rgba8 {
  int r = 0, g = 0, b = 0, a = 255;
};

// Bits `high` down to `low` of the block read as one big-endian number, as the description numbers them.
int bits(uint64_t word, int high, int low) { return int(word >> low & ((uint64_t{1} << (high - low + 1)) - 1)); }

// Puts the first byte in bits 63 to 56 whatever the host's byte order, so that bits() can use the
// description's numbering.
uint64_t read_block(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < kHalfBlockBytes; ++i) word = word << 8 | bytes[i];
  return word;
}

int from4(int value) { return value * 17; }
// The widening repeats the top bits at the bottom, so that the largest field value becomes 255 and
// zero stays 0. For example, 19 becomes 152 + 4 = 156.
int from5(int value) { return value << 3 | value >> 2; }
int from6(int value) { return value << 2 | value >> 4; }
int from7(int value) { return value << 1 | value >> 6; }
int to_byte(int value) { return std::clamp(value, 0, 255); }
// Two's complement in three bits: 3 stays 3, 4 becomes -4 and 7 becomes -1.
int signed3(int value) { return value >= 4 ? value - 8 : value; }

// The two bits that pick a texel's modifier or paint colour: the most significant is 16 places above the least,
// and the texels are numbered down the columns.
int pixel_index(uint64_t word, int x, int y) {
  // Texel (2, 1) has place 9, so its index takes bit 25 as the high bit and bit 9 as the low one.
  int place = x * kBlockEdge + y;
  return bits(word, place + 16, place + 16) << 1 | bits(word, place, place);
}

// Index 0 is +a, 1 is +b, 2 is -a and 3 is -b.
constexpr int kIntensityTables[8][4] = {{2, 8, -2, -8},       {5, 17, -5, -17},    {9, 29, -9, -29},
                                        {13, 42, -13, -42},   {18, 60, -18, -60},  {24, 80, -24, -80},
                                        {33, 106, -33, -106}, {47, 183, -47, -183}};
constexpr int kPaintDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// The order must match kModeNames in put_color, which is indexed by these values.
enum class Mode { Individual, Differential, T, H, Planar };

struct ColorBlock {
  Mode mode;
  std::array<Rgba8, kBlockTexels> texels;
};

// Each channel is clamped on its own. The result is opaque, because the alpha of the input is not
// carried over.
Rgba8 shifted(Rgba8 color, int by) { return {to_byte(color.r + by), to_byte(color.g + by), to_byte(color.b + by)}; }

// Individual and differential blocks: two halves, each a base colour and a table.
void paint_halves(uint64_t word, Rgba8 first, Rgba8 second, bool punch_through, ColorBlock& out) {
  // In the punch-through format bit 33 says whether the block is opaque. In the other formats it
  // chooses between individual and differential, so it is consulted here only together with
  // punch_through.
  bool opaque = bits(word, 33, 33);
  bool flipped = bits(word, 32, 32);
  int tables[2] = {bits(word, 39, 37), bits(word, 36, 34)};
  for (int y = 0; y < kBlockEdge; ++y) {
    for (int x = 0; x < kBlockEdge; ++x) {
      // A flipped block is split into an upper and a lower half, any other into a left and a right
      // one.
      int half = (flipped ? y : x) >= 2;
      int index = pixel_index(word, x, y);
      Rgba8& texel = out.texels[y * kBlockEdge + x];
      Rgba8 base = half ? second : first;
      // In a block with holes, index 2 is transparent black and index 0 the bare base colour.
      // Indices 1 and 3 still use the table: with table 0 they add 8 and subtract 8.
      if (punch_through && !opaque && index == 2) {
        texel = {0, 0, 0, 0};
      } else if (punch_through && !opaque && index == 0) {
        texel = base;
      } else {
        texel = shifted(base, kIntensityTables[tables[half]][index]);
      }
    }
  }
}

// T and H blocks: four paint colours.
void paint_colors(uint64_t word, const std::array<Rgba8, 4>& paint, bool punch_through, ColorBlock& out) {
  bool opaque = bits(word, 33, 33);
  for (int y = 0; y < kBlockEdge; ++y) {
    for (int x = 0; x < kBlockEdge; ++x) {
      int index = pixel_index(word, x, y);
      // A hole replaces the paint colour at index 2, whichever colour the T or H layout put there.
      out.texels[y * kBlockEdge + x] = punch_through && !opaque && index == 2 ? Rgba8{0, 0, 0, 0} : paint[index];
    }
  }
}

void decode_t(uint64_t word, bool punch_through, ColorBlock& out) {
  // The red field is split around bit 58, because the bits between must make the red sum overflow.
  // A first byte of 0xf9 gives 11 and 01, so 13, which widens to 221.
  Rgba8 first{from4(bits(word, 60, 59) << 2 | bits(word, 57, 56)), from4(bits(word, 55, 52)),
              from4(bits(word, 51, 48))};
  Rgba8 second{from4(bits(word, 47, 44)), from4(bits(word, 43, 40)), from4(bits(word, 39, 36))};
  // The distance index skips bit 33, the differential or opaque flag. Bits 1, 0 and 0 give index
  // 4, a distance of 23.
  int distance = kPaintDistances[bits(word, 35, 34) << 1 | bits(word, 32, 32)];
  paint_colors(word, {first, shifted(second, distance), second, shifted(second, -distance)}, punch_through, out);
}

void decode_h(uint64_t word, bool punch_through, ColorBlock& out) {
  // Bits 55 to 53 and bit 50 are left out: they are set so that the green sum overflows while the
  // red one does not.
  int r1 = bits(word, 62, 59), g1 = bits(word, 58, 56) << 1 | bits(word, 52, 52);
  int b1 = bits(word, 51, 51) << 3 | bits(word, 49, 47);
  int r2 = bits(word, 46, 43), g2 = bits(word, 42, 39), b2 = bits(word, 38, 35);
  // The lowest bit of the distance index is not stored but follows from the order of the two
  // colours, compared as twelve-bit numbers. Equal colours count as 1.
  int order = (r1 << 8 | g1 << 4 | b1) >= (r2 << 8 | g2 << 4 | b2);
  int distance = kPaintDistances[bits(word, 34, 34) << 2 | bits(word, 32, 32) << 1 | order];
  Rgba8 first{from4(r1), from4(g1), from4(b1)}, second{from4(r2), from4(g2), from4(b2)};
  paint_colors(
      word,
      {shifted(first, distance), shifted(first, -distance), shifted(second, distance), shifted(second, -distance)},
      punch_through, out);
}

void decode_planar(uint64_t word, ColorBlock& out) {
  // The three colours belong to the origin, to the point four texels right of it and to the point
  // four below. Red and blue have six bits, green seven. The gaps in the fields hold the bits that
  // make the blue sum overflow.
  Rgba8 o{from6(bits(word, 62, 57)), from7(bits(word, 56, 56) << 6 | bits(word, 54, 49)),
          from6(bits(word, 48, 48) << 5 | bits(word, 44, 43) << 3 | bits(word, 41, 39))};
  Rgba8 h{from6(bits(word, 38, 34) << 1 | bits(word, 32, 32)), from7(bits(word, 31, 25)), from6(bits(word, 24, 19))};
  Rgba8 v{from6(bits(word, 18, 13)), from7(bits(word, 12, 6)), from6(bits(word, 5, 0))};
  auto at = [](int x, int y, int origin, int right, int below) {
    // Adding 2 before the shift rounds to nearest. With 0 at the origin and 255 to the right, x =
    // 2 gives (510 + 2) >> 2 = 128. The clamp is needed because the plane can leave the range:
    // origin 255 with 0 right and below gives -127 at (3, 3).
    return to_byte((x * (right - origin) + y * (below - origin) + 4 * origin + 2) >> 2);
  };
  for (int y = 0; y < kBlockEdge; ++y) {
    for (int x = 0; x < kBlockEdge; ++x)
      out.texels[y * kBlockEdge + x] = {at(x, y, o.r, h.r, v.r), at(x, y, o.g, h.g, v.g), at(x, y, o.b, h.b, v.b)};
  }
}

ColorBlock reference_color(const uint8_t* bytes, bool punch_through) {
  uint64_t word = read_block(bytes);
  ColorBlock out{};
  // A punch-through block has no individual mode, since bit 33 carries its opaque flag instead.
  if (!punch_through && !bits(word, 33, 33)) {
    out.mode = Mode::Individual;
    paint_halves(word, {from4(bits(word, 63, 60)), from4(bits(word, 55, 52)), from4(bits(word, 47, 44))},
                 {from4(bits(word, 59, 56)), from4(bits(word, 51, 48)), from4(bits(word, 43, 40))}, false, out);
    return out;
  }
  int r = bits(word, 63, 59), g = bits(word, 55, 51), b = bits(word, 47, 43);
  int r2 = r + signed3(bits(word, 58, 56)), g2 = g + signed3(bits(word, 50, 48)), b2 = b + signed3(bits(word, 42, 40));
  auto outside = [](int value) { return value < 0 || value > 31; };
  // The sums must be tested in the order red, green, blue. Once red overflows, the other fields
  // hold T colours and their sums mean nothing; likewise for blue after green.
  if (outside(r2)) {
    out.mode = Mode::T;
    decode_t(word, punch_through, out);
  } else if (outside(g2)) {
    out.mode = Mode::H;
    decode_h(word, punch_through, out);
  } else if (outside(b2)) {
    out.mode = Mode::Planar;
    // Planar blocks have no texel indices and so no holes, which is why punch_through is not
    // passed on.
    decode_planar(word, out);
  } else {
    out.mode = Mode::Differential;
    paint_halves(word, {from5(r), from5(g), from5(b)}, {from5(r2), from5(g2), from5(b2)}, punch_through, out);
  }
  return out;
}

// The first four entries of a row are negative and the last four are not, so the top bit of a
// selector gives the sign.
constexpr int kEacTables[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

enum class Eac { Alpha, Unsigned, Signed };

// The texels as the integers of the format: 0..255, 0..2047 or -1023..1023.
std::array<int, kBlockTexels> reference_eac(const uint8_t* bytes, Eac kind) {
  uint64_t word = read_block(bytes);
  int base = bits(word, 63, 56), multiplier = bits(word, 55, 52);
  const int* table = kEacTables[bits(word, 51, 48)];
  std::array<int, kBlockTexels> out{};
  for (int y = 0; y < kBlockEdge; ++y) {
    for (int x = 0; x < kBlockEdge; ++x) {
      // Selectors are three bits each, from bit 47 down, and follow the columns: texel (0, 1)
      // starts at bit 44 and texel (3, 3) takes bits 2 to 0.
      int place = 47 - 3 * (x * kBlockEdge + y);
      int modifier = table[bits(word, place, place - 2)];
      int& texel = out[y * kBlockEdge + x];
      switch (kind) {
        case Eac::Alpha: texel = to_byte(base + modifier * multiplier); break;
        case Eac::Unsigned:
          // A multiplier of zero does not switch the modifiers off: they are then added as they
          // are, in steps of the eleven-bit result. With base 144, multiplier 2 and modifier 14
          // the texel is 1156 + 224 = 1380.
          texel = std::clamp(base * 8 + 4 + (multiplier ? modifier * multiplier * 8 : modifier), 0, 2047);
          break;
        case Eac::Signed: {
          // A base of -128 is raised to -127, so that the range is the same on both sides of zero.
          int signed_base = std::max(base >= 128 ? base - 256 : base, -127);
          texel = std::clamp(signed_base * 8 + (multiplier ? modifier * multiplier * 8 : modifier), -1023, 1023);
          break;
        }
      }
    }
  }
  return out;
}

// The modes name what each decoded half of the block used. They serve the coverage counts and the
// failure messages, not the comparison.
struct Reference {
  std::array<std::array<float, 4>, kBlockTexels> texels;
  std::vector<std::string> modes;
};

float bytes_to_unit(int value) { return float(value) / 255; }

void put_color(const uint8_t* bytes, bool punch_through, Reference& out) {
  constexpr const char* kModeNames[] = {"individual", "differential", "T", "H", "planar"};
  ColorBlock block = reference_color(bytes, punch_through);
  // This means that holes are allowed, not that a texel has one: index 2 may not occur in the
  // block.
  bool has_holes = punch_through && !(read_block(bytes) >> 33 & 1) && block.mode != Mode::Planar;
  out.modes.push_back(kModeNames[int(block.mode)] + std::string(has_holes ? " with holes" : ""));
  for (int i = 0; i < kBlockTexels; ++i) {
    const Rgba8& texel = block.texels[i];
    // Writes all four components, alpha too, so a separate alpha must be put in afterwards.
    out.texels[i] = {bytes_to_unit(texel.r), bytes_to_unit(texel.g), bytes_to_unit(texel.b), bytes_to_unit(texel.a)};
  }
}

void put_eac(const uint8_t* bytes, Eac kind, int component, Reference& out) {
  std::array<int, kBlockTexels> values = reference_eac(bytes, kind);
  // Dividing by these maps the integers to 0..1, or to -1..1 for the signed kind.
  int highest = kind == Eac::Signed ? 1023 : kind == Eac::Unsigned ? 2047 : 255;
  int multiplier = read_block(bytes) >> 52 & 0xf;
  out.modes.push_back((kind == Eac::Signed ? "signed" : "eac") + std::string(multiplier ? "" : ", multiplier 0"));
  for (int i = 0; i < kBlockTexels; ++i) out.texels[i][component] = float(values[i]) / highest;
}

Reference reference_decode(FormatIndex format, const uint8_t* bytes) {
  Reference out;
  // Components that a format does not store keep these values: an R11 texel is (red, 0, 0, 1).
  for (auto& texel : out.texels) texel = {0, 0, 0, 1};
  switch (format) {
    case Etc2Rgb8: put_color(bytes, false, out); break;
    case Etc2Rgb8A1: put_color(bytes, true, out); break;
    case Etc2Rgba8:
      // The colour is in the second half of the block and the alpha in the first. Colour goes
      // first here, as put_color would otherwise overwrite the alpha with 1.
      put_color(bytes + kHalfBlockBytes, false, out);
      put_eac(bytes, Eac::Alpha, 3, out);
      break;
    case EacR11Unorm: put_eac(bytes, Eac::Unsigned, 0, out); break;
    case EacRg11Unorm:
      put_eac(bytes, Eac::Unsigned, 0, out);
      put_eac(bytes + kHalfBlockBytes, Eac::Unsigned, 1, out);
      break;
    case EacR11Snorm: put_eac(bytes, Eac::Signed, 0, out); break;
    case EacRg11Snorm:
      put_eac(bytes, Eac::Signed, 0, out);
      put_eac(bytes + kHalfBlockBytes, Eac::Signed, 1, out);
      break;
    default: ADD_FAILURE() << "no reference for format " << int(format);
  }
  return out;
}

// Random blocks reach every mode: an overflowing red, green or blue sum each turns up about once in sixteen blocks,
// a multiplier of zero once in sixteen. The counts below check that each mode of a format did.
TEST(EtcReference, EveryTexelOfEveryFormatDecodesAsTheStandardDescribes) {
  // The rarest mode is planar in Etc2Rgb8: half the blocks are not individual, and red and green
  // must fit while blue overflows. That makes about 549 of 20000, well over the limit.
  constexpr unsigned kBlocks = 20000, kLeastPerMode = 200;
  const std::vector<std::string> kColorModes = {"individual", "differential", "T", "H", "planar"};
  const std::vector<std::string> kPunchThroughModes = {
      "differential", "T", "H", "planar", "differential with holes", "T with holes", "H with holes"};
  const std::vector<std::string> kUnsignedModes = {"eac", "eac, multiplier 0"};
  const std::vector<std::string> kSignedModes = {"signed", "signed, multiplier 0"};
  std::vector<std::string> color_and_alpha_modes = kColorModes;
  color_and_alpha_modes.insert(color_and_alpha_modes.end(), kUnsignedModes.begin(), kUnsignedModes.end());
  // The table refers to the lists above rather than copying them, so they must outlive it.
  const std::pair<FormatIndex, const std::vector<std::string>&> kFormats[] = {
      {Etc2Rgb8, kColorModes},       {Etc2Rgb8A1, kPunchThroughModes}, {Etc2Rgba8, color_and_alpha_modes},
      {EacR11Unorm, kUnsignedModes}, {EacRg11Unorm, kUnsignedModes},   {EacR11Snorm, kSignedModes},
      {EacRg11Snorm, kSignedModes}};
  std::mt19937_64 random(16);
  for (const auto& [format, modes] : kFormats) {
    std::map<std::string, unsigned> seen;
    for (unsigned i = 0; i < kBlocks; ++i) {
      // The words are drawn in the order written, so a seed gives the same blocks each time.
      // Formats with eight-byte blocks read just the first word.
      uint64_t words[2] = {random(), random()};
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
      Reference wanted = reference_decode(format, bytes);
      // Two-part formats count one mode per half, so EacRg11Unorm adds two for each block.
      for (const std::string& mode : wanted.modes) ++seen[mode];
      std::array<Color, kBlockTexels> texels;
      decode_block(cobj_pixel_format::make(format), bytes, texels);
      for (int texel = 0; texel < kBlockTexels; ++texel) {
        for (int component = 0; component < 4; ++component) {
          // The floats are compared exactly, so both decoders must also turn their integers into
          // floats with the same rounding.
          ASSERT_EQ(texels[texel][component], wanted.texels[texel][component])
              << "format " << int(format) << ", " << testing::PrintToString(wanted.modes) << " block " << std::hex
              << words[0] << " " << words[1] << std::dec << ", texel " << texel << ", component " << component;
        }
      }
    }
    // Looking up a mode that did not occur adds it with a count of zero, which fails here. The
    // size check that follows then catches the opposite case, a mode that the list does not name.
    for (const std::string& mode : modes)
      EXPECT_GE(seen[mode], kLeastPerMode) << "format " << int(format) << ": " << mode;
    EXPECT_EQ(seen.size(), modes.size()) << "format " << int(format) << ": " << testing::PrintToString(seen);
  }
}

}  // namespace
}  // namespace quor::sim
