/*
 * Delays the visible effects of messages that the simulator has already computed, and faults on
 * clauses that use those effects too early. `check` and `check_barrier` compare a clause with
 * `pending_` and change nothing; `retire` then enters the clause's own message and applies its
 * waits, so the checks must come first. A result moves from its register into the message's
 * record, leaving poison behind, and returns in `complete`. One record gathers the messages of a
 * clause that repeats in a loop.
 */
#include "simulator/core/execution/scoreboard.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "simulator/core/routines/lanewise.h"
#include "simulator/memory/fault.h"
#include "simulator/memory/shared_access.h"

namespace quor::sim {

using gpu::isa::ClauseHeader;

namespace {

// A store in flight completes after each clause with this chance in 2^kEarlyCompletionBits.
constexpr unsigned kEarlyCompletionBits = 2;

}  // namespace

// Saved results and stores still pending are dropped here, not applied, so an earlier warp must
// have gone through `complete_all`.
void Scoreboard::start(uint32_t seed) {
  pending_.clear();
  order_.seed(seed);
}

void Scoreboard::check(RegisterUse use, const IssuedMessage& issued, LaneMask lanes, uint64_t address) const {
  // Reads race with writes only: a texture's many reads need no look at those of the textures before.
  const bool writes = std::ranges::any_of(issued.memory, &MemoryTouch::writes);
  for (const Message& message : pending_) {
    // Bit n stands for register n, so a `racing` of 0x18 is reported as r3, the lowest. Registers
    // race only where the two share a lane; memory is compared below whatever the lanes.
    uint64_t racing = use.conflicts_with(message.staging);
    if (racing && (lanes & message.lanes)) {
      char what[16];
      std::snprintf(what, sizeof what, "uses r%d", std::countr_zero(racing));
      raise_early_use(message, address, what);
    }
    // The span is empty when neither side writes, which skips the pairwise comparison.
    for (const MemoryTouch& touch : writes || message.writes_memory ? issued.memory : std::span<const MemoryTouch>{}) {
      if (std::ranges::any_of(message.memory, [&](const MemoryTouch& held) { return touch.races_with(held); }))
        raise_early_use(message, address, "uses memory");
    }
    // The state is the warp's, whichever lanes hold it.
    if (issued.interpolation.writes && message.holds_interpolation)
      raise_early_use(message, address, "changes the interpolation state");
  }
}

void Scoreboard::raise_early_use(const Message& message, uint64_t address, const char* what) {
  // Not zero once `take_slot` has taken the slot away. No wait can then reach the message, so the
  // fault names the clause that took it.
  if (message.slot_taken_by) {
    raise_fault(gpu::EventCode::InstructionRuleFault,
                "the clause at %#" PRIx64 " %s of the message of the clause at %#" PRIx64
                ", whose dependency slot the clause at %#" PRIx64 " reused before the wait for it",
                address, what, message.address, message.slot_taken_by);
  }
  raise_fault(gpu::EventCode::InstructionRuleFault,
              "the clause at %#" PRIx64 " %s without a wait for the message of the clause at %#" PRIx64, address, what,
              message.address);
}

void Scoreboard::retire(ClauseHeader header, const IssuedMessage& issued, LaneMask lanes, uint64_t address,
                        RegisterFile& registers) {
  unsigned slot = header.get(ClauseHeader::kDependencySlot);
  unsigned waits = header.get(ClauseHeader::kWaitMask);
  // Entered before the waits are applied, so a clause that waits on its own slot completes its own
  // message here.
  enter(issued, slot, lanes, address, registers);
  // The hardware's waits hold for the whole warp, whichever lanes ask for them.
  bool all_read = header.get(ClauseHeader::kStagingBarrier);
  for (Message& message : pending_) {
    // Later writes to the registers that messages read are now free of races. Their destination
    // registers still need the wait.
    if (all_read) message.staging.reads = 0;
    if (waits >> message.slot & 1) complete(message, registers);
  }
  // `complete` leaves an empty record, and the barrier above may empty one that only read
  // registers. Both go here, after the loop, so that it never erases what it walks over.
  std::erase_if(pending_, [&](const Message& message) { return !message.holds_anything(); });
  complete_some_stores();
}

void Scoreboard::enter(const IssuedMessage& issued, unsigned slot, LaneMask lanes, uint64_t address,
                       RegisterFile& registers) {
  RegisterUse staging = issued.staging;
  // A message that only changes the interpolation state holds nothing afterwards, so it gets no
  // record and takes no slot.
  if (!(staging.reads | staging.writes) && issued.memory.empty() && issued.stores.empty() &&
      !issued.interpolation.reads)
    return;
  take_slot(slot, address);
  // A store in a loop may never be waited for. One whose slot another clause took stays apart.
  auto earlier = std::ranges::find_if(
      pending_, [&](const Message& message) { return message.address == address && message.slot == slot; });
  if (earlier == pending_.end()) {
    earlier =
        pending_.insert(pending_.end(), Message{.staging = staging, .lanes = 0, .slot = slot, .address = address});
  } else {
    earlier->staging.reads |= staging.reads;
    earlier->staging.writes |= staging.writes;
  }
  Message& message = *earlier;
  message.lanes |= lanes;
  message.holds_interpolation |= issued.interpolation.reads;
  // Copied, because the spans point into vectors that the runner clears before its next clause.
  message.memory.insert(message.memory.end(), issued.memory.begin(), issued.memory.end());
  message.writes_memory |= std::ranges::any_of(issued.memory, &MemoryTouch::writes);
  message.stores.insert(message.stores.end(), issued.stores.begin(), issued.stores.end());
  for (unsigned number : set_bits(staging.writes)) {
    // In a loop the register may already be saved for other lanes. Its entry is reused, and only
    // the lanes of this pass are replaced.
    auto saved = std::ranges::find(message.results, number, &SavedRegister::number);
    if (saved == message.results.end()) saved = message.results.insert(message.results.end(), {number, {}});
    write_lanes(saved->value, registers[number], lanes);
    // Must follow the save above, or the poison itself would be saved as the result.
    write_lanes(registers[number], Lanes::all(kPoison), lanes);
  }
}

// A wait for the slot will cover the new message alone: those of other clauses that still hold the slot lose it. (The
// messages of one clause in a loop share one record, and its slot.)
void Scoreboard::take_slot(unsigned slot, uint64_t address) {
  for (Message& message : pending_) {
    // With slot 1 held by the clause at 0x100, a message from 0x200 on slot 1 moves the first to
    // `kNoSlot` and notes 0x200. No header's slot field can hold `kNoSlot`, so later messages
    // leave that note alone.
    if (message.slot != slot || message.address == address) continue;
    message.slot = kNoSlot;
    message.slot_taken_by = address;
  }
}

void Scoreboard::complete(Message& message, RegisterFile& registers) {
  for (const SavedRegister& saved : message.results) write_lanes(registers[saved.number], saved.value, message.lanes);
  apply_stores(message);
  // Emptied so that `holds_anything` is false and `retire` erases it.
  message = {};
}

void Scoreboard::apply_stores(Message& message) {
  for (const DeferredStore& store : message.stores) store_shared(store.host, store.bytes.data(), store.size);
  // Cleared so that a store done early is not done again at the wait. The `memory` touches stay,
  // so code that races with the message still faults.
  message.stores.clear();
}

void Scoreboard::complete_some_stores() {
  for (Message& message : pending_) {
    // The draw comes second, so only messages with stores left use up random numbers. A remainder
    // of 0 modulo 4 completes all the stores of that message.
    if (!message.stores.empty() && order_() % (1u << kEarlyCompletionBits) == 0) apply_stores(message);
  }
}

void Scoreboard::check_barrier(uint64_t address) const {
  for (const Message& message : pending_) {
    // Reads count as well as writes. Messages that hold only registers or the interpolation state
    // may cross a barrier.
    if (message.memory.empty()) continue;
    if (message.slot_taken_by) raise_early_use(message, address, "reaches a barrier before the end");
    raise_fault(gpu::EventCode::InstructionRuleFault,
                "the clause at %#" PRIx64 " reaches a barrier before the message of the clause at %#" PRIx64
                " completes",
                address, message.address);
  }
}

void Scoreboard::complete_all(RegisterFile& registers) {
  for (Message& message : pending_) complete(message, registers);
  pending_.clear();
}

}  // namespace quor::sim
