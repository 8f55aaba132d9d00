// What every benchmark program prints after its timings: a line for each measurement, beside the baseline that it is
// judged against, measured in the same run, and its target.
//
//   pass  glTexSubImage2D   4.6 ms | memcpy of 16 MiB   3.7 ms | ratio  1.24 | target ratio at most 3
//
// The ratio is the measurement over its baseline. A target bounds either that ratio or, where nothing in the run is a
// fair baseline, the measurement itself. A line whose measurement or baseline is missing says why, and is judged
// neither way. A line without a target explains another. A time that was measured in repetitions is their median,
// followed by the middle half of them and their number:
//
//        vkQueueSubmit's time of a command buffer   6.01 us (5.92-6.13, 15 runs) | no baseline | ...

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

enum class Unit { Seconds, Instructions, Calls, Bytes };

struct Quantity {
  double value;
  Unit unit;
};

// An upper bound. A speed to be reached is a time not to exceed: a third of memcpy's speed is three times its time.
struct Target {
  enum class Of { Ratio, Value };
  Of of;
  double limit;
};

inline constexpr Target ratio_at_most(double limit) { return {Target::Of::Ratio, limit}; }
inline constexpr Target value_at_most(double limit) { return {Target::Of::Value, limit}; }

// Time that grows linearly: the cost of an item at the largest size over its cost at the smallest. Caches make a large
// size somewhat dearer; a quadratic term over the ranges measured here would multiply the cost by ten or more.
inline constexpr Target kLinear = ratio_at_most(1.5);

// The same cost, counted in instructions, which do not vary from run to run as times do.
inline constexpr Target kSameCount = ratio_at_most(1.1);

// How far the repetitions of a measurement lie apart: the middle half of them, from the first quartile to the third.
struct Spread {
  double low;
  double high;
  size_t repetitions;
};

// A measurement or a baseline, or why it is missing. A measurement that was repeated is the median of its
// repetitions, with their spread.
struct Reading {
  std::string what;
  std::optional<Quantity> quantity;
  std::string missing = "not measured";
  std::optional<Spread> spread = std::nullopt;
};

// The instructions of each of `calls` measured calls, of the total that callgrind counted, which is missing when
// callgrind is not there.
inline Reading instructions_per_call(std::string what, std::optional<uint64_t> total, double calls) {
  if (!total) return {std::move(what), std::nullopt, "no callgrind"};
  return {std::move(what), Quantity{double(*total) / calls, Unit::Instructions}};
}
// The heap allocations of each measured call.
inline Reading allocations_per_call(std::string what, double allocations) {
  return {std::move(what), Quantity{allocations, Unit::Calls}};
}

struct Line {
  Reading measured;
  std::optional<Reading> baseline;  // Nothing where the target bounds the value.
  std::optional<Target> target;     // Nothing for a figure that is shown to explain another.
};

namespace detail {

// The value at `fraction` of the way through the sorted values, between the two nearest where it falls between them.
inline double quantile(const std::vector<double>& sorted, double fraction) {
  const double place = fraction * double(sorted.size() - 1);
  const size_t below = size_t(place);
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (place - double(below));
}

}  // namespace detail

// The runs of this process by benchmark name, as they are also shown on the console. A benchmark with repetitions
// keeps every one of them.
class Results : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      runs_[run.benchmark_name()].push_back(run);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds an iteration, of the wall clock or of the CPU, as the benchmark measured.
  Reading real_time(std::string what, std::string_view name) const {
    return read(std::move(what), name, [](const Run& run) { return run.real_accumulated_time; });
  }
  Reading cpu_time(std::string what, std::string_view name) const {
    return read(std::move(what), name, [](const Run& run) { return run.cpu_accumulated_time; });
  }

  // A benchmark's counter, as it set it in its last repetition.
  std::optional<double> counter(std::string_view name, std::string_view counter) const {
    const auto run = runs_.find(std::string(name));
    if (run == runs_.end()) return std::nullopt;
    const auto found = run->second.back().counters.find(std::string(counter));
    if (found == run->second.back().counters.end()) return std::nullopt;
    return double(found->second);
  }

 private:
  Reading read(std::string what, std::string_view name, double (*accumulated)(const Run&)) const {
    const auto found = runs_.find(std::string(name));
    if (found == runs_.end()) return {std::move(what), std::nullopt, "not run"};
    std::vector<double> values;
    for (const Run& run : found->second) values.push_back(accumulated(run) / double(run.iterations));
    std::sort(values.begin(), values.end());
    Reading reading{std::move(what), Quantity{detail::quantile(values, 0.5), Unit::Seconds}};
    if (values.size() > 1)
      reading.spread = Spread{detail::quantile(values, 0.25), detail::quantile(values, 0.75), values.size()};
    return reading;
  }

  std::map<std::string, std::vector<Run>> runs_;
};

