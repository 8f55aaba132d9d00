#include "gpu/isa/clause_header.h"

#include "cutils/assert.h"
#include "gpu/isa/header_flags.h"

namespace quor::gpu::isa {

MessageType mapClassNumber(MessageKind kind) {
  switch (kind) {
    case MessageKind::AlphaTest: return MessageType::AlphaTest;
    case MessageKind::Attribute: return MessageType::Attribute;
    case MessageKind::Blend: return MessageType::Blend;
    case MessageKind::Barrier: return MessageType::Barrier;
    case MessageKind::Atomic: return MessageType::Atomic;
    case MessageKind::Load: return MessageType::Load;
    case MessageKind::Store: return MessageType::Store;
    case MessageKind::Texture: return MessageType::Texture;
    case MessageKind::Tile: return MessageType::Tile;
    case MessageKind::VaryingTexture: return MessageType::VaryingTexture;
    case MessageKind::Varying: return MessageType::Varying;
    case MessageKind::DepthStencil: return MessageType::DepthStencil;
    case MessageKind::Fence:
    case MessageKind::None: break;
  }
  return MessageType::None;
}

// The ShaderFlow code pairs an end kind with an optional branch kind, and only the branch kind `Reconverge` marks the
// clause; the header-flag table composes the pairs.
bool ClauseHeader::reconverges() const { return getHeaderFlag(bits, HeaderFlag::Reconverge); }

}  // namespace quor::gpu::isa
