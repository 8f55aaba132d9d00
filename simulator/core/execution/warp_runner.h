#pragma once

#include "simulator/core/execution/clause_cache.h"

namespace quor::sim {

// Runs the clauses of a warp whose registers are in the Execution. Each lane has its own program counter; the lanes at
// the lowest address run together, so lanes that have parted meet again where their paths join.
class WarpRunner {
 public:
  WarpRunner(const JobEnvironment& environment, Execution& execution, unsigned core_id)
      : environment_(environment), execution_(execution), cache_(execution, core_id) {}

  // Must precede the warps of a program.
  void select_program(const ShaderProgram& program);
  void set_warp_id(unsigned id) { cache_.set_warp_id(id); }
  // Remembers the registers that a blend shader inherits from the start of its fragment shader.
  void keep_fragment_preloads();

  // Returns when every lane has ended or waits at a barrier, or now and then, so that a warp may spin on another.
  void run(Warp& warp);

 private:
  static constexpr unsigned kFirstFragmentPreload = gpu::isa::preload::kPrimitiveId;

  CompiledClause& choose_lanes(Warp& warp);
  void run_clause(CompiledClause& clause, Warp& warp);
  void run_steps_for_some_lanes(const CompiledClause& clause);
  void check_dependencies(const CompiledClause& clause, Warp& warp);
  CompiledClause* follow(CompiledClause& clause, Warp& warp);
  void record_next_addresses(const CompiledClause& clause, Warp& warp);
  bool count_jump(Warp& warp, uint64_t address);
  void run_blend_shader();

  const JobEnvironment& environment_;
  Execution& execution_;
  ClauseCache cache_;
  ShaderProgram program_;
  std::array<Lanes, gpu::isa::kRegisterCount - kFirstFragmentPreload> fragment_preloads_;
  bool in_blend_shader_ = false;
};

}  // namespace quor::sim
