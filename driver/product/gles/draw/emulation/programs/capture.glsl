// Appends the vertices of the source, which is a list in the heap, to one transform feedback buffer. Only whole
// primitives for which all the buffers have room are captured; the counter counts those.

layout(local_size_x = 64) in;
// Starts at or before the captured output buffer.
layout(std430, binding = BINDING_VARYINGS) readonly buffer Varyings { uint varyings[]; };
layout(std430, binding = BINDING_TARGET) writeonly buffer Target { uint target[]; };
layout(std430, binding = BINDING_PROGRESS) buffer Progress { uint progress; };

uniform uint outputSlot;
uniform uint varyingsAddress;  // The low word.
// These count vertices. The start is NONE when an earlier draw has left it in `progress`.
uniform uint capacity;
uniform uint knownStart;
uniform bool isLastBuffer;

void main() {
  uint start = min(knownStart != NONE ? knownStart : progress, capacity), room = capacity - start;
  uint count = min(times(source.count, source.instances), room - room % source.primitiveSize);
  uint words = bufferField(outputs[outputSlot], BUFFER_STRIDE) / WORD_SIZE;
  uint base = (bufferAddress(outputs[outputSlot]).x - varyingsAddress) / WORD_SIZE;

  for (uint i = gl_LocalInvocationIndex; i < count; i += gl_WorkGroupSize.x) {
    uint vertex = heap[source.first + i % source.count] + i / source.count * instanceStride();
    if (vertex >= source.vertices + (source.instances - 1u) * instanceStride()) continue;
    for (uint word = 0u; word < words; ++word) target[(start + i) * words + word] = varyings[base + vertex * words + word];
  }

  barrier();
  if (isLastBuffer && gl_LocalInvocationIndex == 0u) {
    progress = start + count;
    atomicAdd(counter, count / source.primitiveSize);
  }
}
