// The static figures of compiled code: registers, instructions and cycles.
#include "compiler/codegen/statistics.h"

#include <llvm/ADT/StringExtras.h>
#include <llvm/IR/Constants.h>

#include <cmath>
#include <numeric>

#include "compiler/program/payload.h"
#include "compiler/target/registries.h"
#include "gpu/products/products.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::Feature;
using gpu::Product;

// A report of several compiles is told apart by the module name that each was given.
Vestrel::Option<std::string> statisticsModuleName("vestrel-stats-mod-path", cl::Hidden, cl::value_desc("path"),
                                                  cl::desc("Use <path> as module name for the generated statistics"));

// An entry of the cycle-count list is a function and up to three tuples: whole shader, shortest path, longest path.
enum Tuple : unsigned { kWhole = 1, kShortest, kLongest };
// Positions within one count tuple. Numbering runs on from 0, so kSingleInstructions is 11; the
// jump to 14 skips two elements that are not read here. An enumerator added in the middle would
// shift each later one up to that jump, and wrong counts would be read without any error.
enum Element : unsigned {
  kArithmetic1,
  kLoadStore,
  kTexture,
  kRegistersUsed,
  kRegistersAvailable,
  kUniformRegisters,
  kBytesSpilled,
  kSpillStores,
  kSpillLoads,
  kVarying,
  kHalfInstructions,
  kSingleInstructions,
  kArithmetic2 = 14,
  kArithmetic3,
};
// printPath also divides by this to scale the third pipe, so a change here alters both the stored
// counts and that row.
constexpr float kQuarter = 0.25f;  // The unit of the arithmetic counts.
// Counts are read as unsigned and scaled by a positive unit, so none can equal this. It is also
// exact as a float, which lets printPath test for it with ==.
constexpr float kUnknown = -1;

// requestStatistics and gatherStatistics both look the list up by this name. They must be given
// features of the same family, or gathering finds no list and returns nothing.
StringRef getListName(const gpu::cmpbep_hw_features& features) {
  return features.has(Feature::Family_kelmarr) ? "kelmarr.static.alt.cycle.count" : "vestrel.static.alt.cycle.count";
}

// The entry must have the tuple, as its operand is read unchecked; getPathCounts tests for it
// first.
uint32_t getElement(const MDNode& entry, Tuple tuple, Element element) {
  const auto& counts = *cast<MDNode>(entry.getOperand(tuple));
  // A tuple may be shorter than the enumeration: with 14 operands, kArithmetic2 (14) is past the
  // end and counts as 0.
  return element < counts.getNumOperands() ? mdconst::extract<ConstantInt>(counts.getOperand(element))->getZExtValue()
                                           : 0;
}

// Reads one element from all three tuples. An entry of a function and one tuple has two operands,
// so kWhole (1) is read, while kShortest (2) and kLongest (3) become kUnknown.
cmpbep_path_counts getPathCounts(const MDNode& entry, Element element, float unit = 1) {
  auto get = [&](Tuple tuple) {
    // The unit scales only counts that were read: a stored 10 in quarters becomes 2.5, but an
    // unknown path stays exactly -1.
    return tuple < entry.getNumOperands() ? unit * getElement(entry, tuple, element) : kUnknown;
  };
  return {get(kWhole), get(kShortest), get(kLongest)};
}

// The whole-shader tuple is required here, since the register figures come from it alone; the path
// tuples may be absent.
cmpbep_entry_stats readEntry(const MDNode& entry, const Function& function) {
  auto whole = [&](Element element) { return static_cast<int32_t>(getElement(entry, kWhole, element)); };
  // Held as a float so that the share below is not an integer division. 30 half and 10 single
  // instructions give 30 / 40 = 0.75; none of either gives 0 / 0, a NaN that the report prints as
  // N/A.
  float halves = whole(kHalfInstructions);
  // The values are matched to the fields of cmpbep_entry_stats by position, so both orders must
  // change together.
  return {whole(kRegistersUsed),
          whole(kRegistersAvailable),
          whole(kUniformRegisters),
          whole(kBytesSpilled),
          getPathCounts(entry, kSpillStores),
          getPathCounts(entry, kSpillLoads),
          {getPathCounts(entry, kArithmetic1, kQuarter), getPathCounts(entry, kArithmetic2, kQuarter),
           getPathCounts(entry, kArithmetic3, kQuarter)},
          getPathCounts(entry, kLoadStore),
          getPathCounts(entry, kTexture),
          getPathCounts(entry, kVarying),
          halves / (halves + whole(kSingleInstructions)),
          isPilotShader(function),
          currentVariantFlags(function).bits()};
}

