#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// TESS_PASS3_POINT_ISOLINE: the vertices of isolines.
#define TESS_DOMAIN DOMAIN_ISOLINES
#include "tess_pass3_point.glsl"
