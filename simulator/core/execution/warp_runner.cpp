/*
 * Drives a warp clause by clause: pick lanes, run the steps, check dependencies, and find where
 * each lane goes next. While all live lanes move together, `follow` hands the next clause straight
 * to `run` and `next_address` goes stale; once they part, reach a barrier or give way,
 * `record_next_addresses` brings it up to date for `choose_lanes`. The steps report jumps,
 * barriers, memory use and blend calls through the shared `execution_`, which is reset before each
 * clause. A blend shader runs through the same loop, nested inside the clause that asked for it.
 */
#include "simulator/core/execution/warp_runner.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "cutils/scope_guard.h"
#include "gpu/arith/primitives.h"
#include "simulator/core/routines/lanewise.h"

namespace quor::sim {
namespace {

using gpu::isa::ClauseHeader;

// A warp gives way to the others of its work group after this many jumps.
constexpr uint64_t kJumpsInATimeSlice = 1 << 12;

constexpr LaneMask kQuads[] = {0x0f, 0xf0};

// Helpers stay as long as their quad has a fragment that may need them.
void end_lonely_helpers(Warp& warp) {
  for (LaneMask quad : kQuads) {
    // With live lanes 0xff and helpers 0x1f, the fragments left are 0xe0: the lower quad ends,
    // while helper lane 4 stays for lanes 5 to 7.
    if (!(warp.live & ~warp.helpers & quad)) warp.live &= ~quad;
  }
}

uint64_t jump_target(const Execution& execution, uint64_t from, unsigned lane) {
  // A near jump stays in the 4 GiB region of its clause: from 0x500001000 a low word of 0x2000
  // leads to 0x500002000. A near target of 0 gives address 0, which ends the lane, but a far one
  // may have a low word of 0.
  uint64_t high = execution.target_high ? (*execution.target_high)[lane] : from >> 32;
  return execution.target_low[lane] == 0 && !execution.target_high
             ? 0
             : gpu::join_words(execution.target_low[lane], static_cast<uint32_t>(high));
}

}  // namespace

void WarpRunner::select_program(const ShaderProgram& program) {
  // Compared before `program_` is overwritten, as the cache may still hold values loaded from the
  // old uniforms.
  if (program.push_uniforms != program_.push_uniforms || program.special != program_.special) cache_.forget_fau();
  program_ = program;
  execution_.program = &program_;
}

// Must run before the first clause of the fragment shader, which may overwrite these registers.
void WarpRunner::keep_fragment_preloads() {
  std::copy(execution_.registers.begin() + kFirstFragmentPreload, execution_.registers.end(),
            fragment_preloads_.begin());
}

void WarpRunner::run(Warp& warp) {
  execution_.warp = &warp;
  CompiledClause* clause = nullptr;
  while (warp.live & ~warp.at_barrier) {
    if (!clause) clause = &choose_lanes(warp);
    run_clause(*clause, warp);
    bool gives_way = execution_.jumping && count_jump(warp, clause->address);
    // The warp's place is stored in `next_address`, so a later `run` can go on from there.
    if (gives_way) return record_next_addresses(*clause, warp);
    clause = follow(*clause, warp);
  }
  // At a barrier or the end of a time slice the messages stay in flight, and the next `run` still
  // checks against them.
  if (!warp.live) warp.scoreboard.complete_all(execution_.registers);
}

CompiledClause& WarpRunner::choose_lanes(Warp& warp) {
  uint64_t lowest = UINT64_MAX;
  for (unsigned lane : set_bits(warp.live & ~warp.at_barrier)) {
    // A lower address discards the lanes gathered so far. With lanes 0 to 2 at 0x200, 0x100 and
    // 0x100, the mask goes from 1 to 0, then 2, then 6. The first lane clears what the last clause
    // left.
    if (warp.next_address[lane] < lowest) execution_.active = 0;
    lowest = std::min(lowest, warp.next_address[lane]);
    if (warp.next_address[lane] == lowest) execution_.active |= 1 << lane;
  }
  return cache_.find(lowest);
}

void WarpRunner::run_clause(CompiledClause& clause, Warp& warp) {
  cache_.load_fau(clause);
  execution_.jumping = 0;
  execution_.staging = {};
  execution_.strict = environment_.strict;
  execution_.touched.clear();
  execution_.deferred.clear();
  execution_.interpolation = {};
  // Lanes that wait at a barrier are still live, so their registers are preserved too. Only lanes
  // that have ended may be overwritten.
  if (warp.live == execution_.active) {
    for (const Step& step : clause.steps) step.routine(step, execution_);
  } else {
    run_steps_for_some_lanes(clause);
  }
  if (environment_.strict) check_dependencies(clause, warp);
  if (execution_.blend_call) run_blend_shader();
}

// Steps write all lanes, so those of the threads that are elsewhere are put back afterwards.
void WarpRunner::run_steps_for_some_lanes(const CompiledClause& clause) {
  std::array<Lanes, 2 * gpu::isa::maxClauseTuples> saved;
  Lanes* next = saved.data();
  // Both loops visit the registers in the same order, which is what pairs each saved value with
  // its register.
  for (unsigned number : set_bits(clause.registers.writes)) *next++ = execution_.registers[number];
  for (const Step& step : clause.steps) step.routine(step, execution_);
  next = saved.data();
  for (unsigned number : set_bits(clause.registers.writes))
    write_lanes(execution_.registers[number], *next++, ~execution_.active);
}

void WarpRunner::check_dependencies(const CompiledClause& clause, Warp& warp) {
  const IssuedMessage issued{execution_.staging, execution_.touched, execution_.deferred, execution_.interpolation};
  const RegisterUse staging = issued.staging;
  bool issues = staging.reads || staging.writes || !issued.memory.empty() || !issued.stores.empty() ||
                issued.interpolation.reads || issued.interpolation.writes;
  // With nothing in flight and no message of its own, the clause can neither race nor leave
  // anything to track.
  if (warp.scoreboard.empty() && !issues) return;
  // Here the clause's own message counts as the earlier side, and the uses in `after_message` as
  // the later one.
  if (uint64_t racing = clause.after_message.conflicts_with(staging)) {
    raise_fault(gpu::EventCode::InstructionRuleFault, "the clause at %#" PRIx64 " uses r%d while its own message does",
                clause.address, std::countr_zero(racing));
  }
  RegisterUse use{clause.registers.reads | staging.reads, clause.registers.writes | staging.writes};
  // Comes before `retire`, so a clause's waits help the clauses after it, not its own reads and
  // writes.
  warp.scoreboard.check(use, issued, execution_.active, clause.address);
  // What the warp did to memory before it reached the barrier must be done when the barrier lets the others on.
  if (execution_.reached_barrier) warp.scoreboard.check_barrier(clause.address);
  warp.scoreboard.retire(clause.header, issued, execution_.active, clause.address, execution_.registers);
}

// The next clause if all live lanes go there together. Otherwise null, with each lane's address recorded.
CompiledClause* WarpRunner::follow(CompiledClause& clause, Warp& warp) {
  LaneMask active = execution_.active;
  if (clause.header.get(ClauseHeader::kTerminateHelpers)) warp.live &= ~(warp.helpers & active);
  if (warp.discarded) end_lonely_helpers(warp);
  // Narrowed in `execution_` as well, so that `record_next_addresses` passes over the lanes that
  // have just ended.
  active = execution_.active &= warp.live;

  if (active != 0 && active == warp.live && !execution_.reached_barrier) {
    LaneMask jumping = execution_.jumping & active;
    // The clause that follows in memory is always the same, so it is looked up once and
    // remembered.
    if (!jumping && !clause.header.ends()) return clause.next ? clause.next : clause.next = &cache_.find(clause.end);
    // All eight lanes are compared, even those that have ended. A stray value there costs only the
    // slower path, which reaches the same addresses. Discarded lanes need that path too, for its
    // test of backward jumps.
    bool together = jumping == active && !execution_.target_high && !warp.discarded &&
                    execution_.target_low == Lanes::all(execution_.target_low[0]) && execution_.target_low[0] != 0;
    if (together) {
      uint64_t target = jump_target(execution_, clause.address, 0);
      // Remembers one target, so a loop's backward jump needs no lookup after the first time.
      if (!clause.last_target || clause.last_target->address != target) clause.last_target = &cache_.find(target);
      return clause.last_target;
    }
  }
  record_next_addresses(clause, warp);
  return nullptr;
}

void WarpRunner::record_next_addresses(const CompiledClause& clause, Warp& warp) {
  for (unsigned lane : set_bits(execution_.active)) {
    bool jumps = execution_.jumping >> lane & 1;
    uint64_t next = jumps ? jump_target(execution_, clause.address, lane) : clause.header.ends() ? 0 : clause.end;
    // A discarded fragment may be in a loop that only the discard was meant to end.
    bool abandoned = (warp.discarded >> lane & 1) && next <= clause.address;
    // Address 0 marks the end of the lane, whether it came from a jump or from a last clause that
    // did not jump.
    if (next == 0 || abandoned) warp.live &= ~(1 << lane);
    warp.next_address[lane] = next;
  }
  // The addresses above already point past the barrier, so released lanes go on from there. The
  // flag is cleared, or the next clause would seem to reach a barrier too.
  if (std::exchange(execution_.reached_barrier, false)) warp.at_barrier |= execution_.active;
}

// Returns whether the warp's time slice is over.
bool WarpRunner::count_jump(Warp& warp, uint64_t address) {
  // Counts clauses that jump, not lanes. Cancellation and the budget are looked at only on
  // multiples of 4096, so a budget of 5000 faults at jump 8192.
  if (++warp.jumps % kJumpsInATimeSlice != 0) return false;
  if (environment_.is_cancelled()) raise_fault(gpu::EventCode::JobCancelled, "the job was cancelled");
  if (warp.jumps >= environment_.jump_budget)
    raise_fault(gpu::EventCode::TimedOut, "the shader loops without end at %#" PRIx64, address);
  return true;
}

// A blend shader has registers of its own.
void WarpRunner::run_blend_shader() {
  if (in_blend_shader_) raise_fault(gpu::EventCode::InstructionRuleFault, "a blend shader asks for a blend shader");
  // Taken out first, or the blend shader's own first clause would find the call still set.
  BlendCall call = *std::exchange(execution_.blend_call, std::nullopt);
  RegisterFile& registers = execution_.registers;
  // The guard copies the registers as it is made, so it must precede the writes below. `run` will
  // replace the warp, the active lanes and the jumps, and the fragment shader needs its own back.
  ScopeGuard resume([&, saved = registers, warp = execution_.warp, active = execution_.active] {
    registers = saved;
    execution_.warp = warp;
    execution_.active = active;
    execution_.jumping = 0;
    in_blend_shader_ = false;
  });
  in_blend_shader_ = true;
  std::ranges::copy(call.colour, registers.begin());
  std::ranges::copy(fragment_preloads_, registers.begin() + kFirstFragmentPreload);
  registers[gpu::isa::preload::kCoverage] = call.coverage;
  // A near jump to this zero ends the lane, so returning finishes the blend shader.
  registers[gpu::isa::preload::kReturnAddress] = {};

  Warp warp;
  warp.start(call.address, call.lanes, 0);
  // `run` also comes back at barriers and after time slices. No other warp takes part here, so
  // barriers are lifted at once and the loop goes on until all lanes end.
  while (warp.live) {
    warp.at_barrier = 0;
    run(warp);
  }
}

}  // namespace quor::sim
