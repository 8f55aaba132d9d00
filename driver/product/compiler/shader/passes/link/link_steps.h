// What the two link drivers share.
#pragma once

#include <span>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/passes/link.h"

namespace quor {

// The nodes of all functions.
std::vector<lir::Node*> module_nodes(lir::Context& context);

// The stage variable that the node writes, if it is an output store.
lir::Symbol* stored_output(const lir::Node* node);

// The output that feeds `input`, as the program's linker pairs them: a located input the output of its location, any
// other the output of its name that has no location. Null when none does.
lir::Symbol* feeding_output(const lir::Symbol* input, std::span<lir::Symbol* const> outputs, bool is_spirv);

// Divides the outputs that the fragment shader reads without perspective correction by w.
void cmpbep_link_spirv_interpolation(const cmpbep_link_stages& stages);

// The stage that feeds the rasteriser.
inline lir::Context& last_vertex_stage(const cmpbep_link_stages& stages) {
  return *(stages.geometry ? stages.geometry : stages.tess_evaluation ? stages.tess_evaluation : stages.vertex);
}

}  // namespace quor
