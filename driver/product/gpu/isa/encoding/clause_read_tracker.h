#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "gpu/isa/encoding/slot_solver.h"

// What the tuples of a clause read through their FAU byte: a slot of the fast-access uniforms, or an entry of the
// clause's constants. The clause former tracks these reads tuple by tuple as it fills a clause, and the encoder packs
// the same reads into the clause's entries.
namespace quor::gpu::isa {

// A tuple reads two FAU slots, or an FAU slot and a constant, or constants that no entry holds together.
inline constexpr std::string_view kFauConflict = "Conflict in FAU-RAM encoding";

// A constant as the clause's entries hold it: a number of the clause's width, or a word of an address or symbol,
// without modifiers.
Operand normalisedConstant(const Operand& operand, bool is64);

// The distinct values that one tuple reads through its FAU byte. A tuple reads one FAU slot, or one entry of
// constants: two words in a 32-bit clause, one value in a 64-bit clause. The upper word of an address brings its lower
// word along.
class VestrelReadGroup {
 public:
  VestrelReadGroup() = default;
  explicit VestrelReadGroup(bool is64) : is64_(is64) {}

  // Adds what a source reads: an FAU slot, or a constant. Gives an error message, or an empty one.
  std::string_view add(const Operand& operand);

  std::span<const Operand> constants() const { return {constants_.data(), constantCount_}; }
  bool readsConstant() const { return constantCount_ != 0; }
  // The constants that are distances.
  unsigned distanceCount() const;
  // Whether it needs an entry: a lone zero is read from the FAU's zero slot instead.
  bool needsEntry() const { return constantCount_ > 1 || (constantCount_ == 1 && !constants_[0].isZero()); }
  // Whether a solver takes the two alike: neither needs an entry, or both read the same constants.
  bool takesSameEntryAs(const VestrelReadGroup& other) const;

 private:
  std::array<Operand, kWordsPerEntry> constants_;
  uint8_t constantCount_ = 0;
  std::optional<uint32_t> fauSlot_;
  bool is64_ = false;
};

// Adds the tuple that reads `group` to the solver; one that needs no entry reads nothing there.
void addToSolver(VestrelSlotSolver& solver, const VestrelReadGroup& group);

// Whether `entryCount` entries fit beside `tupleCount` tuples: an error message, or an empty one. `hasPlainEntry`
// tells whether some entry holds no distance, which only such an entry may sit where the PC-relative codes have no
// room.
std::string_view constantRoomError(unsigned tupleCount, unsigned entryCount, bool hasPlainEntry);

// What the constants of a clause take so far. Each tuple that is added and not yet committed counts as an entry of its
// own, and its distances as words of that entry.
struct VestrelClauseReadCounts {
  unsigned entries = 0;
  unsigned distances = 0;  // Words of those entries that hold a distance.
};

// What the last solve laid out.
struct VestrelClauseReadSolution {
  bool solved = true;  // Whether it placed every tuple.
  VestrelClauseReadCounts counts;
  bool hasPlainEntry = false;
};

// A solver of a clause's width with the groups that it holds, which it brings to those of another clause only when that
// is to be solved: it takes back the groups from the first that differs and adds the rest.
class VestrelHeldSolver {
 public:
  explicit VestrelHeldSolver(bool is64);
  VestrelHeldSolver(const VestrelHeldSolver& other);
  VestrelHeldSolver& operator=(const VestrelHeldSolver& other);

  // Whether it holds `groups`, as a solver takes them.
  bool holds(std::span<const VestrelReadGroup> groups) const;
  // Solves for `groups`, at most one for each tuple of a clause, and tells what it laid out.
  VestrelClauseReadSolution solve(std::span<const VestrelReadGroup> groups);

 private:
  unsigned countKept(std::span<const VestrelReadGroup> groups) const;

  std::unique_ptr<VestrelSlotSolver> solver_;
  std::array<VestrelReadGroup, maxClauseTuples> held_;
  unsigned heldCount_ = 0;
};

// The constants that groups read, one group for each tuple of a clause, as the solutions are found by: groups that need
// no entry are left out, as they change no solution. It keeps the hash of each of its beginnings, so that a group is
// added or taken back at the end without going over those before it. A symbol is named by the order in which the key
// first meets it: a solve tells symbols apart only by whether two are the same, so groups that name other symbols one
// for one have the same solution, as code that repeats does with a new label each time.
class VestrelClauseReadKey {
 public:
  explicit VestrelClauseReadKey(bool is64);
  VestrelClauseReadKey(std::span<const VestrelReadGroup> groups, bool is64);

