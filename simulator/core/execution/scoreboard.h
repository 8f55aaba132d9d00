#pragma once

#include <vector>

#include "gpu/isa/clause_header.h"
#include "simulator/core/lanes.h"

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

// Strict mode. The simulator serves a message at once, but hardware reads and writes the staging registers at any time
// until the message is waited for. This remembers the messages in flight, so that code that would race with them
// faults.
class Scoreboard {
 public:
  void clear() { pending_.clear(); }
  bool empty() const { return pending_.empty(); }

  // Faults if the clause at `address` uses a register that is not yet its own.
  void check(RegisterUse use, LaneMask lanes, uint64_t address) const;
  // Enters a clause's message, and then applies its waits.
  void retire(gpu::isa::ClauseHeader header, RegisterUse staging, LaneMask lanes, uint64_t address);

 private:
  struct Message {
    RegisterUse staging;
    LaneMask lanes;
    unsigned slot;
    uint64_t address;
  };

  std::vector<Message> pending_;
};

}  // namespace quor::sim
