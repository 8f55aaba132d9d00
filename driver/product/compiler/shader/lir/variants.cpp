// One function may stand for several variants of a shader, until a pass makes them differ.
#include "compiler/shader/lir/variants.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "compiler/shader/lir/clone.h"

namespace quor {

using namespace lir;

namespace {

// Starts each entry of the variant list in the metadata: variants 1 and 5 are kept as "$0x1$0x5".
constexpr char kItemSign = '$';
constexpr size_t kMaxVariants = 64;

// Gives the function whose variants all have the bit together with those already made: the
// function itself, a copy, or null if no variant qualifies. With current bits 0x1, bit 0x4 and
// variants {0x1, 0x5}, the copy takes 0x5 and the function keeps 0x1.
Function* cmpbep_function_split_for_variant(Function* function, uint32_t bit, std::span<const uint32_t> variants) {
  const uint64_t bits = cmpbep_metadata_get_int(function->metadata, key::kCurrentVariantFlags) | bit;
  std::vector<uint32_t> with;
  std::vector<uint32_t> without;
  for (uint32_t variant : variants) ((variant & bits) == bits ? with : without).push_back(variant);
  // All variants go the same way, so no clone is needed.
  if (without.empty()) return function;
  if (with.empty()) return nullptr;

  std::ostringstream name;
  name << function->name << "_0x" << std::hex << bit;
  Function* copy = cmpbep_function_clone(name.str(), function);
  cmpbep_function_set_target_variants(function, without);
  cmpbep_function_set_target_variants(copy, with);
  return copy;
}

}  // namespace

std::vector<uint32_t> cmpbep_function_get_target_variants(const Function* function) {
  std::vector<uint32_t> variants;
  const char* text = cmpbep_metadata_get_string(function->metadata, key::kTargetVariantsFlags).data();
  // Each number ends where the next sign begins; missing text or any other character ends the
  // list.
  for (char* end; text && *text == kItemSign && variants.size() < kMaxVariants; text = end) {
    variants.push_back(std::strtoull(text + 1, &end, 0));
  }
  return variants;
}

void cmpbep_function_set_target_variants(Function* function, std::span<const uint32_t> variants) {
  if (variants.empty()) return;
  std::ostringstream text;
  // The 0x prefix is what makes the reader, which parses with base 0, take the digits as
  // hexadecimal.
  for (uint32_t variant : variants) text << kItemSign << "0x" << std::hex << variant;
  cmpbep_metadata_set_string(function->metadata, key::kTargetVariantsFlags, text.str());
}

bool cmpbep_function_needs_variant(const Function* function, uint32_t bit) {
  return !(cmpbep_metadata_get_int(function->metadata, key::kCurrentVariantFlags) & bit) &&
         std::ranges::any_of(cmpbep_function_get_target_variants(function),
                             [&](uint32_t variant) { return variant & bit; });
}

cmpbep_variant_split cmpbep_variant_split_begin(Context& context, uint32_t bit) {
  cmpbep_variant_split split{&context, bit, {}};
  auto& functions = context.module->functions;
  for (Function* function : functions) {
    // The variants are read before the split below shortens the function's own list, so that the
    // end can restore them.
    auto& entry = split.entries.emplace_back(
        cmpbep_variant_split::Entry{function, nullptr, cmpbep_function_get_target_variants(function)});
    if (cmpbep_function_needs_variant(function, bit))
      entry.working = cmpbep_function_split_for_variant(function, bit, entry.variants);
  }
  // The loop above walks this same list, so it is replaced only afterwards.
  functions.clear();
  for (const auto& entry : split.entries) {
    if (entry.working) functions.push_back(entry.working);
  }
  return split;
}

bool cmpbep_variant_mark_changed(cmpbep_variant_split& split, const Function* function) {
  for (auto& entry : split.entries) {
    // Without the null test, a null function would match an entry that takes no part.
    if (entry.working && entry.working == function) return entry.changed = true;
  }
  return false;
}

void cmpbep_variant_mark_all_changed(cmpbep_variant_split& split) {
  for (auto& entry : split.entries) entry.changed |= entry.working != nullptr;
}

void cmpbep_variant_split_end(cmpbep_variant_split& split) {
  auto& functions = split.context->module->functions;
  functions.clear();
  for (const auto& [base, working, variants, changed] : split.entries) {
    functions.push_back(base);
    // Both marking functions leave entries without a working function unmarked, so working is not
    // null here.
    if (changed)
      cmpbep_metadata_set_int(working->metadata, key::kCurrentVariantFlags,
                              cmpbep_metadata_get_int(working->metadata, key::kCurrentVariantFlags) | split.bit);
    // Without a copy there is nothing to add or undo, and the base is already back in the list.
    if (!working || working == base) continue;
    if (changed) {
      // A changed copy comes right behind its base, and each keeps its share of the variants.
      functions.push_back(working);
    } else {
      cmpbep_function_free_nodes(working);
      // The base takes back the variants it gave to the copy, in the example above {0x1, 0x5}, and
      // still lacks the bit.
      cmpbep_function_set_target_variants(base, variants);
    }
  }
}

}  // namespace quor
