#include "gpu/isa/clause_header.h"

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

bool ClauseHeader::reconverges() const {
  ShaderFlow flow = get(kFlow);
  return flow != ShaderFlow::Next && flow != ShaderFlow::BackToBack && flow != ShaderFlow::WriteElided;
}

void ClauseHeader::setReconverges() {
  // Each flow without the mark directly follows the same flow with it.
  if (!reconverges()) set(kFlow, ShaderFlow(to_underlying(get(kFlow)) - 1));
}

}  // namespace quor::gpu::isa
