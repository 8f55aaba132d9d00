#version 450
// Outputs captured into two transform-feedback buffers, one output left out.
layout(location = 0) in vec4 position;

layout(location = 0, xfb_buffer = 0, xfb_offset = 0) out vec4 tint;
layout(location = 1, xfb_buffer = 1, xfb_offset = 4, xfb_stride = 40) out vec3 normal;
layout(location = 2, xfb_buffer = 1, xfb_offset = 24) flat out ivec2 ids[2];
layout(location = 4) out vec2 kept;
layout(xfb_buffer = 0, xfb_stride = 32) out gl_PerVertex {
  layout(xfb_offset = 16) vec4 gl_Position;
};

void main() {
  normal = position.zyx;
  tint = position * 0.5;
  ids[0] = ivec2(gl_VertexIndex, 1);
  ids[1] = ivec2(2, gl_VertexIndex);
  kept = position.xy;
  gl_Position = position;
}
