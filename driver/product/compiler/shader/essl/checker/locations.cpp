// The locations of block members and of fragment outputs.

#include <algorithm>

#include "compiler/shader/essl/checker/checker.h"
#include "cutils/bits.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// Checks the layout locations of a shader's interface and works out which variable fills each
// fragment output slot. The stage picks the path: compute shaders have nothing to check, members
// of interface blocks are numbered in declaration order, and fragment outputs go through the
// allocator. Both paths write the locations they derive back into the symbols. The allocator reads
// the written flags, so the shader's assignments must have been checked before it runs.
constexpr const char* kLocationsRequired =
    "Multiple output variables defined. Location must be specified for all outputs.";

// A member without a location of its own follows on from the previous member, and the first one
// starts at the block's location. In a block at location 2, a first member of three vectors takes
// 2 to 4 and the next starts at 5.
void _essl_check_block_member_locations(const Diagnostics& report, const essl_symbol& variable, uint32_t limit) {
  std::span<essl_member> members = variable.type->without_arrays().members;
  std::optional<uint64_t> next = variable.qualifiers.location;
  uint64_t covered = 0;
  for (essl_member& member : members) {
    std::optional<uint32_t>& location = member.qualifiers.location;
    if (!variable.qualifiers.location && location.has_value() != members.front().qualifiers.location.has_value()) {
      report.reject(
          S0060, member.source_position,
          location ? "Location must not be specified for any of the member because the first member does not have a "
                     "location specified."
                   : "Location must be specified for all members because the first member has a location specified.");
    }
    if (!location && !next) continue;
    uint64_t first = location ? *location : *next;
    if (first >= limit) {
      report.reject(S0059, member.source_position,
                    "Invalid layout qualifier ('location = %lu', maximum allowed value is %u)'", first, limit - 1);
    }
    location = first;
    next = first + _essl_type_vector_count(*member.type);
    // One bit for each location that the member takes: first 3 and next 5 give 0b11000. Cutting
    // the end at limit keeps the mask within its 64 bits as long as limit is at most 64.
    uint64_t mask = low_mask(std::min<uint64_t>(*next, limit)) & ~low_mask(first);
    // Explicit locations may come in any order, so the overlap is tested against all earlier
    // members, not just the previous one.
    if (mask & covered) {
      report.error(S0059, member.source_position,
                   "Invalid layout qualifier ('location = %u' specified earlier in the block).'",
                   floor_log2(mask & covered));
    }
    covered |= mask;
  }
}

class OutputAllocator {
 public:
  OutputAllocator(Compilation& compilation, std::span<essl_symbol* const> outputs)
      : compilation_(compilation), report_(compilation.report), outputs_(outputs) {}

  FragmentOutputs run() {
    auto storage = std::ranges::find_if(outputs_, [](const essl_symbol* output) { return output->is_block(); });
    // A storage block that is never written is ignored here, and the regular outputs decide the
    // result.
    essl_symbol* local_storage = storage != outputs_.end() && (*storage)->written ? *storage : nullptr;
    size_t colors = outputs_.size() - (storage != outputs_.end());
    for (essl_symbol* output : outputs_) {
      if (output->is_block()) continue;
      if (output->qualifiers.yuv) check_yuv(*output);
      if (local_storage && output->written) {
        report_.reject(L0001, output->source_position,
                       "It is an error to write to the regular output variable '%s' and the local storage block '%s'",
                       output->name, local_storage->name);
      }
      // A lone color output may leave its location out and then gets 0.
      if (!output->qualifiers.location && colors > 1)
        report_.reject(S0060, output->source_position, kLocationsRequired);
      output->qualifiers.location = output->qualifiers.location.value_or(0);
      // Element 0 is tested first, so a location past the limit is rejected before adding an
      // element could wrap the 32-bit parameter. An array of three at location 1 claims slots 1, 2
      // and 3.
      for (uint64_t element = 0; element < _essl_type_vector_count(*output->type); ++element) {
        _essl_check_fragment_output_location(*output, *output->qualifiers.location + element);
      }
    }
    return local_storage ? FragmentOutputs{local_storage} : slots_;
  }

 private:
  void check_yuv(const essl_symbol& output) const {
    if (outputs_.size() > 1 || _essl_type_vector_count(*output.type) > 1) {
      report_.reject(S0060, output.source_position,
                     "Illegal to declare multiple fragment outputs when using the 'yuv' layout qualifier.");
    }
    compilation_.unit.yuv_output = true;
  }

  void _essl_check_fragment_output_location(essl_symbol& output, uint32_t location) {
    uint32_t count = compilation_.language._essl_extension_enabled(Extension::IncreasedRenderTargets) ? slots_.size()
                                                                                                      : kMaxDrawBuffers;
    if (location >= count) {
      report_.reject(S0059, output.source_position,
                     "Invalid layout qualifier ('location = %u', maximum allowed value is %u) for variable '%s'",
                     location, count - 1, output.name);
    }
    // The exchange claims the slot and yields its previous holder, null if it was free. The range
    // test must come before it, since location is the index.
    if (std::exchange(slots_[location], &output)) {
      report_.reject(
          S0059, output.source_position,
          "Invalid layout qualifier ('location = %u') for variable '%s'. Same location value was used earlier",
          location, output.name);
    }
  }

  Compilation& compilation_;
  const Diagnostics& report_;
  std::span<essl_symbol* const> outputs_;
  FragmentOutputs slots_{};
};

}  // namespace

FragmentOutputs _essl_check_locations_and_outputs(Compilation& compilation, const ShaderInterface& interface) {
  if (compilation.is_stage(ShaderKind::Compute)) return {};
  bool is_fragment = compilation.is_stage(ShaderKind::Fragment);
  for (const essl_symbol* input : interface.inputs) {
    if (input->is_block())
      _essl_check_block_member_locations(compilation.report, *input,
                                         is_fragment ? kFragmentInputLocations : kOutputLocations);
  }
  if (is_fragment) return OutputAllocator(compilation, interface.outputs).run();
  for (const essl_symbol* output : interface.outputs) {
    if (output->is_block()) _essl_check_block_member_locations(compilation.report, *output, kOutputLocations);
  }
  return {};
}

}  // namespace quor::essl
