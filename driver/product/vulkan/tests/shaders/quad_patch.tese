#version 450
// The quad's points, between its four corners, with odd fractional spacing and clockwise triangles.
layout(quads, fractional_odd_spacing, cw) in;
layout(location = 0) in vec4 tint_in[];
layout(location = 0) out vec4 tint;

void main() {
  vec2 uv = gl_TessCoord.xy;
  tint = mix(mix(tint_in[0], tint_in[1], uv.x), mix(tint_in[3], tint_in[2], uv.x), uv.y);
  gl_Position = mix(mix(gl_in[0].gl_Position, gl_in[1].gl_Position, uv.x),
                    mix(gl_in[3].gl_Position, gl_in[2].gl_Position, uv.x), uv.y);
}
