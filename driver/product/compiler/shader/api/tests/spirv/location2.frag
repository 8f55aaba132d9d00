#version 310 es
precision mediump float;
// Two components at location 2, and a colour output of an unsigned integer at location 0.
layout(location = 2) out vec2 pair;
layout(location = 0) out highp uvec4 count;
void main() {
  pair = vec2(0.25, 0.5);
  count = uvec4(1u, 2u, 3u, 4u);
}
