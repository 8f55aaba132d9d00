/*
 * Looks a clause up by address and, the first time, decodes it and flattens its tuples into steps
 * that hold raw pointers to their operands. Those pointers lead into the Execution's registers and
 * the cache's own members, so neither object may move while compiled clauses exist. FAU values
 * change without recompiling: a clause lists the slots it reads, and a generation count tells when
 * they have to be filled again.
 */
#include "simulator/core/execution/clause_cache.h"

#include <algorithm>
#include <cinttypes>
#include <numeric>

#include "gpu/isa/decoder.h"
#include "simulator/core/routines/routines.h"

namespace quor::sim {

using namespace gpu::isa;

// Turns the tuples of one clause into steps. A result goes straight into its register, which then also stands for the
// temporary that the next instructions read; only if the tuple's ADD pipe still needs the register does it take a
// detour.
class ClauseCompiler {
 public:
  ClauseCompiler(ClauseCache& cache, CompiledClause& clause) : cache_(cache), clause_(clause) {}

  void add_tuple(const VestrelTuple& tuple, unsigned index) {
    const Instruction& fma = tuple[Pipe::Fma];
    const Instruction& add = tuple[Pipe::Add];
    // Two tuples' worth of slots take turns, so a result outlives its own tuple by one: tuples 0
    // and 2 share slots, tuple 1 has the others.
    Lanes* fma_temporary = &cache_.temporaries_[index % 2 * std::size(kPipes)];
    Lanes* fma_register = register_of(fma);
    // Set before the search below, because the same temporary may still point at an older result,
    // perhaps in the very register that FMA writes.
    if (fma.temporary) temporaries_[*fma.temporary] = fma_temporary;
    // ADD has to see the register as it was before the tuple. Locations are compared rather than
    // operand kinds, which also catches an older temporary that lives in that register. If FMA
    // writes r3 and ADD reads r3, FMA's result waits in its slot and is copied to r3 after ADD.
    bool detour = fma_register && std::ranges::any_of(add.usedSources(), [&](const Operand& source) {
                    return locate(source) == fma_register;
                  });

    add_instruction(fma, fma_register && !detour ? fma_register : fma_temporary);
    add_instruction(add, register_of(add) ? register_of(add) : fma_temporary + 1);
    if (detour)
      clause_.steps.push_back({.routine = copy_routine(), .result = fma_register, .sources = padded(fma_temporary)});
    // Set last, so the message's own tuple does not count as behind it.
    if (add.record().isMessage()) behind_message_ = true;
  }

 private:
  Lanes* register_of(const Instruction& instruction) const {
    bool writes = instruction.record().result == ResultKind::Register && instruction.result.is(OperandKind::Register);
    return writes ? &cache_.execution_.registers[instruction.result.index] : nullptr;
  }

  const Lanes* constant(uint32_t value) {
    // Map nodes stay put when the table grows, so steps can keep these pointers.
    return &cache_.constants_.try_emplace(value, Lanes::all(value)).first->second;
  }

  // Unused sources point at zero lanes rather than nowhere.
  std::array<const Lanes*, kMaxSources> padded(const Lanes* first) {
    std::array<const Lanes*, kMaxSources> sources;
    sources.fill(constant(0));
    if (first) sources[0] = first;
    return sources;
  }

  const Lanes* locate(const Operand& source) {
    switch (source.kind) {
      case OperandKind::Register: return &cache_.execution_.registers[source.index];
      case OperandKind::Temporary: return temporaries_[source.index];
      // The sum is 64 bits wide and one half is taken: 0x100000050 gives 0x50, or 1 for the high
      // half.
      case OperandKind::Address: return constant((clause_.address + source.value) >> (source.high ? 32 : 0));
      case OperandKind::Fau:
        if (!std::ranges::count(clause_.fau_slots, FauSlot(source.index)))
          clause_.fau_slots.push_back(FauSlot(source.index));
        return &cache_.fau(FauSlot(source.index), source.high);
      default: return constant(source.value);
    }
  }

  const Lanes* modified_source(const Instruction& instruction, unsigned index) {
    const Operand& source = instruction.sources[index];
    const Lanes* value = locate(source);
    if (source.modifiers.empty()) return value;
    VestrelModifierRef slot;
    initModifierRef(slot, instruction.opcode, index);
    // The first step reads the operand itself and later ones rework the slot in place, so the
    // register keeps its value. One slot per source index keeps the sources of an instruction
    // apart.
    for (Step step : source_modifier_steps(slot, source.modifiers)) {
      step.sources = padded(value);
      value = step.result = &cache_.modified_sources_[index];
      clause_.steps.push_back(step);
    }
    return value;
  }