  void add(const VestrelReadGroup& group);
  // Takes back the last group that was added and needed an entry.
  void removeLast();
  unsigned groupCount() const { return groupCount_; }
  uint64_t hash() const { return hashes_[groupCount_]; }

  bool operator==(const VestrelClauseReadKey& other) const;

 private:
  // A constant as the key holds it: its value, and its index, kind and half packed in a word of their own, so that
  // two words have no padding between them and compare, and hash, as two numbers.
  struct Word {
    uint64_t value;
    uint64_t tag;
  };
  // `name` stands for the index of a symbol, and is the index of anything else.
  static Word wordOf(const Operand& constant, uint32_t name);
  // The name of the symbol that the constant of the next word refers to, which the words before it give where they
  // refer to it too.
  uint32_t nameOf(const Operand& symbol);

  // Only the first `groupCount_` sizes, symbol counts and hashes after the first, and `wordCount_` words and symbols,
  // are set, so that a key costs little to make.
  bool is64_;
  uint8_t groupCount_;
  uint8_t wordCount_;
  std::array<uint8_t, maxClauseTuples> sizes_;  // The words of each group.
  std::array<Word, maxClauseTuples * kWordsPerEntry> words_;
  // By word: the index of the symbol that it refers to, or kNoSymbol.
  static constexpr uint32_t kNoSymbol = ~uint32_t{0};
  std::array<uint32_t, maxClauseTuples * kWordsPerEntry> symbols_;
  // Of the first groups: none, one, and so on. The symbols that they name.
  std::array<uint8_t, maxClauseTuples + 1> symbolCounts_;
  // Of the first groups too. Each is the hash of the one before mixed with the group's words.
  std::array<uint64_t, maxClauseTuples + 1> hashes_;
};

// The solutions of the last solves, by the constants that the tuples read, for those that ask about the same tuples
// again: a clause former's trials of candidates, its check of the clause that it then places, and the clauses of code
// that repeats. Holds a few hundred, the newest in place of one that comes to the same place, and four times as many
// each time that it has solved as many times as it has places, up to a few thousand: the many regions of a large
// shader ask about constants that they share with regions far back.
class VestrelClauseReadSolutions {
 public:
  // The solution kept for the groups, or else that of `solve`, which is then kept.
  template <typename Solve>
  VestrelClauseReadSolution solution(std::span<const VestrelReadGroup> groups, bool is64, Solve&& solve) {
    return solution(VestrelClauseReadKey(groups, is64), solve);
  }
  template <typename Solve>
  VestrelClauseReadSolution solution(const VestrelClauseReadKey& key, Solve&& solve) {
    const uint64_t hash = key.hash();
    Place& place = places_[hash % placeCount_];
    if (place.solution && place.hash == hash && place.key == key) return *place.solution;
    place = {solve(), key, hash};
    const VestrelClauseReadSolution solved = *place.solution;
    if (++solvesSinceGrowth_ == placeCount_ && placeCount_ < kMostPlaces) grow();
    return solved;
  }

 private:
  static constexpr unsigned kFirstPlaces = 256;
  static constexpr unsigned kMostPlaces = 4096;
  static constexpr unsigned kGrowth = 4;

  struct Place {
    std::optional<VestrelClauseReadSolution> solution;
    VestrelClauseReadKey key{false};  // Set with `solution`.
    uint64_t hash;                    // Of `key`, set with it.
  };

  // Takes the solutions that it holds into four times as many places.
  void grow();

