#pragma once

#include <unordered_map>

#include "simulator/core/execution/execution.h"

namespace quor::sim {

// A clause as a list of steps whose operands point straight at an Execution's registers.
struct CompiledClause {
  uint64_t address = 0;
  uint64_t end = 0;
  gpu::isa::ClauseHeader header;
  std::vector<Step> steps;
  RegisterUse registers;      // Without the staging registers, whose number only the message knows.
  RegisterUse after_message;  // What the tuples behind the message use.
  std::vector<gpu::isa::FauSlot> fau_slots;
  uint64_t fau_generation = 0;
  // Where it went before, to save the look-up.
  CompiledClause* next = nullptr;
  CompiledClause* last_target = nullptr;
};

// Decodes and compiles each clause once, and keeps the values that its steps read besides registers.
class ClauseCache {
 public:
  ClauseCache(Execution& execution, unsigned core_id);

  // Faults unless a legal clause lies at `address`.
  CompiledClause& find(uint64_t address);

  // The FAU entries belong to the running program. They are read from it as clauses need them.
  void forget_fau() { ++fau_generation_; }
  void load_fau(CompiledClause& clause) {
    if (clause.fau_generation != fau_generation_) reload_fau(clause);
  }
  void set_warp_id(unsigned id) { fau(gpu::isa::FauSlot::WarpId, false) = Lanes::all(id); }

 private:
  friend class ClauseCompiler;

  static constexpr size_t kFauSlotCount = 256;

  void reload_fau(CompiledClause& clause);
  Lanes& fau(gpu::isa::FauSlot slot, bool high) { return fau_[2 * to_underlying(slot) + high]; }

  Execution& execution_;
  std::unordered_map<uint64_t, CompiledClause> clauses_;
  std::unordered_map<uint32_t, Lanes> constants_;
  std::array<Lanes, 2 * kFauSlotCount> fau_{};
  std::array<Lanes, gpu::isa::numTemporaries> temporaries_{};
  std::array<Lanes, gpu::isa::kMaxSources> modified_sources_{};
  uint64_t fau_generation_ = 1;
};

}  // namespace quor::sim
