/*
 * Collects the constants that each tuple of a shader clause reads, finds how many shared entries
 * they take, and checks that those entries fit beside the tuples. Reads gather in a group per
 * tuple; a tracker holds groups as pending, moves them to the committed ones, and asks a solver or
 * a store of earlier solutions for the layout. The store is searched by a key that follows the
 * committed groups and may lag behind them until the next commit. A candidate is tried, taken back
 * and taken up again by restoring saved state, so the solver is left alone until a solve is
 * needed.
 */
#include "gpu/isa/encoding/clause_read_tracker.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "cutils/golden_ratio_mixer.h"
#include "gpu/isa/encoding/clause_layout.h"
#include "gpu/isa/encoding/constant_pair_packer.h"

namespace quor::gpu::isa {
namespace {

constexpr std::string_view kTooManyConstants = "Too many constants in Clause";
constexpr std::string_view kTooManyDistances = "Too many constants requiring PC-relative modification in clause";

Operand lowWordOf(Operand address) {
  address.high = false;
  return address;
}

std::unique_ptr<VestrelSlotSolver> makeSolver(bool is64) {
  if (is64) return std::make_unique<VestrelDistinctValueSolver>();
  return std::make_unique<VestrelConstantPairPacker>();
}

}  // namespace

// A Null operand is taken as a number too. In a 32-bit clause the upper half is dropped, so
// 0xFFFFFFFF00000001 and 1 become equal and share a word.
Operand normalisedConstant(const Operand& operand, bool is64) {
  if (operand.is(OperandKind::Null) || operand.is(OperandKind::Constant)) {
    return Operand::constant(is64 ? operand.value : static_cast<uint32_t>(operand.value));
  }
  return operand.with({});
}

std::string_view VestrelReadGroup::add(const Operand& operand) {
  if (operand.is(OperandKind::Fau)) {
    // Any constant shuts out an FAU slot, even a lone zero that would need no entry. Reading the
    // same slot twice is accepted.
    if (readsConstant() || (fauSlot_ && *fauSlot_ != operand.index)) return kFauConflict;
    fauSlot_ = operand.index;
    return {};
  }
  if (fauSlot_) return kFauConflict;
  Operand value = normalisedConstant(operand, is64_);
  // The lower word goes in first, so the upper word of an address takes two places: a 32-bit group
  // that holds 5 takes the lower word and then fails on the upper. The lower word stays after such
  // an error, so the group is not what it was before the call.
  if (!canLow(value)) {
    if (std::string_view error = add(lowWordOf(value)); !error.empty()) return error;
  }
  // This comes before the room check, so a full group still accepts a value that it already holds.
  if (std::ranges::find(constants(), value) != constants().end()) return {};
  if (constantCount_ < (is64_ ? 1 : kWordsPerEntry)) {
    constants_[constantCount_++] = value;
    return {};
  }
  return is64_ ? "Too many constants in Tuple: max 1 in 64-bit Clause" : "Too many constants in Tuple";
}

unsigned VestrelReadGroup::distanceCount() const {
  return static_cast<unsigned>(std::ranges::count_if(constants(), isDistance));
}

bool VestrelReadGroup::takesSameEntryAs(const VestrelReadGroup& other) const {
  if (!needsEntry() || !other.needsEntry()) return needsEntry() == other.needsEntry();
  // The order of the words counts: the same two added the other way round compare as different,
  // which costs a new solve but changes no answer. The FAU slot is ignored, as solvers never see
  // it.
  return std::ranges::equal(constants(), other.constants());
}

void addToSolver(VestrelSlotSolver& solver, const VestrelReadGroup& group) {
  std::span<const Operand> values = group.constants();
  // A tuple without an entry is still added, so that the solver holds one tuple for each group and
  // `VestrelHeldSolver` can take back one for one.
  if (!group.needsEntry()) return solver.addNone();
  if (values.size() == 1) return solver.addSingle(values[0]);
  solver.addPair(values[0], values[1]);
}

// The clause's entries fill the room that its tuples leave in their quadwords, then quadwords of two entries, the last
// padded. Where that room is split, it cannot hold a distance, and a plain entry moves there: the padding, or else two
// more. Each tuple reads one entry at most, so the tuples' FAU bytes can name every entry that is read.
std::string_view constantRoomError(unsigned tupleCount, unsigned entryCount, bool hasPlainEntry) {
  unsigned embedded = hasEmbeddedConstantSlot(tupleCount);
  auto quadwords = [&](unsigned entries) {
    // Rounds up the entries that the embedded slot does not take. With one embedded slot, 3
    // entries need (3 + 2 - 1 - 1) / 2 = 1 more quadword and 4 need 2; with none of either, adding
    // before subtracting keeps the unsigned sum from wrapping.
    return tupleQuadwordCount(tupleCount) + (entries + kEntriesPerQuadword - 1 - embedded) / kEntriesPerQuadword;
  };
  if (quadwords(entryCount) > maxClauseQuadwords) return kTooManyConstants;
  // Counts the padding as an entry: with one embedded slot, 2 entries become 3 and 3 stay 3.
  // Equality with `entryCount` below therefore means that there is no padding to move into the
  // split room.
  unsigned laid = entryCount + (entryCount + embedded) % kEntriesPerQuadword;
  if (hasSplitConstantSlot(tupleCount) && !hasPlainEntry && laid == entryCount) {
    if (tupleCount <= laid) return kTooManyDistances;
    laid += kEntriesPerQuadword;
  }
  // Padding alone never adds a quadword, so this fails only when two entries were added above: 3
  // distances with an embedded slot grow to 5 entries, and from one further quadword to two.
  return quadwords(laid) > maxClauseQuadwords ? kTooManyDistances : std::string_view();
}

VestrelHeldSolver::VestrelHeldSolver(bool is64) : solver_(makeSolver(is64)) {}

// The solver is owned through its base type, so the copy needs `clone` to get one of the same
// width with the same tuples.
VestrelHeldSolver::VestrelHeldSolver(const VestrelHeldSolver& other)
    : solver_(other.solver_->clone()), held_(other.held_), heldCount_(other.heldCount_) {}

VestrelHeldSolver& VestrelHeldSolver::operator=(const VestrelHeldSolver& other) {
  if (this != &other) *this = VestrelHeldSolver(other);
  return *this;
}

unsigned VestrelHeldSolver::countKept(std::span<const VestrelReadGroup> groups) const {
  unsigned kept = 0;
  while (kept < std::min<size_t>(heldCount_, groups.size()) && held_[kept].takesSameEntryAs(groups[kept])) ++kept;
  return kept;
}

bool VestrelHeldSolver::holds(std::span<const VestrelReadGroup> groups) const {
  return heldCount_ == groups.size() && countKept(groups) == heldCount_;
}

VestrelClauseReadSolution VestrelHeldSolver::solve(std::span<const VestrelReadGroup> groups) {
  assert(groups.size() <= held_.size() && "a group for each tuple of a clause");
  // The solver gives tuples back only from the end. Holding A, B, C and asked for A, D, it keeps
  // A, takes back C and B, and then adds D.
  for (unsigned kept = countKept(groups); heldCount_ > kept; --heldCount_) solver_->removeLastTuple();
  for (; heldCount_ < groups.size(); ++heldCount_) {
    held_[heldCount_] = groups[heldCount_];
    addToSolver(*solver_, groups[heldCount_]);
  }
  bool solved = solver_->solve();
  return {
      solved, {static_cast<unsigned>(solver_->entries().size()), solver_->specialCount()}, solver_->hasPlainEntry()};
}

VestrelClauseReadKey::VestrelClauseReadKey(bool is64) : is64_(is64), groupCount_(0), wordCount_(0) {
  symbolCounts_[0] = 0;
  // The width seeds the hash, so equal constants in clauses of different widths start from
  // different states. The first hash and symbol count stand for the empty key, and `add` derives
  // the later ones from them.
  hashes_[0] = GoldenRatioMixer(is64).value();
}

VestrelClauseReadKey::VestrelClauseReadKey(std::span<const VestrelReadGroup> groups, bool is64)
    : VestrelClauseReadKey(is64) {
  for (const VestrelReadGroup& group : groups) add(group);
}

void VestrelClauseReadKey::add(const VestrelReadGroup& group) {
  if (!group.needsEntry()) return;
  assert(groupCount_ < maxClauseTuples && "a group for each tuple of a clause");
  GoldenRatioMixer hash(hashes_[groupCount_]);
  // Mixing in the size sets one group of two words apart from two groups of one word each.
  hash.mix(group.constants().size());
  // Must come before the loop, as `nameOf` reads and raises this count for each new symbol.
  symbolCounts_[groupCount_ + 1] = symbolCounts_[groupCount_];
  for (const Operand& constant : group.constants()) {
    const bool isSymbol = constant.is(OperandKind::Address) || constant.is(OperandKind::External);
    const Word word = wordOf(constant, isSymbol ? nameOf(constant) : constant.index);
    // Written only after `nameOf` has searched the earlier words. If a first group reads both
    // halves of symbol 57 and the next reads symbol 91, their names are 0, 0 and 1.
    symbols_[wordCount_] = isSymbol ? constant.index : kNoSymbol;
    words_[wordCount_++] = word;
    hash.mix(word.value).mix(word.tag);
  }
  sizes_[groupCount_++] = group.constants().size();
  hashes_[groupCount_] = hash.value();
}

void VestrelClauseReadKey::removeLast() {
  assert(groupCount_ != 0 && "a group to take back");
  // Lowering the counts is enough: the hash and symbol count of the shorter key are still in their
  // places, and the next `add` overwrites what lies beyond.
  wordCount_ -= sizes_[--groupCount_];
}

namespace {

// The tag holds the name in bits 0 to 31, the kind from bit 32 and the half from bit 40, so a kind
// must fit in eight bits to stay clear of the half.
constexpr unsigned kKindShift = 32;
constexpr unsigned kHighShift = 40;
constexpr uint64_t kNameMask = low_mask(kKindShift);

}  // namespace

uint32_t VestrelClauseReadKey::nameOf(const Operand& symbol) {
  for (unsigned word = 0; word < wordCount_; ++word) {
    // Only the index is compared, so an address and an external with the same index share a name;
    // the kind in the tag still tells them apart.
    if (symbols_[word] != kNoSymbol && symbols_[word] == symbol.index) return words_[word].tag & kNameMask;
  }
  return symbolCounts_[groupCount_ + 1]++;
}

VestrelClauseReadKey::Word VestrelClauseReadKey::wordOf(const Operand& constant, uint32_t name) {
  return {constant.value, uint64_t{name} | uint64_t{to_underlying(constant.kind)} << kKindShift |
                              uint64_t{constant.high} << kHighShift};
}

// The symbols' own indices are left out, which lets keys match when only the labels differ. The
// sizes must match as well, since the same words can be split into groups differently.
bool VestrelClauseReadKey::operator==(const VestrelClauseReadKey& other) const {
  static_assert(std::has_unique_object_representations_v<Word>, "words compare by their bytes");
  return is64_ == other.is64_ && groupCount_ == other.groupCount_ && wordCount_ == other.wordCount_ &&
         std::memcmp(sizes_.data(), other.sizes_.data(), groupCount_) == 0 &&
         std::memcmp(words_.data(), other.words_.data(), wordCount_ * sizeof(Word)) == 0;
}

void VestrelClauseReadSolutions::grow() {
  const unsigned count = placeCount_ * kGrowth;
  std::unique_ptr<Place[]> places(new Place[count]);
  for (Place& each : std::span(places_.get(), placeCount_)) {
    // No solution is lost here: places that differ modulo the old count also differ modulo a
    // multiple of it. Hash 1000 moves from place 232 of 256 to place 1000 of 1024. Empty places
    // are skipped because their hash was never set.
    if (each.solution) places[each.hash % count] = std::move(each);
  }
  places_ = std::move(places);
  placeCount_ = count;
  solvesSinceGrowth_ = 0;
}

// `solutions` is not owned, and copies of the tracker share it, so it must outlive them all.
VestrelClauseReadTracker::VestrelClauseReadTracker(bool is64, VestrelClauseReadSolutions* solutions)
    : state_(std::make_unique<VestrelClauseReadState>()), solutions_(solutions) {
  state_->is64 = is64;
  state_->committedKey = VestrelClauseReadKey(is64);
}

VestrelClauseReadTracker::VestrelClauseReadTracker(const VestrelClauseReadTracker& other)
    : state_(std::make_unique<VestrelClauseReadState>(*other.state_)),
      lastKey_(other.lastKey_),
      solutions_(other.solutions_) {}

VestrelClauseReadTracker& VestrelClauseReadTracker::operator=(const VestrelClauseReadTracker& other) {
  if (this != &other) *this = VestrelClauseReadTracker(other);
  return *this;
}

void VestrelClauseReadTracker::clear() { *this = VestrelClauseReadTracker(state_->is64, solutions_); }

// The groups beyond the counts are never read. A solver of the width stays: a solve brings it to the groups that it is
// given, from the first that differs from those that it holds, as the check of a clause former's clauses does with its
// own.
void VestrelClauseReadTracker::reset(bool is64) {
  // The state is missing only after the tracker was moved from; `clear` reads the width from the
  // state and so cannot serve there.
  if (!state_) {
    *this = VestrelClauseReadTracker(is64, solutions_);
    return;
  }
  VestrelClauseReadState& state = *state_;
  // Compared before the width is overwritten, as a solver works for one width only.
  if (state.is64 != is64) state.solver.reset();
  state.is64 = is64;
  state.solution = {};
  state.pendingCount = 0;
  state.committedCount = 0;
  state.committedKey = VestrelClauseReadKey(is64);
  state.keyedCount = 0;
  state.trial = {};
  lastKey_.reset();
}

void VestrelClauseReadTracker::addInstruction(unsigned key, const VestrelReadGroup& group) {
  if (!group.needsEntry()) return;
  VestrelClauseReadState& state = *state_;
  // The newest group is the last pending one, or the last committed one when nothing is pending.
  // Adding A and then B under key 3 leaves only B, whether or not A was committed in between.
  if (lastKey_ == key) {
    if (state.pendingCount != 0) {
      --state.pendingCount;
    } else if (state.committedCount != 0) {
      withdrawLast();
    }
  }
  lastKey_ = key;
  state.pending[state.pendingCount++] = group;
}

void VestrelClauseReadTracker::commitPending() {
  VestrelClauseReadState& state = *state_;
  // Only groups that need an entry get this far, so the committed groups and those of the key
  // count alike. The key and the solution are left to the caller.
  for (const VestrelReadGroup& group : std::span(state.pending).first(state.pendingCount)) {
    state.committed[state.committedCount++] = group;
  }
  state.pendingCount = 0;
}

void VestrelClauseReadTracker::withdrawLast() {
  VestrelClauseReadState& state = *state_;
  --state.committedCount;
  // The key may still hold the group taken back; the lower count tells the next commit to drop it.
  // With 4 committed and 2 keyed, the count stays at 2.
  state.keyedCount = std::min(state.keyedCount, state.committedCount);
}

bool VestrelClauseReadTracker::commit() {
  VestrelClauseReadState& state = *state_;
  if (state.pendingCount == 0) return state.solution.solved;
  commitPending();
  std::span<const VestrelReadGroup> committed = std::span(state.committed).first(state.committedCount);
  auto solve = [&] {
    // Made only when a solve is really needed, so a tracker whose solutions are all found in the
    // store never builds a solver.
    if (!state.solver) state.solver.emplace(state.is64);
    return state.solver->solve(committed);
  };
  // Groups taken back must leave the key before new ones join it: where C replaced B after A, the
  // key drops B and then adds C.
  VestrelClauseReadKey& key = state.committedKey;
  while (key.groupCount() > state.keyedCount) key.removeLast();
  for (const VestrelReadGroup& group : committed.subspan(state.keyedCount)) key.add(group);
  state.keyedCount = state.committedCount;
  assert(key == VestrelClauseReadKey(committed, state.is64) && "the key follows the committed groups");
  state.solution = solutions_ ? solutions_->solution(state.committedKey, solve) : solve();
  return state.solution.solved;
}

bool VestrelClauseReadTracker::tryInstruction(unsigned key, const VestrelReadGroup& group) {
  VestrelClauseReadState& state = *state_;
  assert(state.pendingCount == 0 && "a trial starts from committed groups");
  // Saved before `addInstruction`, which changes the last key and may withdraw a committed group
  // whose place the commit then overwrites.
  state.trial = {.change = {.key = key, .group = group}, .lastKey = lastKey_, .solution = state.solution};
  if (group.needsEntry()) {
    state.trial.added = true;
    if (lastKey_ == key && state.committedCount != 0) state.trial.withdrawn = state.committed[state.committedCount - 1];
    addInstruction(key, group);
  }
  bool solved = commit();
  state.trial.change.solution = state.solution;
  return solved;
}

void VestrelClauseReadTracker::redo(const VestrelClauseReadChange& change) {
  VestrelClauseReadState& state = *state_;
  assert(state.pendingCount == 0 && "a trial starts from committed groups");
  addInstruction(change.key, change.group);
  // The key is left behind until the next commit, and no trial is recorded, so `undo` cannot take
  // this back.
  commitPending();
  state.solution = change.solution;
}

// With nothing pending, the last solution is that of the committed groups, and a solve sees of a group only the
// constants that `takesSameEntryAs` compares.
VestrelClauseReadChange VestrelClauseReadTracker::weigh(unsigned key, const VestrelReadGroup& group) {
  const VestrelClauseReadState& state = *state_;
  assert(state.pendingCount == 0 && "a trial starts from committed groups");
  // Returning here skips the solve, yet the change still carries the new group, so `redo` puts it
  // in place of the old one.
  bool replacesItsLike =
      lastKey_ == key && state.committedCount != 0 && state.committed[state.committedCount - 1].takesSameEntryAs(group);
  if (!group.needsEntry() || replacesItsLike) return {.key = key, .group = group, .solution = state.solution};
  tryInstruction(key, group);
  return undo();
}

const VestrelClauseReadSolution& VestrelClauseReadTracker::solution() const { return state_->solution; }

std::optional<VestrelClauseReadSolution> VestrelClauseReadTracker::solutionOf(
    std::span<const VestrelReadGroup> groups, bool is64, const VestrelClauseReadChange* change) const {
  const VestrelClauseReadState& state = *state_;
  if (state.pendingCount != 0 || is64 != state.is64) return std::nullopt;
  // The groups that `redo` would commit: the change's in place of the last when it comes under the same key.
  std::span<const VestrelReadGroup> kept = std::span(state.committed).first(state.committedCount);
  const VestrelReadGroup* added = nullptr;
  if (change && change->group.needsEntry()) {
    added = &change->group;
    if (lastKey_ == change->key && !kept.empty()) kept = kept.first(kept.size() - 1);
  }
  auto same = [](const VestrelReadGroup& first, const VestrelReadGroup& second) {
    return std::ranges::equal(first.constants(), second.constants());
  };
  size_t next = 0;
  for (const VestrelReadGroup& group : groups) {
    if (!group.needsEntry()) continue;
    if (next < kept.size()) {
      if (!same(group, kept[next++])) return std::nullopt;
    } else if (added && next == kept.size()) {
      if (!same(group, *added)) return std::nullopt;
      ++next;
    } else {
      return std::nullopt;
    }
  }
  // Catches groups that end too early: with two kept and one added, `next` must have reached 3.
  if (next != kept.size() + (added != nullptr)) return std::nullopt;
  return change ? change->solution : state.solution;
}

VestrelClauseReadChange VestrelClauseReadTracker::undo() {
  VestrelClauseReadState& state = *state_;
  const VestrelClauseReadTrial& trial = state.trial;
  // Copied because `trial` refers into the state, where it is cleared before the return.
  VestrelClauseReadChange change = trial.change;
  if (trial.added) {
    withdrawLast();
    // The key is not extended for the group put back: `withdrawLast` has lowered the keyed count,
    // so the next commit drops the tried group from the key and adds this one again.
    if (trial.withdrawn) state.committed[state.committedCount++] = *trial.withdrawn;
  }
  lastKey_ = trial.lastKey;
  state.solution = trial.solution;
  state.trial = {};
  return change;
}

VestrelClauseReadCounts VestrelClauseReadTracker::counts() const {
  const VestrelClauseReadState& state = *state_;
  VestrelClauseReadCounts counts = state.solution.counts;
  // An upper estimate, since a solve may let pending tuples share entries: 2 solved entries and 2
  // pending groups count as 4.
  counts.entries += state.pendingCount;
  for (const VestrelReadGroup& group : std::span(state.pending).first(state.pendingCount))
    counts.distances += group.distanceCount();
  return counts;
}

bool VestrelClauseReadTracker::allUniform() const {
  const VestrelClauseReadState& state = *state_;
  if (state.solution.hasPlainEntry) return false;
  // One distance is enough for a pending group, as its entry is then not plain even if the other
  // word is a number.
  return std::ranges::all_of(std::span(state.pending).first(state.pendingCount),
                             [](const VestrelReadGroup& group) { return group.distanceCount() != 0; });
}

}  // namespace quor::gpu::isa
