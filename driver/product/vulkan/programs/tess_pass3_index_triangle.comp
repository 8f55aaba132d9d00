#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS3_INDEX_TRIANGLE_TRIANGLEOUT and TESS_PASS3_INDEX_GEOMETRY_TRIANGLE_TRIANGLEOUT: the
// triangles of the triangle domain.
#define TESS_DOMAIN DOMAIN_TRIANGLES
#include "tess_pass3_index.glsl"
