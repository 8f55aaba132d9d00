#version 450
#extension GL_EXT_multiview : require
// Each vertex where its buffer puts it, a quarter of the width further right for each view, and red in view 0 alone.
layout(location = 0) in vec2 position;
layout(location = 0) flat out vec4 tint;

void main() {
  gl_Position = vec4(position.x + 0.25 * float(gl_ViewIndex), position.y, 0.0, 1.0);
  tint = vec4(gl_ViewIndex == 0 ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
