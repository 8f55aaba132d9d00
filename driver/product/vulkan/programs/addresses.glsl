// 64-bit GPU addresses as two 32-bit words, low word first, for programs without 64-bit integers.

uvec2 advance(uvec2 address, uint bytes) {
  uint carry;
  uint low = uaddCarry(address.x, bytes, carry);
  return uvec2(low, address.y + carry);
}

bool isNull(uvec2 address) { return address == uvec2(0u); }
