#version 450
// The colour that the tile holds at the fragment, its red and blue exchanged.
layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput held;
layout(location = 0) out vec4 colour;

void main() { colour = subpassLoad(held).bgra; }
