#version 450
// The points of the quad between the patch's four corners, whose edges bulge outwards: each edge of the tessellated
// quad is as many straight pieces as its level says.
layout(quads, equal_spacing, ccw) in;

void main() {
  vec2 uv = gl_TessCoord.xy;
  vec4 p = mix(mix(gl_in[0].gl_Position, gl_in[1].gl_Position, uv.x),
               mix(gl_in[3].gl_Position, gl_in[2].gl_Position, uv.x), uv.y);
  vec2 bulge = 1.2 * vec2((uv.x - 0.5) * uv.y * (1.0 - uv.y), (uv.y - 0.5) * uv.x * (1.0 - uv.x));
  gl_Position = vec4(p.xy + bulge, p.zw);
}
