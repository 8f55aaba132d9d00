// The code statistics of a kernel variant: registers, and for each execution unit the instructions or tuples it emits
// and the cycles of the shortest and the longest path, with the report that prints them.
#pragma once

#include <llvm/Support/raw_ostream.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace quor {

// The execution units in the order of the block: the Kelmarr form's three arithmetic units, of which the Vestrel
// form has only the first (its unit A), then load/store and texture.
enum class clcc_execution_unit : unsigned { A1, A2, A3, LS, T, Count };
inline constexpr unsigned kExecutionUnits = static_cast<unsigned>(clcc_execution_unit::Count);
// A value that is not known.
inline constexpr float kUnknownStatistic = -1.0f;

struct clcc_unit_statistics {
  float emitted = kUnknownStatistic;   // Instructions, or tuples.
  float shortest = kUnknownStatistic;  // Cycles on the shortest path.
  float longest = kUnknownStatistic;   // Cycles on the longest path.
};

// A variant made by code generation or read from a binary has the empty block: nothing is known.
struct clcc_code_statistics {
  std::string entry_name;
  uint32_t work_registers_used = 0;
  uint32_t work_registers_available = 0;
  uint32_t uniform_registers_used = 0;
  uint32_t spilling = 0;  // Non-zero when registers were spilled.
  clcc_unit_statistics units[kExecutionUnits];
  float fp16_fraction = NAN;  // The share of float instructions that are 16-bit.

  const clcc_unit_statistics& unit(clcc_execution_unit which) const { return units[static_cast<unsigned>(which)]; }
};

// The units that bound a path, in unit order joined by "/", of the values of the three Vestrel units (A, LS, T) or of
// the five Kelmarr ones; `overall` receives the largest value. The first value counts as at least 0, and its unit
// bounds the path only when it is not negative.
std::string clcc_statistics_bound(bool five_units, std::span<const float> values, float& overall);

// Appends the report of `statistics` to `stream`, in the Kelmarr form or the Vestrel one.
void clcc_statistics_report(const clcc_code_statistics& statistics, llvm::raw_ostream& stream, bool is_kelmarr);

// 0 for 0 to 8 registers, 1 for 9 to 16, 2 for 17 to 32, 3 above.
unsigned clcc_register_class(unsigned count);

}  // namespace quor
