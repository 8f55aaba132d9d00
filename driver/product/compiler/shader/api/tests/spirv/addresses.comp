#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
// Physical storage buffer addresses: made of two words, read from memory, stored and turned back into words.
layout(local_size_x = 4) in;
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint word[]; };
layout(buffer_reference, std430, buffer_reference_align = 8) buffer Link { Words words; uint count; };
layout(std430, binding = 0) buffer Arguments { uvec2 link; Words kept; uvec2 words_of_kept; };
void main() {
  Link first = Link(link);
  Words words = first.words;
  words.word[gl_GlobalInvocationID.x] = first.count + words.word[0];
  kept = words;
  words_of_kept = uvec2(words);
}
