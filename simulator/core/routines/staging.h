#pragma once

#include <span>

#include "simulator/core/execution/execution.h"

// How messages get at their staging registers. Every access is noted for the scoreboard.
namespace quor::sim {

std::span<const Lanes> read_staging(const Step& step, Execution& execution, unsigned count);
// Writes the active lanes.
void write_staging(const Step& step, Execution& execution, std::span<const Lanes> words);

// The same for components, of which those of a 16-bit format lie two to a register.
Components read_components(const Step& step, Execution& execution, unsigned count);
void write_components(const Step& step, Execution& execution, const Components& components, unsigned count,
                      gpu::RegisterFormat format);

// Faults outside a fragment job.
FragmentUnit& fragment_unit(Execution& execution);

}  // namespace quor::sim
