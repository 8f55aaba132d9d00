// The format table as data: families of seven variants that share a layout, then the formats that stand alone.

#include "vulkan/src/resources/format_table.h"

#include <span>

namespace quor::vulkan {
namespace {

constexpr uint32_t kDescriptorShift = 12;
constexpr uint32_t kSrgbBit = 0x100000;

// The sample counts of a renderable format are those whose tile bytes fit the budget; written as kPerPixel | bytes.
constexpr uint8_t kPerPixel = 0x80;
constexpr uint8_t per_pixel(uint8_t bytes) { return kPerPixel | bytes; }
constexpr uint8_t kSingleSample = VK_SAMPLE_COUNT_1_BIT;

// "0125": the positions of R, G, B and A, one digit each.
constexpr std::array<uint8_t, 4> positions(const char (&digits)[5]) {
  return {uint8_t(digits[0] - '0'), uint8_t(digits[1] - '0'), uint8_t(digits[2] - '0'), uint8_t(digits[3] - '0')};
}

// Variants in the order UNORM, SNORM, USCALED, SSCALED, UINT, SINT, and SRGB or SFLOAT.
enum Variant : unsigned { Unorm, Snorm, Uscaled, Sscaled, Uint, Sint, Last, kVariants };

struct Family {
  format_id first;
  uint8_t variants;
  uint8_t components;
  std::array<uint8_t, kVariants> descriptor;          // 0: no GPU format.
  std::array<uint8_t, kVariants> surface_descriptor;  // 0: that of the view word.
  bool last_is_srgb;
  uint8_t order;
  std::array<uint8_t, 4> positions;
  std::array<uint32_t, kVariants> optimal;
  std::array<uint16_t, kVariants> buffer;
  uint8_t samples;
  std::array<uint16_t, kVariants> classes;
};

constexpr std::array<uint8_t, kVariants> kSameSurface{};

constexpr Family kFamilies[] = {
    {12,
     7,
     1,
     {163, 99, 131, 195, 131, 195, 163},
     kSameSurface,
     true,
     0x10,
     positions("0445"),
     {0x6DD83, 0x6DD83, 0, 0, 0x2CC83, 0x2CC83, 0x6DC81},
     {0x48, 0x48, 0x40, 0x40, 0x48, 0x48, 0},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x2}},
    {19,
     7,
     2,
     {171, 107, 139, 203, 139, 203, 171},
     kSameSurface,
     true,
     0x10,
     positions("0145"),
     {0x106DD83, 0x6DD83, 0, 0, 0x2CC83, 0x2CC83, 0x6DC81},
     {0x48, 0x48, 0x40, 0x40, 0x48, 0x48, 0},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x2}},
    {26,
     7,
     3,
     {179, 115, 147, 211, 147, 211, 179},
     kSameSurface,
     true,
     0x10,
     positions("0125"),
     {0x6DD81, 0x6D401, 0, 0, 0x2C401, 0x2C401, 0x6DC83},
     {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0},
     per_pixel(4),
     {0x20, 0x20, 0, 0, 0x28, 0x28, 0x22}},
    {33,
     7,
     3,
     {179, 115, 0, 0, 147, 211, 179},
     kSameSurface,
     true,
     0x14,
     positions("2105"),
     {0x6DD81, 0x6D401, 0, 0, 0x2C401, 0x2C401, 0x6DC83},
     {},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x2}},
    // Also VK_FORMAT_A8B8G8R8_*_PACK32, which lie in memory as these do.
    {40,
     7,
     4,
     {187, 123, 155, 219, 155, 219, 187},
     kSameSurface,
     true,
     0x00,
     positions("0123"),
     {0x6DD83, 0x6DD83, 0, 0, 0x2CC83, 0x2CC83, 0x6DD83},
     {0x58, 0x58, 0x40, 0x40, 0x58, 0x58, 0},
     per_pixel(4),
     {0x20, 0x20, 0, 0, 0x28, 0x28, 0x22}},
    {47,
     7,
     4,
     {187, 123, 0, 0, 155, 219, 187},
     kSameSurface,
     true,
     0x04,
     positions("2103"),
     {0x6DD83, 0x6D401, 0, 0, 0x2C401, 0x2C401, 0x6DD83},
     {0x58, 0, 0, 0, 0, 0, 0},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x2}},
    // Internal: 8-8-8-8 stored as A, B, G, R.
    {54,
     7,
     4,
     {187, 123, 0, 0, 155, 219, 187},
     kSameSurface,
     true,
     0x0C,
     positions("3210"),
     {0x6DD83, 0x6DD83, 0, 0, 0x2CC83, 0x2CC83, 0x6DD83},
     {0x58, 0x58, 0, 0, 0x58, 0x58, 0},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x2}},
    {64,
     6,
     4,
     {67, 69, 0, 0, 71, 73},
     kSameSurface,
     false,
     0x04,
     positions("2103"),
     {0x2DD83, 0, 0, 0, 0x2C403, 0x2C401},
     {0x40, 0, 0, 0, 0x40, 0x40},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8}},
    {70,
     6,
     4,
     {67, 69, 71, 73, 71, 73},
     kSameSurface,
     false,
     0x00,
     positions("0123"),
     {0x6DD83, 0, 0, 0, 0x2CC83, 0x2C401},
     {0x48, 0x40, 0x40, 0x40, 0x48, 0x40},
     per_pixel(4),
     {0x20, 0, 0, 0, 0x28, 0x28}},
    {76,
     7,
     1,
     {164, 100, 132, 196, 132, 196, 199},
     kSameSurface,
     false,
     0x10,
     positions("0445"),
     {0xDD83, 0xDD83, 0, 0, 0xCC83, 0xCC83, 0x6DD83},
     {0x58, 0x58, 0x40, 0x40, 0x58, 0x58, 0x48},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x10}},
    {83,
     7,
     2,
     {172, 108, 140, 204, 140, 204, 207},
     kSameSurface,
     false,
     0x10,
     positions("0145"),
     {0xCD83, 0xCD83, 0, 0, 0xCC83, 0xCC83, 0x6DD83},
     {0x58, 0x58, 0x40, 0x40, 0x58, 0x58, 0x58},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x10}},
    {90,
     7,
     3,
     {180, 116, 148, 212, 148, 212, 215},
     kSameSurface,
     false,
     0x10,
     positions("0125"),
     {0xC401, 0xC401, 0, 0, 0xC401, 0xC401, 0x6DD81},
     {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40},
     per_pixel(8),
     {0x20, 0x20, 0, 0, 0x28, 0x28, 0x30}},
    {97,
     7,
     4,
     {188, 124, 156, 220, 156, 220, 223},
     kSameSurface,
     false,
     0x00,
     positions("0123"),
     {0x2CD83, 0xCD83, 0, 0, 0xCC83, 0xCC83, 0x6DD83},
     {0x58, 0x58, 0x40, 0x40, 0x58, 0x58, 0x58},
     per_pixel(8),
     {0x20, 0x20, 0, 0, 0x28, 0x28, 0x30}},
    // The 32-bit families: UNORM to SSCALED are internal.
    {104,
     7,
     1,
     {165, 101, 133, 197, 133, 197, 167},
     {0, 197},
     false,
     0x10,
     positions("0445"),
     {0, 0, 0, 0, 0xCC87, 0xCC87, 0xDC83},
     {0x40, 0x40, 0x40, 0x40, 0x78, 0x78, 0x58},
     per_pixel(4),
     {0, 0, 0, 0, 0x8, 0x8, 0x10}},
    {111,
     7,
     2,
     {173, 109, 141, 205, 141, 205, 175},
     {141, 205},
     false,
     0x10,
     positions("0145"),
     {0, 0, 0, 0, 0xCC83, 0xCC83, 0xDC83},
     {0x40, 0x40, 0x40, 0x40, 0x58, 0x58, 0x58},
     per_pixel(8),
     {0, 0, 0, 0, 0x8, 0x8, 0x10}},
    {118,
     7,
     3,
     {181, 117, 149, 213, 149, 213, 183},
     {149, 213},
     false,
     0x10,
     positions("0125"),
     {0, 0, 0, 0, 0xC401, 0xC401, 0xD401},
     {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40},
     per_pixel(16),
     {0, 0, 0, 0, 0x28, 0x28, 0x30}},
    {125,
     7,
     4,
     {189, 125, 157, 221, 157, 221, 191},
     {157, 221},
     false,
     0x00,
     positions("0123"),
     {0, 0, 0, 0, 0xCC83, 0xCC83, 0xDC83},
     {0x40, 0x40, 0x40, 0x40, 0x58, 0x58, 0x58},
     per_pixel(16),
     {0, 0, 0, 0, 0x28, 0x28, 0x30}},
};

