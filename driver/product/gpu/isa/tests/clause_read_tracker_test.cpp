#include "gpu/isa/encoding/clause_read_tracker.h"

#include <gmock/gmock.h>

#include <random>
#include <vector>

#include "gpu/isa/encoding/clause_constants.h"

namespace quor::gpu::isa {
namespace {

Operand constant(uint64_t bits) { return Operand::constant(bits); }

// Whether a tuple reading `operands` fits its FAU byte, and the constants it then reads.
struct GroupCase {
  const char* what;
  bool is64;
  std::vector<Operand> operands;
  bool fits;
  std::vector<Operand> constants;
};

TEST(VestrelReadGroup, TakesWhatOneFauByteReads) {
  Operand slot = Operand::fau(FauSlot(3), false), slotHigh = Operand::fau(FauSlot(3), true);
  Operand otherSlot = Operand::fau(FauSlot(4), false);
  Operand addressHigh = Operand::address(1, true);
  GroupCase cases[] = {
      {"a 32-bit clause reads numbers as words", false, {constant(0x100000005), constant(0x5)}, true, {constant(5)}},
      {"a 64-bit clause reads numbers whole", true, {constant(0x100000005), constant(0x5)}, false, {}},
      {"two words of a 32-bit entry", false, {constant(1), constant(2)}, true, {constant(1), constant(2)}},
      {"no third word", false, {constant(1), constant(2), constant(3)}, false, {}},
      {"an address's upper word brings its lower word along",
       false,
       {addressHigh},
       true,
       {Operand::address(1), addressHigh}},
      {"which a 64-bit entry has no room for", true, {addressHigh}, false, {}},
      {"both words of one FAU slot", false, {slot, slotHigh}, true, {}},
      {"not two FAU slots", false, {slot, otherSlot}, false, {}},
      {"not an FAU slot and a constant", false, {slot, constant(7)}, false, {}},
      {"not a constant and an FAU slot", false, {constant(7), slot}, false, {}},
  };
  for (const GroupCase& each : cases) {
    VestrelReadGroup group(each.is64);
    bool fits = true;
    for (const Operand& operand : each.operands) fits &= group.add(operand).empty();
    EXPECT_EQ(fits, each.fits) << each.what;
    if (!fits) continue;
    EXPECT_THAT(group.constants(), testing::ElementsAreArray(each.constants)) << each.what;
  }
}

VestrelReadGroup groupOf(std::initializer_list<Operand> operands, bool is64 = false) {
  VestrelReadGroup group(is64);
  for (const Operand& operand : operands) EXPECT_EQ(group.add(operand), "");
  return group;
}

// A key grown and cut back a group at a time is the key of the groups that it then holds, and hashes as that: groups
// that need no entry are left out, and groups that read the same words split otherwise are told apart.
TEST(VestrelClauseReadKey, GrowsAndShrinksAsTheKeyOfItsGroups) {
  std::mt19937 random(45);
  for (unsigned round = 0; round < 300; ++round) {
    const bool is64 = round % 4 == 0;
    VestrelClauseReadKey key(is64);
    std::vector<VestrelReadGroup> groups;  // Each needs an entry.
    for (unsigned step = 0; step < 3 * maxClauseTuples; ++step) {
      if (!groups.empty() && (groups.size() == maxClauseTuples || random() % 3 == 0)) {
        key.removeLast();
        groups.pop_back();
      } else {
        VestrelReadGroup group(is64);
        for (unsigned count = 1 + random() % 2; count > 0; --count) {
          Operand value = random() % 4 == 0 ? Operand::address(1 + random() % 2, !is64 && random() % 2 != 0)
                                            : constant(1 + random() % 3);
          if (!group.add(value).empty()) break;
        }
        if (!group.needsEntry()) continue;
        key.add(VestrelReadGroup(is64));
        key.add(group);
        groups.push_back(group);
      }
      const VestrelClauseReadKey made(groups, is64);
      ASSERT_EQ(key.groupCount(), groups.size()) << "round " << round;
      ASSERT_TRUE(key == made) << "round " << round;
      ASSERT_EQ(key.hash(), made.hash()) << "round " << round;
      ASSERT_FALSE(key == VestrelClauseReadKey(groups, !is64)) << "round " << round;
    }
  }
  std::array<VestrelReadGroup, 2> apart{groupOf({constant(1)}), groupOf({constant(2)})};
  std::array<VestrelReadGroup, 1> together{groupOf({constant(1), constant(2)})};
  EXPECT_FALSE(VestrelClauseReadKey(apart, false) == VestrelClauseReadKey(together, false));
}

// A solve tells symbols apart only by whether two are the same: groups that name other symbols one for one have the
// same key, and groups that name one symbol where others name two do not. Their solutions agree as the keys do.
TEST(VestrelClauseReadKey, NamesSymbolsInTheOrderThatItMeetsThem) {
  auto label = [](unsigned symbol, bool high = false) { return Operand::address(symbol, high); };
  auto external = [](unsigned symbol) { return Operand::external(symbol, /*high=*/true); };
  struct Case {
    const char* what;
    std::vector<std::vector<Operand>> first, second;
    bool same;
  };
  const Case cases[] = {
      {"other labels", {{label(4), constant(0x500)}, {label(7)}}, {{label(9), constant(0x500)}, {label(2)}}, true},
      {"a label read again", {{label(4)}, {label(4, true)}}, {{label(9)}, {label(9, true)}}, true},
      {"an external and a label", {{external(3)}, {label(5)}}, {{external(8)}, {label(1)}}, true},
      {"one label for two", {{label(4)}, {label(7)}}, {{label(4)}, {label(4)}}, false},
      {"two labels for one", {{label(4)}, {label(4)}}, {{label(4)}, {label(7)}}, false},
      {"another addend", {{Operand::address(4, false, 0x40)}}, {{Operand::address(5, false, 0x80)}}, false},
  };
  auto groupsOf = [](const std::vector<std::vector<Operand>>& reads) {
    std::vector<VestrelReadGroup> groups;
    for (const std::vector<Operand>& each : reads) {
      VestrelReadGroup& group = groups.emplace_back(false);
      for (const Operand& read : each) EXPECT_EQ(group.add(read), "");
    }
    return groups;
  };
  for (const Case& each : cases) {
    std::vector<VestrelReadGroup> first = groupsOf(each.first), second = groupsOf(each.second);
    const VestrelClauseReadKey firstKey(first, false), secondKey(second, false);
    EXPECT_EQ(firstKey == secondKey, each.same) << each.what;
    if (!each.same) continue;
    EXPECT_EQ(firstKey.hash(), secondKey.hash()) << each.what;
    VestrelClauseReadSolution firstSolution = VestrelHeldSolver(false).solve(first);
    VestrelClauseReadSolution secondSolution = VestrelHeldSolver(false).solve(second);
    EXPECT_EQ(firstSolution.solved, secondSolution.solved) << each.what;
    EXPECT_EQ(firstSolution.counts.entries, secondSolution.counts.entries) << each.what;
    EXPECT_EQ(firstSolution.counts.distances, secondSolution.counts.distances) << each.what;
    EXPECT_EQ(firstSolution.hasPlainEntry, secondSolution.hasPlainEntry) << each.what;
  }
}

TEST(VestrelClauseReadTracker, ReplacesTheLastTupleAddedUnderTheSameKey) {
  VestrelClauseReadTracker tracker;
  tracker.addInstruction(0, groupOf({constant(0x100)}));
  tracker.addInstruction(0, groupOf({constant(0x100), constant(0x200)}));
  EXPECT_EQ(tracker.counts().entries, 1u) << "a pending group is replaced";
  ASSERT_TRUE(tracker.commit());
  tracker.addInstruction(1, groupOf({constant(0x300)}));
  ASSERT_TRUE(tracker.commit());
  EXPECT_EQ(tracker.counts().entries, 2u);

  VestrelClauseReadTracker trial = tracker;
  trial.addInstruction(1, groupOf({constant(0x200)}));
  ASSERT_TRUE(trial.commit());
  EXPECT_EQ(trial.counts().entries, 1u) << "a committed tuple is replaced: the pair serves the second tuple too";
  EXPECT_EQ(tracker.counts().entries, 2u) << "a copy is independent";

  trial.addInstruction(2, groupOf({constant(0)}));
  trial.addInstruction(2, VestrelReadGroup());
  ASSERT_TRUE(trial.commit());
  EXPECT_EQ(trial.counts().entries, 1u) << "a lone zero and nothing need no entry";
}

TEST(VestrelClauseReadTracker, FindsTuplesWhoseValuesFitNoEntry) {
  VestrelClauseReadTracker tracker(/*is64=*/true);
  tracker.addInstruction(0, groupOf({constant(0x11)}, true));
  tracker.addInstruction(1, groupOf({constant(0x22)}, true));
  ASSERT_TRUE(tracker.commit());
  EXPECT_EQ(tracker.counts().entries, 2u);
  tracker.addInstruction(1, groupOf({constant(0x12)}, true));
  ASSERT_TRUE(tracker.commit());
  EXPECT_EQ(tracker.counts().entries, 1u) << "the value that only the replaced tuple read is gone";

  VestrelClauseReadTracker pairs;
  pairs.addInstruction(0, groupOf({Operand::external(1), Operand::external(2)}));
  EXPECT_FALSE(pairs.commit());
}

// A tuple not yet committed counts as an entry of its own; a committed one as the solver lays it. An entry that holds a
// distance is not plain, whatever its other word holds.
TEST(VestrelClauseReadTracker, CountsEntriesAndDistancesAndTellsWhetherAnyEntryIsPlain) {
  struct Case {
    const char* what;
    std::vector<VestrelReadGroup> tuples;
    VestrelClauseReadCounts pending, committed;
    bool allUniform;
  };
  Operand address = Operand::address(1), addressHigh = Operand::address(1, true);
  Case cases[] = {
      {"nothing", {}, {0, 0}, {0, 0}, true},
      {"one distance", {groupOf({address})}, {1, 1}, {1, 1}, true},
      {"both words of an address", {groupOf({addressHigh})}, {1, 2}, {1, 2}, true},
      {"a distance beside a number", {groupOf({address, constant(0x200)})}, {1, 1}, {1, 1}, true},
      {"two numbers", {groupOf({constant(0x100), constant(0x200)})}, {1, 0}, {1, 0}, false},
      {"two tuples that read one number",
       {groupOf({constant(0x100)}), groupOf({constant(0x100)})},
       {2, 0},
       {1, 0},
       false},
      {"a tuple of numbers after a distance",
       {groupOf({addressHigh}), groupOf({constant(0x100), constant(0x200)})},
       {2, 2},
       {2, 2},
       false},
  };
  for (const Case& each : cases) {
    VestrelClauseReadTracker tracker;
    for (unsigned tuple = 0; tuple < each.tuples.size(); ++tuple) tracker.addInstruction(tuple, each.tuples[tuple]);
    EXPECT_EQ(tracker.counts().entries, each.pending.entries) << each.what;
    EXPECT_EQ(tracker.counts().distances, each.pending.distances) << each.what;
    EXPECT_EQ(tracker.allUniform(), each.allUniform) << each.what;
    ASSERT_TRUE(tracker.commit()) << each.what;
    EXPECT_EQ(tracker.counts().entries, each.committed.entries) << each.what;
    EXPECT_EQ(tracker.counts().distances, each.committed.distances) << each.what;
    EXPECT_EQ(tracker.allUniform(), each.allUniform) << each.what;
  }
}

// Where the room that the tuples leave is split, only a plain entry may sit there.
TEST(VestrelClauseReadTracker, KeepsDistancesOutOfTheSplitRoom) {
  struct Case {
    const char* what;
    unsigned tupleCount;
    std::vector<std::vector<Operand>> tuples;
    std::string_view error;
  };
  auto pair = [](unsigned symbol, bool address) {
    Operand first = address ? Operand::address(symbol) : constant(symbol << 8);
    return std::vector<Operand>{first, constant(symbol << 16)};
  };
  Case cases[] = {
      {"five entries with distances, and no plain one for the split room",
       8,
       {pair(1, true), pair(2, true), pair(3, true), pair(4, true), pair(5, true)},
       "Too many constants requiring PC-relative modification in clause"},
      {"one plain entry takes the split room",
       8,
       {pair(1, true), pair(2, true), pair(3, true), pair(4, true), pair(5, false)},
       ""},
      {"padding takes the split room", 8, {pair(1, true), pair(2, true), pair(3, true), pair(4, true)}, ""},
      {"as many entries as tuples, all with distances",
       5,
       {pair(1, true), pair(2, true), pair(3, true), pair(4, true), pair(5, true)},
       "Too many constants requiring PC-relative modification in clause"},
      {"eight entries",
       8,
       {pair(1, false), pair(2, false), pair(3, false), pair(4, false), pair(5, false), pair(6, false), pair(7, false),
        pair(8, false)},
       "Too many constants in Clause"},
  };
  for (const Case& each : cases) {
    ClauseConstants constants(each.tupleCount, false);
    VestrelClauseReadTracker tracker;
    for (unsigned tuple = 0; tuple < each.tuples.size(); ++tuple) {
      VestrelReadGroup group;
      for (const Operand& value : each.tuples[tuple]) {
        ASSERT_EQ(group.add(value), "");
        ASSERT_EQ(constants.add(tuple, value), "");
      }
      tracker.addInstruction(tuple, group);
    }
    ASSERT_TRUE(tracker.commit());
    EXPECT_EQ(constantRoomError(each.tupleCount, tracker.counts().entries, !tracker.allUniform()), each.error)
        << each.what;
    EXPECT_EQ(constants.arrange(), each.error) << each.what;
  }
}

// A trial answers as a copy would, and taking it back leaves the tracker answering as one that was never tried, both
// for a trial that replaces the last tuple and for one that adds a tuple; weighing the group gives what the trial took
// back. Any of the trials taken back since the last change can be taken up again. Solutions kept from earlier trials
// answer as the solver would. A tracker reset for the next clause answers as a new one.
TEST(VestrelClauseReadTracker, TakesBackATrialWhole) {
  std::mt19937 random(41);
  auto randomGroup = [&](bool is64) {
    VestrelReadGroup group(is64);
    for (unsigned count = random() % 3; count > 0; --count) {
      Operand value = random() % 4 == 0 ? Operand::address(1 + random() % 2, !is64 && random() % 2 != 0)
                                        : constant(0x10000 | random() % 9 << 8 | random() % 3);
      if (!group.add(value).empty()) return VestrelReadGroup(is64);
    }
    return group;
  };
  auto expectSame = [](const VestrelClauseReadTracker& tried, const VestrelClauseReadTracker& untried) {
    EXPECT_EQ(tried.counts().entries, untried.counts().entries);
    EXPECT_EQ(tried.counts().distances, untried.counts().distances);
    EXPECT_EQ(tried.allUniform(), untried.allUniform());
  };
  // The solutions of the trials, which the tracker tried takes up again where it can. It is reset for each round, of
  // either width, and answers as the new tracker beside it.
  VestrelClauseReadSolutions solutions;
  VestrelClauseReadTracker tried(false, &solutions);
  for (unsigned round = 0; round < 2000; ++round) {
    bool is64 = round % 4 == 0;
    tried.reset(is64);
    VestrelClauseReadTracker untried(is64);
    for (unsigned tuple = 0; tuple < maxClauseTuples; ++tuple) {
      std::vector<VestrelClauseReadChange> taken;
      for (unsigned trial = random() % 4; trial > 0; --trial) {
        VestrelReadGroup group = randomGroup(is64);
        unsigned key = tuple - (tuple != 0 && random() % 2 == 0);
        VestrelClauseReadTracker copy = untried;
        copy.addInstruction(key, group);
        VestrelClauseReadTracker weighed = tried;
        const VestrelClauseReadChange weighing = weighed.weigh(key, group);
        ASSERT_EQ(tried.tryInstruction(key, group), copy.commit()) << "round " << round;
        expectSame(tried, copy);
        taken.push_back(tried.undo());
        expectSame(tried, untried);
        expectSame(weighed, untried);
        const VestrelClauseReadChange& tookBack = taken.back();
        EXPECT_EQ(weighing.key, tookBack.key);
        EXPECT_TRUE(std::ranges::equal(weighing.group.constants(), tookBack.group.constants()));
        EXPECT_EQ(weighing.solution.solved, tookBack.solution.solved) << "round " << round;
        EXPECT_EQ(weighing.solution.counts.entries, tookBack.solution.counts.entries) << "round " << round;
        EXPECT_EQ(weighing.solution.counts.distances, tookBack.solution.counts.distances) << "round " << round;
        EXPECT_EQ(weighing.solution.hasPlainEntry, tookBack.solution.hasPlainEntry) << "round " << round;
      }
      if (!taken.empty() && random() % 2 == 0) {
        const VestrelClauseReadChange& change = taken[random() % taken.size()];
        tried.redo(change);
        untried.addInstruction(change.key, change.group);
        ASSERT_EQ(tried.solution().solved, untried.commit()) << "round " << round;
      } else {
        VestrelReadGroup group = randomGroup(is64);
        for (VestrelClauseReadTracker* each : {&tried, &untried}) each->addInstruction(tuple, group);
        ASSERT_EQ(tried.commit(), untried.commit()) << "round " << round;
      }
      expectSame(tried, untried);
    }
  }
}

// A check of a clause takes the tracker's layout for the clause's reads, one group for each tuple, only when the
// tracker holds those: as committed, or with a trial that it took back. Tuples that need no entry are passed over; a
// clause that reads one constant otherwise, or one more or less, gets no layout.
TEST(VestrelClauseReadTracker, TellsItsLayoutOnlyForTheGroupsThatItHolds) {
  std::mt19937 random(44);
  auto randomGroup = [&](bool is64) {
    VestrelReadGroup group(is64);
    for (unsigned count = random() % 3; count > 0; --count) {
      if (!group.add(constant(0x10000 | random() % 9 << 8 | random() % 3)).empty()) return VestrelReadGroup(is64);
    }
    return group;
  };
  auto expectLayout = [](std::optional<VestrelClauseReadSolution> told, std::span<const VestrelReadGroup> groups,
                         bool is64) {
    ASSERT_TRUE(told);
    VestrelClauseReadSolution solved = VestrelHeldSolver(is64).solve(groups);
    EXPECT_EQ(told->solved, solved.solved);
    EXPECT_EQ(told->counts.entries, solved.counts.entries);
    EXPECT_EQ(told->counts.distances, solved.counts.distances);
    EXPECT_EQ(told->hasPlainEntry, solved.hasPlainEntry);
  };
  // One constant more, and the group of a tuple that needed none before.
  auto changeOne = [](std::vector<VestrelReadGroup> groups, bool is64) {
    for (VestrelReadGroup& group : groups) {
      if (group.constants().size() == 1 && group.add(constant(0x7777)).empty()) return groups;
    }
    groups.push_back(VestrelReadGroup(is64));
    EXPECT_EQ(groups.back().add(constant(0x5555)), "");
    return groups;
  };
  for (unsigned round = 0; round < 500; ++round) {
    const bool is64 = round % 4 == 0;
    VestrelClauseReadTracker tracker(is64);
    std::vector<VestrelReadGroup> groups;  // By tuple, as the tracker holds them.
    for (unsigned tuple = 0; tuple < maxClauseTuples; ++tuple) {
      const unsigned key = tuple - (tuple != 0 && random() % 2 == 0);
      VestrelReadGroup group = randomGroup(is64);
      std::vector<VestrelReadGroup> tried = groups;
      tried.resize(key + 1, VestrelReadGroup(is64));
      // A group that needs no entry leaves the tuple under the key as it was.
      if (group.needsEntry()) tried[key] = group;
      tracker.tryInstruction(key, group);
      VestrelClauseReadChange change = tracker.undo();
      expectLayout(tracker.solutionOf(groups, is64), groups, is64);
      expectLayout(tracker.solutionOf(tried, is64, &change), tried, is64);
      EXPECT_FALSE(tracker.solutionOf(changeOne(tried, is64), is64, &change)) << "round " << round;
      EXPECT_FALSE(tracker.solutionOf(tried, !is64, &change)) << "round " << round;
      const bool replacesItsLike = key < groups.size() && groups[key].takesSameEntryAs(group);
      if (group.needsEntry() && !replacesItsLike) {
        EXPECT_FALSE(tracker.solutionOf(tried, is64)) << "round " << round;
      }
      tracker.redo(change);
      groups = tried;
    }
  }
}

// The clause former weighs a clause by the tracker and the room left; the encoder arranges the same constants. Both
// must agree on every clause, random ones of numbers, addresses and externals included. One tracker, reset for each
// clause of either width, solves them all.
TEST(VestrelClauseReadTracker, AgreesWithTheEncoderOnWhetherAClauseHasRoom) {
  std::mt19937 random(77);
  // Apart, so that the clauses are the same with and without the reads that are replaced.
  std::mt19937 replacing(78);
  // Some clauses read mostly addresses, which only some entries may hold.
  bool distances = false;
  auto randomValue = [&](std::mt19937& engine, bool is64) {
    unsigned kind = engine() % 10;
    if (distances && !is64 && kind < 8) return Operand::address(1 + engine() % 4, engine() % 2 != 0);
    if (kind < 6) return constant(0x10000 | engine() % 7 << 8 | engine() % 3);
    if (kind < 7) return constant(0);
    if (kind < 8 || is64) return Operand::external(1 + engine() % 3, !is64 && engine() % 2 != 0);
    return Operand::address(1 + engine() % 3, engine() % 2 != 0);
  };
  unsigned rejected = 0;
  VestrelClauseReadTracker tracker;
  for (unsigned round = 0; round < 20000; ++round) {
    bool is64 = random() % 4 == 0;
    distances = random() % 3 == 0;
    unsigned tupleCount = 1 + random() % maxClauseTuples;
    ClauseConstants constants(tupleCount, is64);
    tracker.reset(is64);
    bool added = true;
    for (unsigned tuple = 0; tuple < tupleCount && added; ++tuple) {
      VestrelReadGroup group(is64);
      for (unsigned count = random() % 3; count > 0 && added; --count) {
        Operand value = randomValue(random, is64);
        added = group.add(value).empty() && constants.add(tuple, value).empty();
        // The tuple's first instruction is added alone, then again with its second.
        if (added && count == 2 && random() % 2 == 0) {
          tracker.addInstruction(tuple, group);
          if (random() % 2 == 0) tracker.commit();
        }
      }
      // Reads that the tuple is weighed with and that others replace, which the tracker must forget whole.
      for (unsigned replaced = group.needsEntry() ? replacing() % 4 : 0; replaced > 0; --replaced) {
        VestrelReadGroup other(is64);
        bool fits = true;
        for (unsigned count = 1 + replacing() % 2; count > 0; --count)
          fits &= other.add(randomValue(replacing, is64)).empty();
        if (!fits || !other.needsEntry()) continue;
        tracker.addInstruction(tuple, other);
        if (replacing() % 2 == 0) tracker.commit();
      }
      tracker.addInstruction(tuple, group);
      if (random() % 2 == 0) tracker.commit();
      // The clause former weighs each candidate on a copy.
      if (replacing() % 4 == 0) tracker = VestrelClauseReadTracker(tracker);
    }
    if (!added) continue;
    std::string_view expected = constants.arrange();
    std::string_view room = tracker.commit()
                                ? constantRoomError(tupleCount, tracker.counts().entries, !tracker.allUniform())
                                : "Conflict in FAU-RAM encoding";
    EXPECT_EQ(room, expected) << "round " << round << ", " << tupleCount << " tuples";
    rejected += !expected.empty();
  }
  EXPECT_GT(rejected, 50u) << "the clauses should try the limits";
}

}  // namespace
}  // namespace quor::gpu::isa
