// The known GPU products and their revisions, with the hardware issues of each.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/products/features.h"

namespace quor::gpu {

enum class Product : uint16_t {
  // The Vestrel generation.
  Petrel = 0x0c,
  Tern = 0x0d,
  Merlin = 0x0e,
  Saker = 0x0f,
  Lanner = 0x12,
  Harrier = 0x13,
  // The Kelmarr generation.
  Alder = 0x11,
  Birch = 0x16,
  Cedar = 0x17,
  Dogwood = 0x18,
  Elm = 0x19,
  Fir = 0x1a,
  Hazel = 0x1b,
  Juniper = 0x1c,
  Larch = 0x1d,
  Maple = 0x1e,
};

constexpr uint32_t make_gpu_id(Product product, uint8_t major, uint8_t minor) {
  return uint32_t{static_cast<uint16_t>(product)} << 16 | uint32_t{major} << 8 | minor;
}
constexpr Product product_of(uint32_t gpu_id) { return static_cast<Product>(gpu_id >> 16); }

// What an id of 0 stands for.
inline constexpr uint32_t kDefaultGpuId = make_gpu_id(Product::Lanner, 1, 0);

// Named after what the compiler does about each. The code generator's subtarget has a feature for all but the last.
enum class HwIssue : uint8_t {
  CostlyBranchFolding,         // Phi nodes are folded into selects only as far as LLVM does by default.
  ExplicitCoverageDiscard,     // A thread whose coverage becomes empty must discard itself.
  SplitSkippedMessages,        // A message that does not dominate every exit is split.
  IrreversibleConditions,      // Some branch conditions cannot be reversed.
  MaskedTileRead,              // Depth and stencil are read sample by sample.
  PackedTexelOffsets,          // Packed texel offsets are folded into the coordinates.
  UnhandledFirstProductFault,  // Needs nothing of the compiler.
  NoSampleModeReuse,           // Interpolation cannot take its sample position from a special register.
  HelperSideEffects,           // Helper invocations would store and do atomics.
  DivergentLibraryCalls,       // printf and pipe locks run one lane at a time.
  UnitWorkgroupDimension,      // In a dimension of size 1 the workgroup id is read as the global id.
  NegativeTexelCoordinates,    // Image accesses are split by sign and need the texture sizes in a uniform.
  UnhandledFirstProductLimit,  // Needs nothing of the compiler.
  FirstClauseMessages,         // The first clause of a fragment shader is restricted.
  TwoElementAttributeAccess,   // Attribute and image addresses are computed in their two-element form.
  FarFragCoordW,               // gl_FragCoord.w is nudged far from the origin.
  LineFragCoord,               // gl_FragCoord is nudged on the pixel edges of lines.
  KelmarrCodegenFault,         // Concerns only the code generator of the next generation.
};
inline constexpr unsigned kHwIssueCount = static_cast<unsigned>(HwIssue::KelmarrCodegenFault) + 1;

struct ProductRevision {
  uint32_t gpu_id;
  const char* product_name;  // "lanner"
  const char* name;          // "lanner.r1p0": the CPU name of the code generator.
  cmpbep_hw_features features;
  uint32_t issues;  // One bit for each HwIssue.

  constexpr bool has_issue(HwIssue issue) const { return issues >> static_cast<unsigned>(issue) & 1; }
};

// Every known revision: the Vestrel generation first, each generation in order of id.
std::span<const ProductRevision> product_revisions();

// Null for an unknown id.
const ProductRevision* find_product_revision(uint32_t gpu_id);

// The empty string for an unknown id.
const char* cmpbep_hw_get_revision_name(uint32_t gpu_id);

bool cmpbep_hw_has_issue(uint32_t gpu_id, HwIssue issue);

}  // namespace quor::gpu