// A reading of `per` items, as the cost of one.
inline Reading per_item(Reading reading, double per) {
  if (reading.quantity) reading.quantity->value /= per;
  if (reading.spread) {
    reading.spread->low /= per;
    reading.spread->high /= per;
  }
  return reading;
}

// A reading less a cost that each of its items carries, such as that of the timer, with its spread.
inline Reading less(Reading reading, const Reading& cost) {
  if (!cost.quantity) return {std::move(reading.what), std::nullopt, cost.missing};
  if (!reading.quantity) return reading;
  reading.quantity->value -= cost.quantity->value;
  if (reading.spread) {
    reading.spread->low -= cost.quantity->value;
    reading.spread->high -= cost.quantity->value;
  }
  return reading;
}

namespace detail {

// The scale in which a time of `seconds` is shown, and its name.
inline std::pair<double, const char*> scale_of_seconds(double seconds) {
  constexpr std::pair<double, const char*> kScales[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
  for (const auto& scale : kScales)
    if (seconds >= scale.first) return scale;
  return kScales[std::size(kScales) - 1];
}

inline std::string format(const Quantity& quantity) {
  char text[32];
  switch (quantity.unit) {
    case Unit::Seconds: {
      const auto [scale, name] = scale_of_seconds(quantity.value);
      std::snprintf(text, sizeof text, "%.3g %s", quantity.value / scale, name);
      break;
    }
    case Unit::Instructions: std::snprintf(text, sizeof text, "%.0f instr", quantity.value); break;
    case Unit::Calls: std::snprintf(text, sizeof text, "%.3g calls", quantity.value); break;
    case Unit::Bytes: std::snprintf(text, sizeof text, "%.0f MB", quantity.value / 1e6); break;
  }
  return text;
}

// The middle half of the repetitions, in the scale of the median, and their number: "(5.9-6.3, 12 runs)".
inline std::string format(const Quantity& median, const Spread& spread) {
  double scale = 1;
  if (median.unit == Unit::Seconds) scale = scale_of_seconds(median.value).first;
  char text[64];
  std::snprintf(text, sizeof text, " (%.3g-%.3g, %zu runs)", spread.low / scale, spread.high / scale,
                spread.repetitions);
  return text;
}

inline std::string format(const Reading& reading) {
  std::string value = reading.quantity ? format(*reading.quantity) : reading.missing;
  if (reading.quantity && reading.spread) value += format(*reading.quantity, *reading.spread);
  char text[192];
  std::snprintf(text, sizeof text, "%-40s %10s", reading.what.c_str(), value.c_str());
  return text;
}

}  // namespace detail

inline void print(const Line& line) {
  std::optional<double> judged;
  std::string ratio = "       -";
  if (line.baseline && line.measured.quantity && line.baseline->quantity) {
    const double value = line.measured.quantity->value / line.baseline->quantity->value;
    char text[32];
    std::snprintf(text, sizeof text, "%8.3f", value);
    ratio = text;
    if (line.target && line.target->of == Target::Of::Ratio) judged = value;
  }
  if (line.target && line.target->of == Target::Of::Value && line.measured.quantity)
    judged = line.measured.quantity->value;
  const char* verdict = !line.target ? "    " : !judged ? "----" : *judged <= line.target->limit ? "pass" : "MISS";
  std::string target = "none";
  if (line.target) {
    char text[64];
    std::snprintf(text, sizeof text, "%s at most %g", line.target->of == Target::Of::Ratio ? "ratio" : "value",
                  line.target->limit);
    target = text;
  }
  const std::string baseline = detail::format(line.baseline.value_or(Reading{"no baseline", std::nullopt, ""}));
  std::printf("%s  %s | %s | ratio %s | target %s\n", verdict, detail::format(line.measured).c_str(), baseline.c_str(),
              ratio.c_str(), target.c_str());
}

// Runs the benchmarks that the command line selects, then prints the lines that `judge` makes of their results.
inline int run(int argc, char** argv, const std::function<std::vector<Line>(const Results&)>& judge) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  Results results;
  benchmark::RunSpecifiedBenchmarks(&results);
  benchmark::Shutdown();
  std::printf("\nAgainst the targets:\n");
  for (const Line& line : judge(results)) print(line);
  std::fflush(stdout);
  return EXIT_SUCCESS;
}

}  // namespace bench
