// Reading a draw's indices by their address, however far into an index buffer of more than 4 GiB they lie, for
// programs that declare the `Words` reference and addresses.glsl first.

// Where element `element` of `size` bytes lies from `start`: beyond 32 bits of bytes in an index buffer that holds
// more.
uvec2 elementAddress(uvec2 start, uint element, uint size) {
  uint high, low;
  umulExtended(element, size, high, low);
  uvec2 at = advance(start, low);
  return uvec2(at.x, at.y + high);
}

// The index at `position` from `start`, of `size` bytes (1, 2 or 4).
uint indexAt(uvec2 start, uint position, uint size) {
  uvec2 at = elementAddress(start, position, size);
  uint word = Words(uvec2(at.x & ~3u, at.y)).w[0];
  return bitfieldExtract(word, int(at.x & 3u) * 8, int(size) * 8);
}
