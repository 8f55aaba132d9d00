#version 450
// The points of the triangle between the patch's first three corners, pushed aside away from its corners: each edge
// of the tessellated triangle is as many straight pieces as its level says.
layout(triangles, equal_spacing, cw) in;

void main() {
  vec3 uvw = gl_TessCoord;
  vec4 p = uvw.x * gl_in[0].gl_Position + uvw.y * gl_in[1].gl_Position + uvw.z * gl_in[2].gl_Position;
  gl_Position = vec4(p.xy + 0.9 * vec2(uvw.x * uvw.y, uvw.y * uvw.z), p.zw);
}