class ReportPrinter {
 public:
  ReportPrinter(std::FILE* out, uint32_t gpuId, const gpu::cmpbep_hw_features& features)
      : out_(out), product_(gpu::product_of(gpuId)), features_(features) {}

  void print(StringRef name, const cmpbep_entry_stats& stats) const {
    std::fprintf(out_, "\nEntry point: %s\n", name.str().c_str());
    std::fprintf(out_, "%d (out of %d) work registers used", stats.work_registers_used, stats.work_registers_available);
    if (stats.bytes_spilled) std::fprintf(out_, ", %d bytes spilled", stats.bytes_spilled);
    std::fprintf(out_, ", %d uniform registers used\n", stats.uniform_registers_used);
    printTotals(stats);
    std::fputs("Number cycles for shortest code path:  ", out_);
    // The pointer to member picks the path, so one printPath serves both rows.
    printPath(stats, &cmpbep_path_counts::shortest, "unknown minimum amount of cycles.\n");
    std::fputs("Number of cycles for longest code path:   ", out_);
    printPath(stats, &cmpbep_path_counts::longest, "unknown maximum amount of cycles.\n");
    std::fputs("Part of float instructions in 16-bits: ", out_);
    if (std::isnan(stats.half_precision_share)) {
      std::fputs("N/A\n", out_);
    } else {
      std::fprintf(out_, "%8.1f%%\n", stats.half_precision_share * 100);
    }
    std::fputs("Note: The cycle counts do not include possible stalls due to cache misses.\n", out_);
  }

 private:
  // Vestrel GPUs have one arithmetic pipe; Kelmarr GPUs two, or three with the large conversion unit.
  enum class Layout { OnePipe, TwoPipes, ThreePipes };

  std::FILE* out_;
  Product product_;
  // A reference, so the caller's features must outlive the printer.
  const gpu::cmpbep_hw_features& features_;

  bool isVestrel() const { return features_.has(Feature::Family_vestrel); }
  Layout getLayout() const {
    if (isVestrel()) return Layout::OnePipe;
    return features_.has(Feature::ISA_implements_large_cvt_unit) ? Layout::ThreePipes : Layout::TwoPipes;
  }

  // Overall adds the pipes but not the spill columns, which are only shown beside it.
  void printTotals(const cmpbep_entry_stats& stats) const {
    const double a1 = stats.arithmetic[0].total, a2 = stats.arithmetic[1].total, a3 = stats.arithmetic[2].total;
    const double ls = stats.load_store.total, t = stats.texture.total, v = stats.varying.total;
    const double ss = stats.spill_stores.total, sl = stats.spill_loads.total;
    switch (getLayout()) {
      case Layout::OnePipe:
        std::fputs("Tuples:                                   A / LS / T / V / Overall / SS / SL\n", out_);
        std::fprintf(out_, "Number of tuples emitted:                %2g +%2g +%2g +%2g = %2g / %2g / %2g\n", a1, ls, t,
                     v, sum({a1, ls, t, v}), ss, sl);
        return;
      case Layout::ThreePipes:
        std::fputs("Instructions:                                   A1 / A2 / A3 / LS / T / V / Overall / SS / SL\n",
                   out_);
        std::fprintf(out_,
                     "Number of instructions emitted:                 %2g +%2g +%2g +%2g +%2g +%2g = %2g / %2g / %2g\n",
                     a1, a2, a3, ls, t, v, sum({a1, a2, a3, ls, t, v}), ss, sl);
        return;
      case Layout::TwoPipes:
        // The second column holds the third pipe's count.
        std::fputs("Instructions:                                   A1 / A2 / LS / T / V / Overall / SS / SL\n", out_);
        std::fprintf(out_,
                     "Number of instructions emitted:                 %2g +%2g +%2g +%2g +%2g = %2g / %2g / %2g\n", a1,
                     a3, ls, t, v, sum({a1, a3, ls, t, v}), ss, sl);
        return;
    }
  }

  // The counts are summed as floats, as they are stored.
  static double sum(std::initializer_list<double> counts) {
    // Each step rounds to float: 16777216 + 1 stays 16777216, where a sum in double would give
    // 16777217.
    float total = 0;
    for (double count : counts) total += static_cast<float>(count);
    return total;
  }

