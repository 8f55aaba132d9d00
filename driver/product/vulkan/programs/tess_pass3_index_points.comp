#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS3_INDEX_TRIANGLE and TESS_PASS3_INDEX_QUAD: the indices of point mode, one for each
// vertex, which the domain does not change.
#define TESS_DOMAIN DOMAIN_TRIANGLES
#define WRITES_POINTS
#include "tess_pass3_index.glsl"
