#version 450
layout(location = 0) in vec4 position;
layout(location = 0) out vec4 tint;

void main() {
  tint = position.zyxw;
  gl_Position = position;
}
