// The pilots of a frame that signs its reference target's tiles: each decides, as the chain runs, whether the frame
// may read the signatures that the layer's tile status area holds, and what its synchronisation word says once the
// frame has run. The frame writes its signatures either way: the commands set that bit.
//
//   CRC_FLAGS_PILOT_DEFAULT         reads them while the word is not 0; the word becomes SIGNATURES_TRUE when the
//                                   frame rewrites and signs every tile (SIGNATURE_TAG_REWRITES_ALL), else it stays:
//                                   the tiles that the frame does not write keep what was true of them
//   CRC_FLAGS_PILOT_DISABLECRCREAD  reads none, and the word becomes 0, for the frame signs tiles whose contents in
//                                   memory it does not know whole
//
// The frame is named by its tagged framebuffer pointer: the descriptor's address, with the signature_tag bits in
// place of the pointer's own. Needs definitions.glsl, addresses.glsl and GL_EXT_buffer_reference_uvec2.

layout(buffer_reference, std430, buffer_reference_align = 8) buffer FrameWords { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 8) buffer SynchronisationWord { uvec2 value; };

uvec2 signaturesOf(FrameWords frame) { return uvec2(frame.w[FRAME_SIGNATURES], frame.w[FRAME_SIGNATURES + 1u]); }

// The word lies SIGNATURES_OFFSET bytes before the signatures.
SynchronisationWord synchronisationWordOf(uvec2 signatures) {
  uint borrow = signatures.x < SIGNATURES_OFFSET ? 1u : 0u;
  return SynchronisationWord(uvec2(signatures.x - SIGNATURES_OFFSET, signatures.y - borrow));
}

void setFrameBit(FrameWords frame, ivec2 field, bool value) {
  uint word = uint(field.x / 32);
  frame.w[word] = bitfieldInsert(frame.w[word], value ? 1u : 0u, field.x % 32, 1);
}

void runPilot(uvec2 tagged, bool keepsReads) {
  uint tag = bitfieldExtract(tagged.x, 0, int(SIGNATURE_TAG_BITS));
  FrameWords frame = FrameWords(uvec2(tagged.x & ~((1u << SIGNATURE_TAG_BITS) - 1u), tagged.y));
  uvec2 signatures = signaturesOf(frame);
  if (isNull(signatures)) return;
  SynchronisationWord word = synchronisationWordOf(signatures);
  uvec2 held = word.value;
  bool reads = keepsReads && (tag & SIGNATURE_TAG_NO_READS) == 0u && !isNull(held);
  setFrameBit(frame, FRAME_READ_SIGNATURES, reads);
  if (!keepsReads) {
    word.value = uvec2(0u);
  } else if ((tag & SIGNATURE_TAG_REWRITES_ALL) != 0u) {
    word.value = uvec2(SIGNATURES_TRUE, 0u);
  }
}
