#version 450
// The depth that the tile holds at the fragment, in red.
layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput depth;
layout(location = 0) out vec4 colour;

void main() { colour = vec4(subpassLoad(depth).r, 0.0, 0.0, 1.0); }
