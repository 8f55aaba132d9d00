// The steps in which the shaders of one program see each other, after their first schedules.
#pragma once

#include "compiler/shader/lir/context.h"

namespace quor {

// Absent stages are null; the vertex stage is always there.
struct cmpbep_link_stages {
  cmpbep_context* vertex = nullptr;
  cmpbep_context* tess_control = nullptr;
  cmpbep_context* tess_evaluation = nullptr;
  cmpbep_context* geometry = nullptr;
  cmpbep_context* fragment = nullptr;
  bool keep_outputs = false;  // Transform feedback may capture any of them.
};

// For a program with tessellation or geometry: folds what depends only on which stages there are, and drops the
// outputs that the next stage does not read.
void cmpbep_finalize_shader_pair(const cmpbep_link_stages& stages);

// For a vertex and a fragment shader alone: the same, and moves constant and uniform outputs into the fragment shader,
// shortens varyings to the lanes that it reads, and says which variants are not worth making.
void cmpbep_finalize_shaders(const cmpbep_link_stages& stages);

// Whether the output of one stage is the input of the next.
bool cmpbep_interface_symbols_match(const cmpbep_symbol* input, const cmpbep_symbol* output, bool is_spirv);

// Whether a located output and input of SPIR-V stages share a component of a location, however blocks, structures
// and loose variables hold them on either side.
bool cmpbep_interface_locations_overlap(const cmpbep_symbol* input, const cmpbep_symbol* output);

}  // namespace quor
