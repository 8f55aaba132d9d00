// Places the candidates of an index group in the free ranges, preset indices first, then by weight, size and order.

#include "compiler/codegen/passes/index_group.h"

using namespace llvm;

namespace quor {
namespace {

void giveUp(QuorIndexCandidate& candidate, IndexWish wish) {
  if (!candidate.wishes.has(wish)) return;
  candidate.wishes.clear(wish);
  candidate.weight -= wish == IndexWish::Paired ? kPairWeight : kLowIndexWeight;
}

// Weights can fall while candidates queue, so the first is searched anew each time. The queue must
// not be empty.
QuorIndexCandidate* takeFirst(SmallVectorImpl<QuorIndexCandidate*>& queue) {
  auto first = std::min_element(queue.begin(), queue.end(), [](auto* a, auto* b) { return a->precedes(*b); });
  QuorIndexCandidate* candidate = *first;
  queue.erase(first);
  return candidate;
}

}  // namespace

void QuorIndexGroup::addCandidate(SymbolRef symbol) {
  if (find(symbol)) return;
  uint32_t sequence = candidates_.size();
  uint32_t size = std::max(getSymbolArraySize(symbol), 1u);
  candidates_[symbol.node()].reset(new QuorIndexCandidate{symbol, sequence, size});
}

QuorIndexCandidate* QuorIndexGroup::find(SymbolRef symbol) {
  auto found = candidates_.find(symbol.node());
  return found == candidates_.end() ? nullptr : found->second.get();
}

// Cuts the taken indices out of whatever free ranges they touch, which may be none when a preset
// overlaps. Taking 2 indices at 4 from the range 0 to 100 leaves 0 to 4 and 6 to 100, ends
// excluded.
void QuorIndexGroup::take(QuorIndexCandidate& candidate, uint32_t index) {
  uint64_t takenEnd = uint64_t{index} + candidate.size;
  std::map<uint64_t, uint64_t> remaining;
  for (auto [start, end] : freeRanges_) {
    if (start < index) remaining[start] = std::min<uint64_t>(end, index);
    if (end > takenEnd) remaining[std::max(start, takenEnd)] = end;
  }
  freeRanges_ = std::move(remaining);
  candidate.index = index;
}

void QuorIndexGroup::presetIndex(QuorIndexCandidate& candidate, uint32_t index, bool mayOverlap) {
  auto holdsIt = [&](const auto& range) {
    return range.first <= index && uint64_t{index} + candidate.size <= range.second;
  };
  if (mayOverlap || any_of(freeRanges_, holdsIt)) take(candidate, index);
}

bool QuorIndexGroup::assignUpTo(QuorIndexCandidate& candidate, uint32_t limit) {
  // The ranges are in rising order, so if the first that is large enough starts beyond the limit,
  // no lower one fits. The limit is for the first index only: with size 2 and indices 1 and 6
  // onwards free, the fit is 6.
  auto fit = find_if(freeRanges_, [&](const auto& range) { return range.second - range.first >= candidate.size; });
  if (candidate.index || fit == freeRanges_.end() || fit->first > limit) return false;
  take(candidate, fit->first);
  return true;
}

bool QuorIndexGroup::tryToPlace(QuorIndexCandidate& candidate) {
  // Only the first wish still held is tried. When it fails, the candidate loses that wish's weight
  // and queues again, since others may now precede it.
  for (IndexWish wish : {IndexWish::Fused, IndexWish::Paired, IndexWish::CubeLookup}) {
    if (!candidate.wishes.has(wish)) continue;
    QuorIndexCandidate* partner = wish == IndexWish::Paired ? candidate.partner : nullptr;
    // A pair needs room for the partner too, and is pointless once the partner lies elsewhere.
    if (!(partner && partner->index) && assignUpTo(candidate, kLowIndexLimit - (partner != nullptr))) {
      if (partner) assignUpTo(*partner, kNoSymbolAddress);
      return true;
    }
    giveUp(candidate, wish);
    if (partner) giveUp(*partner, wish);
    return false;
  }
  // True even when nothing fits, as otherwise the candidate would queue for ever; its index then
  // stays empty.
  assignUpTo(candidate, kNoSymbolAddress);
  return true;
}

void QuorIndexGroup::allocateGroup() {
  SmallVector<QuorIndexCandidate*, 16> queue;
  for (auto& [node, candidate] : candidates_) queue.push_back(candidate.get());
  while (!queue.empty()) {
    QuorIndexCandidate* candidate = takeFirst(queue);
    // A partner placed along with another candidate is still queued and is just dropped here. Each
    // failed attempt removes a wish, so the loop ends.
    if (!candidate->index && !tryToPlace(*candidate)) queue.push_back(candidate);
  }
}

void pairCandidates(ArrayRef<SmallVector<QuorIndexCandidate*, 4>> sets) {
  DenseMap<QuorIndexCandidate*, ArrayRef<QuorIndexCandidate*>> lastSet;
  SmallVector<QuorIndexCandidate*, 8> queue;
  for (const auto& set : sets) {
    for (QuorIndexCandidate* candidate : set) {
      if (!is_contained(queue, candidate)) queue.push_back(candidate);
      lastSet[candidate] = set;
    }
  }
  llvm::sort(queue, [](auto* a, auto* b) { return a->precedes(*b); });
  while (!queue.empty()) {
    QuorIndexCandidate* candidate = takeFirst(queue);
    // The queue is sorted and erasing keeps its order, so this finds the first in precedence of
    // those left in the set. With sets {A, B} and {B, C}, B looks only in the second; if A comes
    // first, it takes B, and C loses its wish.
    auto partner = find_if(queue, [&](QuorIndexCandidate* other) { return is_contained(lastSet[candidate], other); });
    if (partner == queue.end()) {
      giveUp(*candidate, IndexWish::Paired);
      continue;
    }
    candidate->partner = *partner;
    (*partner)->partner = candidate;
    queue.erase(partner);
  }
}

}  // namespace quor
