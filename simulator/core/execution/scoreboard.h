#pragma once

#include <random>
#include <span>
#include <vector>

#include "gpu/isa/clause_header.h"
#include "simulator/core/lanes.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {

// One bit for each register.
struct RegisterUse {
  uint64_t reads = 0;
  uint64_t writes = 0;

  // The registers on which this, done later, would race with `earlier`.
  uint64_t conflicts_with(RegisterUse earlier) const {
    return (reads & earlier.writes) | (writes & (earlier.reads | earlier.writes));
  }
};

// How a varying message uses where the varying unit last interpolated, which its `update` modifier chooses: a later
// message may `retrieve` it.
struct InterpolationStateUse {
  bool reads = false;   // It keeps or retrieves the state, and so holds it until it completes.
  bool writes = false;  // It stores or clobbers the state: messages in flight that hold it must have completed.
};

// What the message of a clause did, as the scoreboard needs it.
struct IssuedMessage {
  RegisterUse staging;
  std::span<const MemoryTouch> memory;
  std::span<const DeferredStore> stores;
  InterpolationStateUse interpolation;
};

// Strict mode. The simulator computes a message at once, but hardware reads and writes its staging registers, its
// memory and the varying unit's state at any time until the message is waited for. This keeps the messages in flight:
// until its wait a message's destination registers hold a poison value, its stores stay out of memory until a moment
// that a seed draws, and code that would race with it, in registers, in memory or in that state, or that passes a
// barrier before it completes, faults with the address of its clause. A slot follows the message last issued on it, so
// that a message whose slot another clause took before the wait for it can no longer be waited for: code that then
// needs it faults, and names that clause.
class Scoreboard {
 public:
  static constexpr uint32_t kPoison = 0xffc0dead;  // A quiet NaN, so that a float read of it spreads.

  // Forgets the messages of an earlier warp; `seed` draws when this warp's stores complete.
  void start(uint32_t seed);
  bool empty() const { return pending_.empty(); }

  // Faults if the clause at `address` uses a register that is not yet its own, memory that a message in flight may
  // still use, or changes the interpolation state that one still holds.
  void check(RegisterUse use, const IssuedMessage& issued, LaneMask lanes, uint64_t address) const;
  // Enters a clause's message, and then applies its waits.
  void retire(gpu::isa::ClauseHeader header, const IssuedMessage& issued, LaneMask lanes, uint64_t address,
              RegisterFile& registers);
  // Faults if a message that uses memory is still in flight when the clause at `address` reaches a barrier.
  void check_barrier(uint64_t address) const;
  // Completes every message: the warp has ended.
  void complete_all(RegisterFile& registers);

 private:
  struct SavedRegister {
    unsigned number;
    Lanes value;  // What the message wrote, in its lanes.
  };

  // The slot of a message whose slot another clause took.
  static constexpr unsigned kNoSlot = 1u << gpu::isa::ClauseHeader::kDependencySlot.width;

  struct Message {
    RegisterUse staging;
    LaneMask lanes;
    unsigned slot;
    uint64_t address;
    uint64_t slot_taken_by = 0;  // The address of the clause that took the slot, if one did.
    std::vector<MemoryTouch> memory;
    std::vector<DeferredStore> stores;
    std::vector<SavedRegister> results;
    bool holds_interpolation = false;
    bool writes_memory = false;

    bool holds_anything() const {
      return staging.reads || staging.writes || !memory.empty() || !stores.empty() || holds_interpolation;
    }
  };

  void enter(const IssuedMessage& issued, unsigned slot, LaneMask lanes, uint64_t address, RegisterFile& registers);
  void take_slot(unsigned slot, uint64_t address);
  // Faults for the clause at `address`, which needs the message done.
  [[noreturn]] static void raise_early_use(const Message& message, uint64_t address, const char* what);
  static void complete(Message& message, RegisterFile& registers);
  static void apply_stores(Message& message);
  // Some stores complete before their wait.
  void complete_some_stores();

  std::vector<Message> pending_;
  std::minstd_rand order_;
};

}  // namespace quor::sim
