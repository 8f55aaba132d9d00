// What the shared tessellator reads and writes in the emulation's memory.

layout(std430, binding = BINDING_PATTERN_STRIPS) readonly buffer PatternStrips { uint patternStrips[]; };
layout(std430, binding = BINDING_PATTERN_COUNTS) readonly buffer PatternCounts { uint patternCounts[]; };

// A program that tessellates is built for one domain.
const uint domain = TESS_DOMAIN;

// The next vertex and the next index. While `writes` is false they are only counted.
uint nextVertex, nextIndex;
bool writes;
uint currentPatch, instanceFirstPrimitive;

uint byteOf(uint word, uint position) { return bitfieldExtract(word, int(position % WORD_SIZE) * 8, 8); }
uint patternTriangles(uint pattern) { return byteOf(patternCounts[pattern / WORD_SIZE], pattern); }
uint patternCode(uint position) { return byteOf(patternStrips[position / WORD_SIZE], position); }