  void note_use(RegisterUse use) {
    for (RegisterUse* total : {&clause_.registers, &clause_.after_message}) {
      total->reads |= use.reads;
      total->writes |= use.writes;
      if (!behind_message_) break;
    }
  }

  void add_instruction(const Instruction& instruction, Lanes* result) {
    if (isNopOpcode(instruction.opcode)) return;
    const VestrelOpcodeRecord& record = instruction.record();
    Step step = select_step(instruction, clause_.header);
    if (!step.routine) {
      raise_fault(gpu::EventCode::InvalidInstruction, "this GPU lacks %s, at %#" PRIx64, record.name.data(),
                  clause_.address);
    }
    step.result = result;
    step.sources = padded(nullptr);
    // A staging source takes index 0 and is passed over here. Modifier steps are appended inside
    // this loop, ahead of the instruction's own step, which needs their results.
    for (unsigned index = record.readsStaging(); index < record.sourceDescCount; ++index) {
      step.sources[index] = modified_source(instruction, index);
      note_use({.reads = instruction.sources[index].registerMask()});
    }
    clause_.steps.push_back(step);

    if (Routine clamp = clamp_routine(instruction)) {
      clause_.steps.push_back({.routine = clamp, .result = result, .sources = padded(result)});
    }
    // Noted even when the result takes the detour, since the copy still writes the register.
    if (register_of(instruction)) note_use({.writes = instruction.result.registerMask()});
    if (instruction.temporary) temporaries_[*instruction.temporary] = result;
  }

  ClauseCache& cache_;
  CompiledClause& clause_;
  std::array<const Lanes*, numTemporaries> temporaries_{};
  bool behind_message_ = false;
};

ClauseCache::ClauseCache(Execution& execution, unsigned core_id) : execution_(execution) {
  Lanes& lane_ids = fau(FauSlot::LaneId, false);
  std::iota(lane_ids.begin(), lane_ids.end(), 0);
  fau(FauSlot::CoreId, false) = Lanes::all(core_id);
}

CompiledClause& ClauseCache::find(uint64_t address) {
  if (auto found = clauses_.find(address); found != clauses_.end()) return found->second;

  execution_.memory.translate(address, kQuadwordBytes, Access::Execute, "shader code");
  DecodedClause decoded = decodeClause(execution_.memory.rest_of_region(address, Access::Execute));
  // Replaces whatever the decoder reported, so a misaligned address is named as the cause.
  if (address % kQuadwordBytes != 0) decoded.error = "it is not aligned";
  if (decoded.error.empty() && decoded.clause.tuples.empty()) decoded.error = "it is padding";
  if (!decoded.error.empty()) {
    raise_fault(gpu::EventCode::InvalidInstruction, "no clause at %#" PRIx64 ": %s", address, decoded.error.c_str());
  }

  CompiledClause clause{.address = address, .end = address + decoded.size, .header = decoded.clause.header};
  ClauseCompiler compiler(*this, clause);
  for (unsigned index = 0; index < decoded.clause.tuples.size(); ++index)
    compiler.add_tuple(decoded.clause.tuples[index], index);
  // Reached after compiling succeeds, so a faulting address leaves no entry and is decoded again
  // next time. The reference stays valid as more clauses are added.
  return clauses_.emplace(address, std::move(clause)).first->second;
}

void ClauseCache::reload_fau(CompiledClause& clause) {
  const ShaderProgram& program = *execution_.program;
  for (FauSlot slot : clause.fau_slots) {
    // These slots do not come from the program and keep what they hold, such as the core id from
    // the constructor.
    if (slot <= FauSlot::CoreId) continue;
    uint64_t address = program.push_uniforms + getFAULocationIndex(slot) * sizeof(uint64_t);
    uint64_t value = isNumberedFAULocation(slot) ? execution_.memory.read<uint64_t>(address, "push uniforms")
                                                 : program.special[getFAULocationIndex(slot)];
    fau(slot, false) = Lanes::all(value);
    fau(slot, true) = Lanes::all(value >> 32);
  }
  // Stamped after the reads, so one that faults leaves the clause due for another reload. A new
  // clause has generation 0 and the cache starts at 1, which forces the first load.
  clause.fau_generation = fau_generation_;
}

}  // namespace quor::sim
