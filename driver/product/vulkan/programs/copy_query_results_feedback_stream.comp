#version 450
#extension GL_GOOGLE_include_directive : require
// The query copy of the pools of transform-feedback streams, whose queries have two values.
#define VALUES 2
#include "definitions.glsl"
#include "query_copy.glsl"
