#include "simulator/core/execution/scoreboard.h"

#include <algorithm>
#include <cinttypes>

#include "simulator/memory/fault.h"

namespace quor::sim {

using gpu::isa::ClauseHeader;

void Scoreboard::check(RegisterUse use, LaneMask lanes, uint64_t address) const {
  for (const Message& message : pending_) {
    uint64_t racing = use.conflicts_with(message.staging);
    if (!racing || !(lanes & message.lanes)) continue;
    raise_fault(gpu::EventCode::InstructionRuleFault,
                "the clause at %#" PRIx64 " uses r%d without a wait for the message of the clause at %#" PRIx64,
                address, std::countr_zero(racing), message.address);
  }
}

void Scoreboard::retire(ClauseHeader header, RegisterUse staging, LaneMask lanes, uint64_t address) {
  unsigned slot = header.get(ClauseHeader::kDependencySlot);
  unsigned waits = header.get(ClauseHeader::kWaitMask);
  if ((staging.reads | staging.writes) && !(waits >> slot & 1)) {
    // A store in a loop may never be waited for.
    auto earlier = std::ranges::find(pending_, address, &Message::address);
    if (earlier == pending_.end())
      pending_.push_back({staging, lanes, slot, address});
    else
      earlier->lanes |= lanes;
  }
  // The hardware's waits hold for the whole warp, whichever lanes ask for them.
  bool all_read = header.get(ClauseHeader::kStagingBarrier);
  for (Message& message : pending_) {
    if (all_read) message.staging.reads = 0;
  }
  std::erase_if(pending_, [&](const Message& message) {
    return (waits >> message.slot & 1) || !(message.staging.reads | message.staging.writes);
  });
}

}  // namespace quor::sim
