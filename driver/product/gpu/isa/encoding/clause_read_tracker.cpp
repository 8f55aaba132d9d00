#include "gpu/isa/encoding/clause_read_tracker.h"

#include <algorithm>
#include <cassert>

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

Operand normalisedConstant(const Operand& operand, bool is64) {
  if (operand.is(OperandKind::Null) || operand.is(OperandKind::Constant)) {
    return Operand::constant(is64 ? operand.value : static_cast<uint32_t>(operand.value));
  }
  return operand.with({});
}

std::string_view VestrelReadGroup::add(const Operand& operand) {
  if (operand.is(OperandKind::Fau)) {
    if (readsConstant() || (fauSlot_ && *fauSlot_ != operand.index)) return kFauConflict;
    fauSlot_ = operand.index;
    return {};
  }
  if (fauSlot_) return kFauConflict;
  Operand value = normalisedConstant(operand, is64_);
  if (!canLow(value)) {
    if (std::string_view error = add(lowWordOf(value)); !error.empty()) return error;
  }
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
  return std::ranges::equal(constants(), other.constants());
}

void addToSolver(VestrelSlotSolver& solver, const VestrelReadGroup& group) {
  std::span<const Operand> values = group.constants();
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
    return tupleQuadwordCount(tupleCount) + (entries + kEntriesPerQuadword - 1 - embedded) / kEntriesPerQuadword;
  };
  if (quadwords(entryCount) > maxClauseQuadwords) return kTooManyConstants;
  unsigned laid = entryCount + (entryCount + embedded) % kEntriesPerQuadword;
  if (hasSplitConstantSlot(tupleCount) && !hasPlainEntry && laid == entryCount) {
    if (tupleCount <= laid) return kTooManyDistances;
    laid += kEntriesPerQuadword;
  }
  return quadwords(laid) > maxClauseQuadwords ? kTooManyDistances : std::string_view();
}

VestrelHeldSolver::VestrelHeldSolver(bool is64) : solver_(makeSolver(is64)) {}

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
  for (unsigned kept = countKept(groups); heldCount_ > kept; --heldCount_) solver_->removeLastTuple();
  for (; heldCount_ < groups.size(); ++heldCount_) {
    held_[heldCount_] = groups[heldCount_];
    addToSolver(*solver_, groups[heldCount_]);
  }
  bool solved = solver_->solve();
  return {
      solved, {static_cast<unsigned>(solver_->entries().size()), solver_->specialCount()}, solver_->hasPlainEntry()};
}

VestrelClauseReadSolutions::Key VestrelClauseReadSolutions::keyOf(std::span<const VestrelReadGroup> groups, bool is64) {
  Key key;
  key.is64 = is64;
  key.groupCount = 0;
  key.wordCount = 0;
  for (const VestrelReadGroup& group : groups) {
    if (!group.needsEntry()) continue;
    key.sizes[key.groupCount++] = group.constants().size();
    for (const Operand& constant : group.constants())
      key.words[key.wordCount++] = {constant.value, constant.index, constant.kind, constant.high};
  }
  return key;
}

bool VestrelClauseReadSolutions::Key::operator==(const Key& other) const {
  return is64 == other.is64 && groupCount == other.groupCount && wordCount == other.wordCount &&
         std::equal(sizes.begin(), sizes.begin() + groupCount, other.sizes.begin()) &&
         std::equal(words.begin(), words.begin() + wordCount, other.words.begin());
}

uint64_t VestrelClauseReadSolutions::hashOf(const Key& key) {
  GoldenRatioMixer hash(key.is64);
  for (unsigned index = 0; index < key.groupCount; ++index) hash.mix(key.sizes[index]);
  for (const Word& word : std::span(key.words).first(key.wordCount))
    hash.mix(word.value).mix(word.index).mix(to_underlying(word.kind)).mix(word.high);
  return hash.value();
}

void VestrelClauseReadSolutions::grow() {
  const unsigned count = placeCount_ * kGrowth;
  std::unique_ptr<Place[]> places(new Place[count]);
  for (Place& each : std::span(places_.get(), placeCount_)) {
    if (each.solution) places[each.hash % count] = std::move(each);
  }
  places_ = std::move(places);
  placeCount_ = count;
  solvesSinceGrowth_ = 0;
}

VestrelClauseReadTracker::VestrelClauseReadTracker(bool is64, VestrelClauseReadSolutions* solutions)
    : state_(std::make_unique<VestrelClauseReadState>(VestrelClauseReadState{.is64 = is64})), solutions_(solutions) {}

VestrelClauseReadTracker::VestrelClauseReadTracker(const VestrelClauseReadTracker& other)
    : state_(std::make_unique<VestrelClauseReadState>(*other.state_)),
      lastKey_(other.lastKey_),
      solutions_(other.solutions_) {}

VestrelClauseReadTracker& VestrelClauseReadTracker::operator=(const VestrelClauseReadTracker& other) {
  if (this != &other) *this = VestrelClauseReadTracker(other);
  return *this;
}

void VestrelClauseReadTracker::clear() { *this = VestrelClauseReadTracker(state_->is64, solutions_); }

void VestrelClauseReadTracker::addInstruction(unsigned key, const VestrelReadGroup& group) {
  if (!group.needsEntry()) return;
  VestrelClauseReadState& state = *state_;
  if (lastKey_ == key) {
    if (state.pendingCount != 0) {
      --state.pendingCount;
    } else if (state.committedCount != 0) {
      --state.committedCount;
    }
  }
  lastKey_ = key;
  state.pending[state.pendingCount++] = group;
}

void VestrelClauseReadTracker::commitPending() {
  VestrelClauseReadState& state = *state_;
  for (const VestrelReadGroup& group : std::span(state.pending).first(state.pendingCount))
    state.committed[state.committedCount++] = group;
  state.pendingCount = 0;
}

bool VestrelClauseReadTracker::commit() {
  VestrelClauseReadState& state = *state_;
  if (state.pendingCount == 0) return state.solution.solved;
  commitPending();
  std::span<const VestrelReadGroup> committed = std::span(state.committed).first(state.committedCount);
  auto solve = [&] {
    if (!state.solver) state.solver.emplace(state.is64);
    return state.solver->solve(committed);
  };
  state.solution = solutions_ ? solutions_->solution(committed, state.is64, solve) : solve();
  return state.solution.solved;
}

bool VestrelClauseReadTracker::tryInstruction(unsigned key, const VestrelReadGroup& group) {
  VestrelClauseReadState& state = *state_;
  assert(state.pendingCount == 0 && "a trial starts from committed groups");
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
  commitPending();
  state.solution = change.solution;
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
  if (next != kept.size() + (added != nullptr)) return std::nullopt;
  return change ? change->solution : state.solution;
}

VestrelClauseReadChange VestrelClauseReadTracker::undo() {
  VestrelClauseReadState& state = *state_;
  const VestrelClauseReadTrial& trial = state.trial;
  VestrelClauseReadChange change = trial.change;
  if (trial.added) {
    --state.committedCount;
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
  counts.entries += state.pendingCount;
  for (const VestrelReadGroup& group : std::span(state.pending).first(state.pendingCount))
    counts.distances += group.distanceCount();
  return counts;
}

bool VestrelClauseReadTracker::allUniform() const {
  const VestrelClauseReadState& state = *state_;
  if (state.solution.hasPlainEntry) return false;
  return std::ranges::all_of(std::span(state.pending).first(state.pendingCount),
                             [](const VestrelReadGroup& group) { return group.distanceCount() != 0; });
}

}  // namespace quor::gpu::isa
