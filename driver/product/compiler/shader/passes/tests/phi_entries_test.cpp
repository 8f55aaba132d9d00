/*
 * Checks that lookups of a phi's entries by predecessor stay right while the phi is edited between
 * them. A join block with one phi is built per case, and one PhiEntries object lives through the
 * whole case. After each edit it is asked for every block that was ever a predecessor, and its
 * answers must match a plain walk over the phi's incoming list.
 */
#include <algorithm>
#include <vector>

#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

// The edits that passes make to the entries of a phi at a join of many predecessors, between questions.
enum class Edit { RemoveFirst, RemoveMiddle, Rebind, Append };

// A join of more predecessors than a phi is searched from the start for.
struct Join {
  static constexpr size_t kPredecessors = 40;

  explicit Join(Function* function) {
    Block* entry = cmpbep_block_new(function);
    join = Builder(entry).new_block();
    phi = Builder(join).phi(kI32);
    for (size_t index = 0; index < kPredecessors; ++index) add(Builder(entry).new_block());
  }

  void add(Block* predecessor) {
    blocks.push_back(predecessor);
    // The value is the count of blocks so far, so the first 40 predecessors bring 1 to 40 and no
    // two share one: a hit on the wrong entry shows in the value as well.
    cmpbep_phi_add_incoming(phi, cmpbep_const_int(Builder(join), static_cast<int32_t>(blocks.size())), predecessor);
  }

  void apply(Edit edit) {
    switch (edit) {
      case Edit::RemoveFirst: return cmpbep_phi_remove_incoming(phi, phi->incoming.front());
      case Edit::RemoveMiddle: return cmpbep_phi_remove_incoming(phi, phi->incoming[phi->incoming.size() / 2]);
      case Edit::Rebind: {
        Block* other = Builder(join).new_block();
        blocks.push_back(other);
        // Written straight into the list, so the number of entries and their values stay the same.
        // With 40 entries this is index 13, and a second Rebind displaces the block that the first
        // put there.
        phi->incoming[phi->incoming.size() / 3] = other;
        return;
      }
      case Edit::Append: return add(Builder(join).new_block());
    }
  }

  // Each block that ever was a predecessor, against a walk over the entries.
  void expect_all_found(PhiEntries& entries) const {
    for (const Block* block : blocks) {
      const auto entry = std::ranges::find(phi->incoming, block);
      const std::optional<size_t> expected =
          entry == phi->incoming.end() ? std::nullopt : std::optional<size_t>(entry - phi->incoming.begin());
      EXPECT_EQ(entries.find(phi, block), expected) << "block " << block->number;
      EXPECT_EQ(entries.value(phi, block), cmpbep_phi_incoming_value(phi, block));
    }
  }

  Block* join = nullptr;
  Node* phi = nullptr;
  // Only ever grows: blocks that an edit removed or displaced stay here, so that they are asked
  // for too and must give no entry.
  std::vector<Block*> blocks;
};

using PhiEntriesTest = PassFixture;

TEST_F(PhiEntriesTest, FindsEachEntryAfterTheEditsOfThePasses) {
  static constexpr Type kResults[] = {kI32};
  const struct {
    const char* what;
    std::vector<Edit> edits;
  } cases[] = {
      {"entries move forward", {Edit::RemoveFirst, Edit::RemoveMiddle, Edit::RemoveFirst}},
      {"an entry names another predecessor", {Edit::Rebind, Edit::Rebind}},
      {"entries are appended", {Edit::Append, Edit::Append}},
      {"all of them, mixed", {Edit::Append, Edit::RemoveFirst, Edit::Rebind, Edit::RemoveMiddle, Edit::Append}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    Join join(make_function(kResults));
    PhiEntries entries;
    // Asked before the first edit, so that the edits meet an object that has already answered for
    // the unchanged phi.
    join.expect_all_found(entries);
    for (Edit edit : row.edits) {
      join.apply(edit);
      join.expect_all_found(entries);
    }
  }
}

}  // namespace
}  // namespace quor::lir