  void printPath(const cmpbep_entry_stats& stats, float cmpbep_path_counts::*path, const char* unknown) const {
    // One field can speak for the whole path: getPathCounts takes each field from the same tuple,
    // so either all are unknown or none is.
    if (stats.load_store.*path == kUnknown) {
      std::fputs(unknown, out_);
      return;
    }
    const double ls = stats.load_store.*path, t = stats.texture.*path, v = stats.varying.*path;
    const double ss = stats.spill_stores.*path, sl = stats.spill_loads.*path;
    const double a1 = stats.arithmetic[0].*path;
    if (isVestrel()) {
      // Varying cycles are printed but take no part in choosing the bound.
      auto [pipes, cycles] = cmpbep_stats_bound_pipes(a1, ls, t);
      std::fprintf(out_, "%2g /%2g /%2g /%2g = %2g (%s bound) / %2g /%2g\n", a1, ls, t, v, cycles, pipes.c_str(), ss,
                   sl);
      return;
    }
    // The third pipe is a quarter as fast as the others.
    const double a2 = stats.arithmetic[1].*path, a3 = stats.arithmetic[2].*path / kQuarter;
    // The slowest arithmetic pipe stands for all three, so an A in the result does not tell which
    // one it was. A third-pipe count stored as 6 was read as 1.5 and is 6 again after the division
    // above.
    auto [pipes, cycles] = cmpbep_stats_bound_pipes(std::max({a1, a2, a3}), ls, t);
    std::fprintf(out_, "%2g /%2g /%2g /%2g /%2g /%2g = %2g (%s bound) / %2g /%2g\n", a1, a2, a3, ls, t, v, cycles,
                 pipes.c_str(), ss, sl);
  }

  // What a cycle of the arithmetic pipe weighs against one of the load and store pipe.
  float getArithmeticWeight() const {
    // For a warp of 16 lanes this is 4 / 16 = 0.25. A Vestrel product then weighs 0.25 / 3, about
    // 0.083, or 0.125 for Harrier; a smaller weight means that more arithmetic cycles are needed
    // to bound a path.
    float quadsPerWarp = 4.0f / gpu::cmpbep_hw_get_warp_width(features_);
    if (isVestrel()) return quadsPerWarp / (product_ == Product::Harrier ? 2 : 3);
    bool isFaster =
        is_contained(std::array{Product::Alder, Product::Birch, Product::Cedar, Product::Dogwood}, product_);
    return isFaster ? quadsPerWarp / 1.2 : quadsPerWarp;
  }

  // The pipes that bound a path, and the cycles of the last of them.
  std::pair<std::string, float> cmpbep_stats_bound_pipes(float arithmetic, float loadStore, float texture) const {
    float textureWeight = product_ == Product::Petrel || product_ == Product::Merlin ? 1.0f : 0.5f;
    // The three arrays share one index order: arithmetic, load and store, texture.
    const float cycles[] = {arithmetic, loadStore, texture};
    const float weighted[] = {getArithmeticWeight() * arithmetic, loadStore, textureWeight * texture};
    const StringRef names[] = {"A", "L", "T"};
    SmallVector<StringRef, 3> bounding;
    float bound = 0;
    for (size_t pipe = 0; pipe < std::size(names); ++pipe) {
      // Exact comparison works because the maximum is one of these same values, and ties are all
      // kept. With weights 0.25 and 0.5, cycles of 12, 3 and 6 all weigh 3, which gives A/L/T.
      if (weighted[pipe] != *std::ranges::max_element(weighted)) continue;
      bounding.push_back(names[pipe]);
      // The weights only choose the pipe; the cycles reported are unweighted, 6 in that example. A
      // path with no cycles ties at 0 and names all three pipes.
      bound = cycles[pipe];
    }
    return {join(bounding, "/"), bound};
  }
};

}  // namespace

void requestStatistics(Module& module, const gpu::cmpbep_hw_features& features) {
  // The presence of the list, even empty, is the request, so this must run before the module is
  // compiled. A second call finds the same list.
  module.getOrInsertNamedMetadata(getListName(features));
}

std::vector<cmpbep_entry_stats> gatherStatistics(const Module& module, uint32_t gpuId,
                                                 const gpu::cmpbep_hw_features& features, std::FILE* report) {
  std::vector<cmpbep_entry_stats> statistics;
  const NamedMDNode* list = module.getNamedMetadata(getListName(features));
  // Without a request there is no list, and the result is empty with nothing printed.
  if (!list) return statistics;
  if (report && !statisticsModuleName.empty()) std::fprintf(report, "\nModule: %s\n", statisticsModuleName.c_str());
  for (const MDNode* entry : list->operands()) {
    // The first operand must still refer to a function, which supplies the printed name and the
    // variant flags.
    const Function& function = *mdconst::extract<Function>(entry->getOperand(0));
    // Results follow the order of the list and carry no function name, so a caller can match them
    // to entry points only by that order.
    statistics.push_back(readEntry(*entry, function));
    if (report) ReportPrinter(report, gpuId, features).print(function.getName(), statistics.back());
  }
  return statistics;
}

}  // namespace quor
