#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS3_INDEX_ISOLINE: the indices of isolines, as lines or as points.
#define TESS_DOMAIN DOMAIN_ISOLINES
#include "tess_pass3_index.glsl"
