// Tessellation and geometry shaders, which the GPU runs as compute jobs over rows of vertices in attribute storage.
//
// A geometry shader runs twice. Its count pass only writes how many vertices and indices each invocation emits; its
// output pass writes them, starting at the places that the driver derived from the counts.
#pragma once

#include "compiler/shader/lir/builder.h"

namespace quor {

// Adds the private variables and the functions behind EmitVertex and EndPrimitive. The module must have the geometry
// metadata and the function "__global_to_attribute", which writes the outputs of the current vertex.
void cmpbep_geom_lower(lir::Context& context);

lir::Node* cmpbep_geom_call_emit_vertex(const lir::Builder& b);
lir::Node* cmpbep_geom_call_end_primitive(const lir::Builder& b);

// Gives a finished entry function the prologue and the epilogue of its pass.
void cmpbep_geom_build_finalize(lir::Function* entry, bool is_count);

// The row of the vertex that is being emitted.
lir::Node* cmpbep_geom_load_vertex_count(const lir::Builder& b);

// The patch or primitive of the workgroup, counted over all instances.
lir::Node* cmpbep_tess_patch_index(const lir::Builder& b);
// The index that the draw gave for one vertex of a geometry shader's input primitive.
lir::Node* cmpbep_lower_geom_index_buffer(const lir::Builder& b, lir::Node* vertex);
// The row of a stage variable. `vertex` is its index in the patch or primitive, where it has one.
lir::Node* cmpbep_lower_tess_index_buffer(const lir::Builder& b, lir::Node* vertex, bool is_input, bool is_per_patch);

}  // namespace quor