  unsigned placeCount_ = kFirstPlaces;
  std::unique_ptr<Place[]> places_ = std::unique_ptr<Place[]>(new Place[kFirstPlaces]);
  unsigned solvesSinceGrowth_ = 0;
};

// A trial that was taken back, to be taken up again without solving: the group tried and what the solve found.
struct VestrelClauseReadChange {
  unsigned key = 0;
  VestrelReadGroup group;
  VestrelClauseReadSolution solution;
};

// A trial, with what it changed for taking it back.
struct VestrelClauseReadTrial {
  VestrelClauseReadChange change;
  std::optional<unsigned> lastKey;            // Before it.
  VestrelClauseReadSolution solution;         // Before it.
  bool added = false;                         // Whether the group tried was committed.
  std::optional<VestrelReadGroup> withdrawn;  // The committed group that it replaced.
};

struct VestrelClauseReadState {
  bool is64 = false;  // As the clause; chooses the solver.
  VestrelClauseReadSolution solution;
  std::array<VestrelReadGroup, maxClauseTuples> pending;
  uint8_t pendingCount = 0;
  std::array<VestrelReadGroup, maxClauseTuples> committed;  // In order.
  uint8_t committedCount = 0;
  // Of the first `keyedCount` committed groups, so that a trial adds only its own group to it, and a commit only the
  // groups committed since the key last caught up. Groups are committed after the others, so the first stay as they
  // were until one of them is taken back, by an addition under the last key or by `undo`, which lowers the count to
  // the groups that stay; a commit brings the key up to all of them.
  VestrelClauseReadKey committedKey{is64};
  uint8_t keyedCount = 0;
  std::optional<VestrelHeldSolver> solver;  // Made by the first solve.
  VestrelClauseReadTrial trial;             // The last.
};

// The entries of constants that a clause needs, as it grows a tuple at a time. Each tuple's reads are added under a
// key; adding under the key of the last addition replaces that, as a tuple that gains its second instruction does. The
// clause former keeps one for the clause that it fills, and weighs a candidate by a trial that it then takes back.
class VestrelClauseReadTracker {
 public:
  VestrelClauseReadTracker() : VestrelClauseReadTracker(false) {}
  // Its solves are kept in `solutions`, when given, and not made again where it has them.
  explicit VestrelClauseReadTracker(bool is64, VestrelClauseReadSolutions* solutions = nullptr);
  VestrelClauseReadTracker(const VestrelClauseReadTracker& other);
  VestrelClauseReadTracker& operator=(const VestrelClauseReadTracker& other);
  VestrelClauseReadTracker(VestrelClauseReadTracker&&) = default;
  VestrelClauseReadTracker& operator=(VestrelClauseReadTracker&&) = default;

  // Forgets every group, as a new tracker of the same width and solutions.
  void clear();
  // Forgets every group, as a new tracker of the width given with the same solutions, in the storage that it has, and
  // with the solver that it has for that width: a clause former starts a tracker for each clause that it fills.
  void reset(bool is64);
  // A group that needs no entry changes nothing, and does not replace the last addition.
  void addInstruction(unsigned key, const VestrelReadGroup& group);
  // Gives the pending groups to the solver and solves. False when some tuple's values fit no entry.
  bool commit();
  // Adds the group under the key and commits, as those two do, and keeps what `undo` needs. Nothing may be pending.
  bool tryInstruction(unsigned key, const VestrelReadGroup& group);
  // Takes back the last trial, which must be what changed the tracker last: counts and answers are then those before
  // it. Returns the trial, for `redo`. Neither touches the solver, which catches up when a commit needs it.
  VestrelClauseReadChange undo();
  // Takes up again a trial that `undo` took back, as `tryInstruction` would, without solving. The tracker must be as it
  // was when the trial was made.
  void redo(const VestrelClauseReadChange& change);
  // What `tryInstruction` and then `undo` give, leaving the tracker as it is. A group that needs no entry, or that
  // takes the same entry as the group that it would replace under the last key, changes no solution, and is neither
  // tried nor solved.
  VestrelClauseReadChange weigh(unsigned key, const VestrelReadGroup& group);

  VestrelClauseReadCounts counts() const;
  // What the last solve laid out.
  const VestrelClauseReadSolution& solution() const;
  // What a solve of `groups`, one for each tuple of a clause of the width given, lays out, when they are the committed
  // groups, with `change` taken up again as `redo` would when it is given: the last solve's layout, or the change's.
  // Nothing when they differ, or when groups are pending. Groups that need no entry are passed over, as the solutions
  // are found without them.
  std::optional<VestrelClauseReadSolution> solutionOf(std::span<const VestrelReadGroup> groups, bool is64,
                                                      const VestrelClauseReadChange* change = nullptr) const;
  // Whether every entry is of the one kind that may not take the split room, a distance: no committed entry is plain,
  // and each pending tuple reads a distance. True with nothing added.
  bool allUniform() const;

 private:
  // Adds the pending groups to the committed ones.
  void commitPending();
  // Takes back the last committed group.
  void withdrawLast();

  std::unique_ptr<VestrelClauseReadState> state_;
  std::optional<unsigned> lastKey_;
  VestrelClauseReadSolutions* solutions_ = nullptr;
};

}  // namespace quor::gpu::isa
