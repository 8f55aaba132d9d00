// The memory that the draws of a subpass take their varyings and index lists from, which the kernel hands out before
// the chain runs, for programs that declare its record (varying_memory_record) as `uint subpass[]`, after
// addresses.glsl and a NONE of all ones.

// Takes `bytes` of the memory, aligned for a buffer; none, and nothing taken, when it has no room.
bool takeSubpassMemory(uint bytes, out uvec2 address) {
  if (bytes > NONE - BUFFER_ALIGNMENT) return false;
  uint size = (bytes + BUFFER_ALIGNMENT - 1u) & ~(BUFFER_ALIGNMENT - 1u), capacity = subpass[VARYING_BYTES];
  uint start = subpass[VARYING_USED];
  for (;;) {
    if (start > capacity || size > capacity - start) return false;
    uint seen = atomicCompSwap(subpass[VARYING_USED], start, start + size);
    if (seen == start) break;
    start = seen;
  }
  address = advance(uvec2(subpass[VARYING_MEMORY], subpass[VARYING_MEMORY + 1u]), start);
  return true;
}
