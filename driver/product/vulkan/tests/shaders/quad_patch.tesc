#version 450
// Passes each patch of four corners on, cut three times along every edge and twice inside.
layout(vertices = 4) out;
layout(location = 0) in vec4 tint_in[];
layout(location = 0) out vec4 tint[];

void main() {
  tint[gl_InvocationID] = tint_in[gl_InvocationID];
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  if (gl_InvocationID == 0) {
    gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = gl_TessLevelOuter[3] = 3.0;
    gl_TessLevelInner[0] = gl_TessLevelInner[1] = 2.0;
  }
}