constexpr uint32_t kSame = ~uint32_t{0};  // For the linear features and the surface word: as the other column.

struct Row {
  format_id first;
  format_id last;
  uint8_t step;  // The ids from first to last, this far apart.
  uint32_t view;
  uint32_t surface;
  uint32_t optimal;
  uint32_t linear;
  uint16_t buffer;
  uint8_t samples;
  uint8_t components;
  uint16_t classes;
  std::array<uint8_t, 4> positions;
};

constexpr std::array<uint8_t, 4> kIdentity = positions("0123");

// Where a depth-stencil or YCbCr format has features under one tiling only, that tiling is the optimal one.
constexpr Row kRows[] = {
    {1, 1, 1, 0x0AA012, kSame, 0x6D401, kSame, 0, per_pixel(4), 2, 0, positions("1045")},
    {2, 2, 1, 0x0BA00C, kSame, 0x6DC83, kSame, 0, per_pixel(4), 4, 0, positions("3210")},
    {3, 3, 1, 0x0BA008, kSame, 0x6DC83, kSame, 0, per_pixel(4), 4, 0, positions("1230")},
    {4, 4, 1, 0x0BA004, kSame, 0x6DC83, kSame, 0, per_pixel(4), 4, 0, positions("2103")},
    {5, 5, 1, 0x0BA000, kSame, 0x6DC83, kSame, 0, per_pixel(4), 4, 0x20, positions("0123")},
    {6, 6, 1, 0x040014, kSame, 0x6DD83, kSame, 0, per_pixel(4), 3, 0, positions("2105")},
    {7, 7, 1, 0x040010, kSame, 0x6DD83, kSame, 0, per_pixel(4), 3, 0x20, positions("0125")},
    {8, 8, 1, 0x042000, kSame, 0x6DC83, kSame, 0, per_pixel(4), 4, 0, positions("0123")},
    {9, 9, 1, 0x042004, kSame, 0x6DC83, kSame, 0, per_pixel(4), 4, 0, positions("2103")},
    {10, 10, 1, 0x041004, kSame, 0x6DD83, kSame, 0, per_pixel(4), 4, 0, positions("2103")},
    {11, 11, 1, 0x041000, kSame, 0x6DD83, kSame, 0, per_pixel(4), 4, 0, positions("0123")},
    {61, 61, 1, 0x0BB008, kSame, 0x6DD81, kSame, 0x8, per_pixel(4), 4, 0, positions("1230")},
    {62, 62, 1, 0x1BB008, kSame, 0x6DD83, kSame, 0, per_pixel(4), 4, 0x2, positions("1230")},
    {63, 63, 1, 0x043010, kSame, 0x2DD83, kSame, 0x48, per_pixel(4), 3, 0x20, positions("0125")},
    // Buffers only.
    {144, 144, 1, 0x051010, kSame, 0, kSame, 0x40, 0, 1, 0, positions("0445")},
    {145, 145, 1, 0x052010, kSame, 0, kSame, 0x40, 0, 2, 0, positions("0145")},
    {146, 146, 1, 0x053010, kSame, 0, kSame, 0x40, 0, 3, 0, positions("0125")},
    {147, 147, 1, 0x054000, kSame, 0, kSame, 0x40, 0, 4, 0, positions("0123")},
    {148, 148, 1, 0x059010, kSame, 0xDD83, kSame, 0x8, per_pixel(4), 3, 0x30, positions("0125")},
    {149, 149, 1, 0x05B010, kSame, 0xD583, kSame, 0, per_pixel(4), 3, 0x30, positions("0125")},
    {150, 150, 1, 0x04B010, kSame, 0xDE01, kSame, 0, per_pixel(4), 1, 0x80, positions("0445")},
    {151, 151, 1, 0x04D010, 0x05E010, 0xDE01, kSame, 0, per_pixel(4), 1, 0x80, positions("0445")},
    {152, 152, 1, 0x04C010, kSame, 0xDE01, kSame, 0, per_pixel(4), 1, 0x80, positions("0445")},
    {153, 153, 1, 0x083010, kSame, 0xCE01, kSame, 0, per_pixel(4), 1, 0x108, positions("0445")},
    {154, 154, 1, 0, kSame, 0, kSame, 0, 0, 2, 0, kIdentity},
    {155, 155, 1, 0x04D010, kSame, 0xDE01, kSame, 0, per_pixel(4), 2, 0x180, positions("0145")},
    {156, 156, 1, 0x04D010, kSame, 0xDE01, 0, 0, per_pixel(4), 2, 0x180, positions("0145")},
    {157, 157, 1, 0x0A7010, kSame, 0xDE01, 0, 0, per_pixel(4), 2, 0x180, positions("0445")},
    {158, 158, 1, 0x001010, kSame, 0xD401, kSame, 0, kSingleSample, 3, 0x4, positions("0125")},
    {159, 159, 1, 0x101010, kSame, 0xD401, kSame, 0, kSingleSample, 3, 0x6, positions("0125")},
    {160, 160, 1, 0x013000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x4, positions("0123")},
    {161, 161, 1, 0x113000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x6, positions("0123")},
    {162, 162, 1, 0x003000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x4, positions("0123")},
    {163, 163, 1, 0x103000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x6, positions("0123")},
    {164, 164, 1, 0x002010, kSame, 0xD401, kSame, 0, kSingleSample, 1, 0x4, positions("0445")},
    {165, 165, 1, 0x011010, kSame, 0xD401, kSame, 0, kSingleSample, 1, 0x4, positions("0445")},
    {166, 166, 1, 0x004010, kSame, 0xD401, kSame, 0, kSingleSample, 2, 0x4, positions("0145")},
    {167, 167, 1, 0x012010, kSame, 0xD401, kSame, 0, kSingleSample, 2, 0x4, positions("0145")},
    // ASTC: the block size is not part of the view word.
    {168, 194, 2, 0x017000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x44, positions("0123")},
    {169, 195, 2, 0x116000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x46, positions("0123")},
    {196, 214, 2, 0x015000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x44, positions("0123")},
    {197, 215, 2, 0x014000, kSame, 0xD401, kSame, 0, kSingleSample, 4, 0x46, positions("0123")},
    {216, 216, 1, 0x05F0E6, 0x083010, 0x1401, kSame, 0, kSingleSample, 4, 0, positions("4445")},
    {217, 217, 1, 0x0A30E3, kSame, 0x5401, kSame, 0, kSingleSample, 1, 0, positions("0005")},
    {218, 218, 1, 0x0180E4, kSame, 0x5401, kSame, 0, kSingleSample, 2, 0, positions("0001")},
    {219, 219, 1, 0x01A0E5, kSame, 0x5C81, kSame, 0, kSingleSample, 1, 0, positions("4440")},
    {220, 220, 1, 0x04D0E3, 0x05E0E3, 0x5401, kSame, 0, kSingleSample, 1, 0x80, positions("0005")},
    {221, 221, 1, 0x0A5010, kSame, 0x5401, kSame, 0, kSingleSample, 1, 0x80, positions("0445")},
    // The stencil aspect of VK_FORMAT_D24_UNORM_S8_UINT.
    {222, 222, 1, 0x055012, kSame, 0x5401, kSame, 0, kSingleSample, 1, 0x180, positions("1445")},
    {223, 223, 1, 0x04E010, kSame, 0x5401, kSame, 0, per_pixel(4), 2, 0x180, positions("0145")},
    {224, 224, 1, 0x057010, kSame, 0, kSame, 0, 0, 1, 0, positions("0445")},
    {225, 225, 1, 0x04F012, kSame, 0, kSame, 0, 0, 1, 0, positions("1445")},
    // 8-8-8-8 with one byte read as one, then the same in sRGB.
    {226, 226, 1, 0x0BB010, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0x20, positions("0125")},
    {227, 227, 1, 0x0BB018, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0, positions("1235")},
    {228, 228, 1, 0x0BB014, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0, positions("2105")},
    {229, 229, 1, 0x0BB01C, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0, positions("3215")},
    {230, 230, 1, 0x1BB010, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0x22, positions("0125")},
    {231, 231, 1, 0x1BB018, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0x2, positions("1235")},
    {232, 232, 1, 0x1BB014, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0x2, positions("2105")},
    {233, 233, 1, 0x1BB01C, kSame, 0xDD81, kSame, 0, per_pixel(4), 3, 0x2, positions("3215")},
    {234, 234, 1, 0x0F1000, kSame, 0xDD81, kSame, 0, per_pixel(4), 4, 0x20, positions("0123")},
    // YCbCr.
    {235, 235, 1, 0x022000, kSame, 0x86DC81, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {236, 236, 1, 0x023009, kSame, 0x86DC81, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {237, 237, 1, 0x027000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x601, kIdentity},
    {238, 238, 1, 0x026000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x601, kIdentity},
    {239, 239, 1, 0x026000, 0x01B000, 0x86DC81, 0, 0, kSingleSample, 3, 0x601, kIdentity},
    {240, 240, 1, 0x026001, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x601, kIdentity},
    {241, 241, 1, 0x025000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {242, 242, 1, 0x024000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {243, 243, 1, 0, kSame, 0, kSame, 0, 0, 3, 0, kIdentity},
    {244, 244, 1, 0x032000, kSame, 0x861001, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {245, 245, 1, 0x033009, kSame, 0x861001, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {246, 246, 1, 0, kSame, 0, kSame, 0, 0, 3, 0, kIdentity},
    {247, 247, 1, 0x036000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x601, kIdentity},
    {248, 248, 1, 0, kSame, 0, kSame, 0, 0, 3, 0, kIdentity},
    {249, 249, 1, 0x034000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {250, 250, 1, 0, kSame, 0, kSame, 0, 0, 3, 0, kIdentity},
    {251, 251, 1, 0x032000, kSame, 0x86DC81, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {252, 253, 1, 0, kSame, 0, kSame, 0, 0, 3, 0, kIdentity},
    {254, 254, 1, 0x037000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x601, kIdentity},
    {255, 255, 1, 0, kSame, 0, kSame, 0, 0, 3, 0, kIdentity},
    {256, 256, 1, 0x035000, kSame, 0xC6DC81, kSame, 0, kSingleSample, 3, 0x201, kIdentity},
    {257, 257, 1, 0, kSame, 0, kSame, 0, 0, 3, 0, kIdentity},
    {258, 258, 1, 0x028002, kSame, 0x86DC81, kSame, 0, kSingleSample, 4, 0x1, kIdentity},
    {259, 259, 1, 0x02A000, kSame, 0x86DC81, kSame, 0, kSingleSample, 4, 0x601, kIdentity},
    {260, 260, 1, 0x02F000, 0x02B000, 0x86DC81, 0, 0, kSingleSample, 3, 0x601, kIdentity},
    {261, 261, 1, 0x02E000, 0x02C000, 0x86DC81, 0, 0, kSingleSample, 3, 0x201, kIdentity},
    {262, 262, 1, 0x024000, 0x022000, 0x86DC81, 0, 0, kSingleSample, 3, 0x201, kIdentity},
    {263, 263, 1, 0x021004, kSame, 0x86DC81, kSame, 0, kSingleSample, 3, 0x1, kIdentity},
    {264, 264, 1, 0, kSame, 0xC65401, 0, 0, kSingleSample, 3, 0x201, kIdentity},
    {265, 265, 1, 0, kSame, 0xC65401, 0, 0, kSingleSample, 3, 0x601, kIdentity},
    {266, 266, 1, 0, kSame, 0, kSame, 0, kSingleSample, 4, 0, kIdentity},
};

// VK_FORMAT_R8G8B8_SRGB is the one family member whose linear features are not its optimal ones.
constexpr format_id kR8G8B8Srgb = 32;
constexpr VkFormatFeatureFlags kR8G8B8SrgbLinearFeatures = 0x6DC81;

// The R64 formats are known, with nothing supported.
constexpr format_id kFirstR64 = 132;
constexpr unsigned kR64FormatsPerWidth = 3;
constexpr unsigned kR64Widths = 4;

// From the positions of the components: what each storage position holds. A replicated component leaves the last
// writer; alpha that reads a constant puts it in the fourth position when nothing else is there.
std::array<uint8_t, 4> storage_order_of(std::array<uint8_t, 4> position) {
  constexpr unsigned kAlpha = 3;
  std::array<uint8_t, 4> order{kReadsOne, kReadsZero, kReadsZero, kReadsOne};
  std::array<bool, 4> taken{};
  for (uint8_t component = 0; component < kAlpha; ++component) {
    if (position[component] >= order.size()) continue;
    order[position[component]] = component;
    taken[position[component]] = true;
  }
  if (position[kAlpha] < order.size())
    order[position[kAlpha]] = kAlpha;
  else if (!taken[kAlpha])
    order[kAlpha] = position[kAlpha];
  return order;
}

VkSampleCountFlags sample_counts_of(uint8_t entry) {
  if (!(entry & kPerPixel)) return entry;
  unsigned bytes = entry & ~kPerPixel;
  VkSampleCountFlags counts = VK_SAMPLE_COUNT_1_BIT;
  if (kTileBudgetBytes >= 512 * bytes) counts |= VK_SAMPLE_COUNT_4_BIT;
  if (kTileBudgetBytes >= 1024 * bytes) counts |= VK_SAMPLE_COUNT_8_BIT;
  if (kTileBudgetBytes >= 2048 * bytes) counts |= VK_SAMPLE_COUNT_16_BIT;
  return counts;
}

struct FormatTable {
  std::array<format_record, kFormatRecordCount> records;
  std::array<uint32_t, kFormatRecordCount> surface_words{};

  FormatTable() {
    for (const Family& family : kFamilies) add_family(family);
    for (const Row& row : kRows) {
      for (unsigned id = row.first; id <= row.last; id += row.step) add_row(id, row);
    }
    records[kR8G8B8Srgb].linear_features = kR8G8B8SrgbLinearFeatures;
    for (unsigned i = 0; i < kR64FormatsPerWidth * kR64Widths; ++i)
      records[kFirstR64 + i].component_count = uint8_t(1 + i / kR64FormatsPerWidth);
  }

  void add_family(const Family& family) {
    for (unsigned variant = 0; variant < family.variants; ++variant) {
      format_record& record = records[family.first + variant];
      uint8_t descriptor = family.descriptor[variant];
      bool srgb = family.last_is_srgb && variant == Last;
      record.view_word = descriptor ? descriptor << kDescriptorShift | family.order | (srgb ? kSrgbBit : 0) : 0;
      uint8_t surface = family.surface_descriptor[variant];
      surface_words[family.first + variant] = surface ? surface << kDescriptorShift | family.order : record.view_word;
      record.optimal_features = record.linear_features = family.optimal[variant];
      record.buffer_features = family.buffer[variant];
      bool renders = variant != Uscaled && variant != Sscaled && record.optimal_features != 0;
      record.sample_counts = renders ? sample_counts_of(family.samples) : 0;
      record.component_count = family.components;
      record.class_flags = Flags<FormatClass>(family.classes[variant]);
      record.component_position = family.positions;
      record.storage_order = storage_order_of(family.positions);
    }
  }

  void add_row(unsigned id, const Row& row) {
    format_record& record = records[id];
    record.view_word = row.view;
    surface_words[id] = row.surface == kSame ? row.view : row.surface;
    record.optimal_features = row.optimal;
    record.linear_features = row.linear == kSame ? row.optimal : row.linear;
    record.buffer_features = row.buffer;
    record.sample_counts = sample_counts_of(row.samples);
    record.component_count = row.components;
    record.class_flags = Flags<FormatClass>(row.classes);
    record.component_position = row.positions;
    record.storage_order = storage_order_of(row.positions);
  }
};

const FormatTable& table() {
  static const FormatTable built;
  return built;
}

// Runs of VkFormat values that map onto runs of ids.
struct FormatRun {
  uint32_t first;
  uint32_t last;
  format_id first_id;
};
constexpr FormatRun kCoreRuns[] = {
    {VK_FORMAT_R4G4_UNORM_PACK8, VK_FORMAT_B4G4R4A4_UNORM_PACK16, 1},
    {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 6},
    {VK_FORMAT_R8_UNORM, VK_FORMAT_B8G8R8A8_SRGB, 12},
    {VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32, 40},
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_R16G16B16A16_SFLOAT, 64},
    {VK_FORMAT_R32_UINT, VK_FORMAT_R32_SFLOAT, 108},
    {VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SFLOAT, 115},
    {VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SFLOAT, 122},
    {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R64G64B64A64_SFLOAT, 129},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_D24_UNORM_S8_UINT, 148},
    {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, 157},
    {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, VK_FORMAT_ASTC_12x12_SRGB_BLOCK, 158},
    {VK_FORMAT_G8B8G8R8_422_UNORM, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 235},
    {VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM, VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, 241},
    {VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16, VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16, 266},
};
// The HDR ASTC formats share the ids of the UNORM formats of their block size, every second id from 168.
constexpr format_id kFirstAstcUnorm = 168;
constexpr unsigned kAstcIdStep = 2;

}  // namespace

format_id format_id_of(VkFormat format) {
  auto value = uint32_t(format);
  for (const FormatRun& run : kCoreRuns) {
    if (value >= run.first && value <= run.last) return format_id(run.first_id + (value - run.first));
  }
  if (value >= VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK_EXT && value <= VK_FORMAT_ASTC_12x12_SFLOAT_BLOCK_EXT)
    return format_id(kFirstAstcUnorm + kAstcIdStep * (value - VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK_EXT));
  return 0;
}

const format_record& format_record_of(format_id id) {
  const FormatTable& built = table();
  return id < kFormatRecordCount ? built.records[id] : built.records[0];
}

uint32_t format_surface_word_low(format_id id) { return id < kFormatRecordCount ? table().surface_words[id] : 0; }

format_features format_features_of(format_id id) {
  const format_record& record = format_record_of(id);
  VkFormatFeatureFlags kept = ~VkFormatFeatureFlags{0};
  if (record.class_flags.has(FormatClass::Ycbcr))
    kept &= ~VkFormatFeatureFlags{VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT |
                                  VK_FORMAT_FEATURE_BLIT_DST_BIT};
  return {record.linear_features & kept, record.optimal_features & kept, record.buffer_features};
}

uint8_t swizzle_code(VkComponentSwizzle swizzle, uint8_t own_component) {
  switch (swizzle) {
    case VK_COMPONENT_SWIZZLE_IDENTITY: return own_component;
    case VK_COMPONENT_SWIZZLE_ZERO: return kReadsZero;
    case VK_COMPONENT_SWIZZLE_ONE: return kReadsOne;
    case VK_COMPONENT_SWIZZLE_R: return 0;
    case VK_COMPONENT_SWIZZLE_G: return 1;
    case VK_COMPONENT_SWIZZLE_B: return 2;
    case VK_COMPONENT_SWIZZLE_A: return 3;
    default: return kUnknownSwizzle;
  }
}

}  // namespace quor::vulkan
