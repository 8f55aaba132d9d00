// The report of a variant's code statistics, in the form of each GPU family.

#include "compiler/opencl/code_statistics.h"

#include <llvm/Support/Format.h>

#include <algorithm>

namespace quor {
namespace {

using Unit = clcc_execution_unit;

// The order of both name tables is a contract: `clcc_statistics_bound` pairs a path's values with
// these names by index. The Vestrel form reads its single arithmetic unit from `Unit::A1` and
// prints it as "A".
constexpr const char* kVestrelUnitNames[] = {"A", "LS", "T"};
constexpr const char* kKelmarrUnitNames[] = {"A1", "A2", "A3", "LS", "T"};
// The third arithmetic unit counts a cycle where it takes four of the others'.
constexpr float kA3CycleScale = 4.0f;
// Class limits start here and double, so the bounded classes end at 8, 16 and 32 registers.
constexpr unsigned kSmallestClassLimit = 8;
constexpr unsigned kRegisterClasses = 3;

// Both texts carry their own newline because they replace a whole report line. The path formats
// have none, since `bound_of` ends those lines.
constexpr const char* kUnknownShortest =
    "Number of cycles for shortest code path unknown (the kernel may contain printf calls)\n";
constexpr const char* kUnknownLongest =
    "Number of cycles for longest code path unknown (the kernel may contain printf calls)\n";

using PathOf = float clcc_unit_statistics::*;

// The member pointer picks the shortest or the longest path, so one writer for each family serves
// both lines of the report.
float value(const clcc_code_statistics& statistics, Unit unit, PathOf path) { return statistics.unit(unit).*path; }

// " (A1/LS bound)\n" of the path's values.
std::string bound_of(bool five_units, std::span<const float> values) {
  // Only the names matter here. `overall` exists because `clcc_statistics_bound` also returns the
  // maximum, which `overall_of` fetches with the same values.
  float overall = 0;
  return " (" + clcc_statistics_bound(five_units, values, overall) + " bound)\n";
}

float overall_of(bool five_units, std::span<const float> values) {
  float overall = 0;
  clcc_statistics_bound(five_units, values, overall);
  return overall;
}

// The path through the units A1, A2, A3, LS and T, the third arithmetic unit's cycles scaled.
void write_kelmarr_path(llvm::raw_ostream& stream, const clcc_code_statistics& statistics, PathOf path,
                        const char* format, const char* unknown) {
  // The path is unknown only when none of the three arithmetic units has a value. The test is on
  // the raw values, before scaling would turn the -1 of the third unit into -4.
  if (value(statistics, Unit::A1, path) == kUnknownStatistic &&
      value(statistics, Unit::A2, path) == kUnknownStatistic &&
      value(statistics, Unit::A3, path) == kUnknownStatistic) {
    stream << unknown;
    return;
  }
  // Scaling comes before the comparison, so the printed A3 column, the overall value and the bound
  // agree. With A1 at 6 cycles and A3 at 2, the line shows 8 for A3, and A3 bounds the path if LS
  // and T stay below 8.
  const float values[] = {value(statistics, Unit::A1, path), value(statistics, Unit::A2, path),
                          value(statistics, Unit::A3, path) * kA3CycleScale, value(statistics, Unit::LS, path),
                          value(statistics, Unit::T, path)};
  // `format` must have exactly six floating-point conversions: the five units in table order, then
  // the overall value.
  stream << llvm::format(format, double(values[0]), double(values[1]), double(values[2]), double(values[3]),
                         double(values[4]), double(overall_of(true, values)))
         << bound_of(true, values);
}

void write_kelmarr(llvm::raw_ostream& stream, const clcc_code_statistics& statistics) {
  // Instruction counts are not scaled for the third arithmetic unit, and their overall value is
  // the sum of the units. For the cycle lines below it is the largest unit, because there the
  // slowest unit sets the length of the path.
  const float emitted[] = {statistics.unit(Unit::A1).emitted, statistics.unit(Unit::A2).emitted,
                           statistics.unit(Unit::A3).emitted, statistics.unit(Unit::LS).emitted,
                           statistics.unit(Unit::T).emitted};
  stream << "Instructions:                                    A1 / A2 / A3 / LS / T / Overall\n";
  stream << llvm::format("Number of instructions emitted:                %3g + %3g + %3g + %3g + %3g = %3g\n",
                         double(emitted[0]), double(emitted[1]), double(emitted[2]), double(emitted[3]),
                         double(emitted[4]), double(emitted[0] + emitted[1] + emitted[2] + emitted[3] + emitted[4]));
  write_kelmarr_path(stream, statistics, &clcc_unit_statistics::shortest,
                     "Number of cycles for shortest code path: %3g / %3g / %3g / %3g / %3g = %3g", kUnknownShortest);
  write_kelmarr_path(stream, statistics, &clcc_unit_statistics::longest,
                     "Number of cycles for longest code path:  %3g / %3g / %3g / %3g / %3g = %3g", kUnknownLongest);
}

// The path through the units A, LS and T.
void write_vestrel_path(llvm::raw_ostream& stream, const clcc_code_statistics& statistics, PathOf path,
                        const char* format, const char* unknown) {
  // A1 is the only arithmetic unit in this form, so its value alone decides whether the path is
  // known. A2 and A3 are never read here.
  if (value(statistics, Unit::A1, path) == kUnknownStatistic) {
    stream << unknown;
    return;
  }
  const float values[] = {value(statistics, Unit::A1, path), value(statistics, Unit::LS, path),
                          value(statistics, Unit::T, path)};
  // `format` must have four floating-point conversions: A, LS, T and the overall value.
  stream << llvm::format(format, double(values[0]), double(values[1]), double(values[2]),
                         double(overall_of(false, values)))
         << bound_of(false, values);
}

void write_vestrel(llvm::raw_ostream& stream, const clcc_code_statistics& statistics) {
  const float emitted[] = {statistics.unit(Unit::A1).emitted, statistics.unit(Unit::LS).emitted,
                           statistics.unit(Unit::T).emitted};
  stream << "Tuples:                                    A / LS / T / Overall\n";
  stream << llvm::format("Number of tuples emitted:                %3g + %3g + %3g = %3g\n", double(emitted[0]),
                         double(emitted[1]), double(emitted[2]), double(emitted[0] + emitted[1] + emitted[2]));
  write_vestrel_path(stream, statistics, &clcc_unit_statistics::shortest,
                     "Number of cycles for shortest code path: %3g / %3g / %3g = %3g", kUnknownShortest);
  write_vestrel_path(stream, statistics, &clcc_unit_statistics::longest,
                     "Number of cycles for longest code path:  %3g / %3g / %3g = %3g", kUnknownLongest);
}

}  // namespace

// Takes the maximum in a first pass and collects the units that reach it in a second, since ties
// are all named. The Kelmarr values 2, 3, 4, 4, 0 give 4 and "A3/LS"; five zeros give 0 and all
// five names.
std::string clcc_statistics_bound(bool five_units, std::span<const float> values, float& overall) {
  const std::span<const char* const> names =
      five_units ? std::span<const char* const>(kKelmarrUnitNames) : std::span<const char* const>(kVestrelUnitNames);
  // The shorter of the two lengths bounds both loops, so surplus values have no name and are
  // ignored, and missing ones are not read.
  const size_t count = std::min(values.size(), names.size());
  overall = 0;
  for (size_t index = 0; index < count; ++index) overall = std::max(overall, values[index]);
  std::string bound;
  for (size_t index = 0; index < count; ++index) {
    // Exact float comparison works because `overall` is either 0 or an unchanged copy of one of
    // the values.
    if (values[index] != overall || (index == 0 && values[index] < 0)) continue;
    if (!bound.empty()) bound += "/";
    bound += names[index];
  }
  return bound;
}

void clcc_statistics_report(const clcc_code_statistics& statistics, llvm::raw_ostream& stream, bool is_kelmarr) {
  stream << "\nEntry point: " << statistics.entry_name << "\n";
  stream << statistics.work_registers_used << " (out of " << statistics.work_registers_available
         << ") work registers used" << (statistics.spilling ? " with spilling" : "") << ", "
         << statistics.uniform_registers_used << " uniform registers used\n\n";
  if (is_kelmarr) {
    write_kelmarr(stream, statistics);
  } else {
    write_vestrel(stream, statistics);
  }
  stream << "Part of float instructions in 16-bits: ";
  // NaN is the default of the block and means that the share is not known. A known share is a
  // fraction, so 0.25 prints as 25.0%.
  if (std::isnan(statistics.fp16_fraction)) {
    stream << "N/A\n";
  } else {
    stream << llvm::format("%8.1f%%\n", double(statistics.fp16_fraction) * 100.0);
  }
  stream << "Note: The cycle counts do not include possible stalls due to cache misses.\n";
}

unsigned clcc_register_class(unsigned count) {
  unsigned limit = kSmallestClassLimit;
  // For 20 registers the limits 8 and 16 fail and 32 holds, which gives class 2. From 33 on no
  // limit holds, and the loop's end gives class 3.
  for (unsigned register_class = 0; register_class < kRegisterClasses; ++register_class, limit *= 2) {
    if (count <= limit) return register_class;
  }
  return kRegisterClasses;
}

}  // namespace quor
