// The allocation of consecutive indices to symbols that share one range, such as the texture and sampler slots, where
// some symbols want small indices for the shorter instruction forms.
#pragma once

#include <llvm/ADT/MapVector.h>

#include <map>
#include <optional>

#include "compiler/program/symbols.h"

namespace quor {

// Why a candidate would like a small index.
enum class IndexWish : uint8_t {
  CubeLookup = 1 << 0,
  Paired = 1 << 1,  // It shares a message with its partner.
  Fused = 1 << 2,   // It shares a message with a varying load.
};

// A symbol that needs `size` consecutive indices.
struct QuorIndexCandidate {
  SymbolRef symbol;
  uint32_t sequence;  // The order of first appearance.
  uint32_t size;
  int weight = 1;
  Flags<IndexWish> wishes;
  QuorIndexCandidate* partner = nullptr;
  std::optional<uint32_t> index;

  // Heavier ones come first, then smaller ones, then earlier ones.
  bool precedes(const QuorIndexCandidate& other) const {
    return std::tuple(-weight, size, sequence) < std::tuple(-other.weight, other.size, other.sequence);
  }
};

// The symbols that share one range of indices.
class QuorIndexGroup {
 public:
  // Does nothing for a symbol that has a candidate already.
  void addCandidate(SymbolRef symbol);
  // Null when the symbol has none.
  QuorIndexCandidate* find(SymbolRef symbol);
  auto candidates() { return llvm::make_pointee_range(llvm::make_second_range(candidates_)); }

  // Gives a candidate the index that it came with. Unless `mayOverlap`, that fails where the indices are taken.
  void presetIndex(QuorIndexCandidate& candidate, uint32_t index, bool mayOverlap);
  // Places a candidate at the first fit, if it has no index yet and the fit is at most `limit`.
  bool assignUpTo(QuorIndexCandidate& candidate, uint32_t limit);
  // Places all candidates that have no index yet.
  void allocateGroup();

 private:
  llvm::MapVector<llvm::MDNode*, std::unique_ptr<QuorIndexCandidate>> candidates_;
  std::map<uint64_t, uint64_t> freeRanges_ = {{0, kNoSymbolAddress}};  // From start to end.

  void take(QuorIndexCandidate& candidate, uint32_t index);
  // False when the candidate had to give up a wish and must queue again.
  bool tryToPlace(QuorIndexCandidate& candidate);
};

// Gives each candidate of the sets a partner from the last set that holds it, or takes its wish to be paired away.
void pairCandidates(llvm::ArrayRef<llvm::SmallVector<QuorIndexCandidate*, 4>> sets);

inline constexpr int kPairWeight = 2;
inline constexpr int kLowIndexWeight = 3;
// The largest index that the fused, dual and short cube messages can name.
inline constexpr uint32_t kLowIndexLimit = 3;

}  // namespace quor
