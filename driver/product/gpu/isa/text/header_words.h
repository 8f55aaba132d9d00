/*
 * Maps the words of a clause header to the bit fields they set, as a table built at compile time.
 * An entry either carries the fixed value that its word stands for or leaves the value empty, in
 * which case the word takes a number.
 */
#pragma once

#include <optional>
#include <string_view>

#include "gpu/isa/clause_header.h"

namespace quor::gpu::isa {

// How the assembly text spells a clause header: `name` gives a field a fixed value, and `name(N)` the value N.
// `wait(N)` adds slot N to the wait mask.
struct HeaderWord {
  // Drops the field's type and keeps its position and width, so fields of bools, enums and numbers
  // fit in one array.
  template <typename T>
  constexpr HeaderWord(std::string_view name, BitField<T> field) : name(name), field{field.first, field.width} {}
  // T is deduced from both arguments, so a value of another type than the field's doesn't compile.
  template <typename T>
  constexpr HeaderWord(std::string_view name, BitField<T> field, T value)
      : name(name), field{field.first, field.width}, value(static_cast<unsigned>(value)) {}

  std::string_view name;
  BitField<unsigned> field;
  std::optional<unsigned> value;
};

// The words for kFlow share one field, so a header can hold just one of them.
inline constexpr HeaderWord kHeaderWords[] = {
    {"slot", ClauseHeader::kDependencySlot},
    {"wait", ClauseHeader::kWaitMask},
    {"staging_barrier", ClauseHeader::kStagingBarrier, true},
    {"end", ClauseHeader::kFlow, ShaderFlow::End},
    {"branch_pc", ClauseHeader::kFlow, ShaderFlow::NextBranchPc},
    {"reconverge", ClauseHeader::kFlow, ShaderFlow::NextReconverge},
    {"back_to_back_reconverge", ClauseHeader::kFlow, ShaderFlow::BackToBackReconverge},
    {"back_to_back", ClauseHeader::kFlow, ShaderFlow::BackToBack},
    {"write_elided_reconverge", ClauseHeader::kFlow, ShaderFlow::WriteElidedReconverge},
    {"write_elided", ClauseHeader::kFlow, ShaderFlow::WriteElided},
    {"terminate_helpers", ClauseHeader::kTerminateHelpers, true},
    {"prefetch", ClauseHeader::kPrefetch, true},
    {"suppress_inf", ClauseHeader::kSuppressInfinity, true},
    {"suppress_nan", ClauseHeader::kSuppressNan, true},
    {"flush_to_zero", ClauseHeader::kFlushToZero},
    {"float_exceptions", ClauseHeader::kFloatExceptions},
    {"next_message", ClauseHeader::kNextMessageType},
};

}  // namespace quor::gpu::isa
