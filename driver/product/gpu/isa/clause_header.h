#pragma once

#include <optional>
#include <string>

#include "cutils/bit_field.h"
#include "gpu/isa/opcodes.h"

namespace quor::gpu::isa {

// What happens after a clause. `Reconverge` marks where lanes may part or meet.
enum class ShaderFlow : uint8_t {
  End = 0,  // The threads end.
  NextBranchPc = 1,
  NextReconverge = 2,
  Next = 3,
  BackToBackReconverge = 4,
  BackToBack = 5,
  WriteElidedReconverge = 6,
  WriteElided = 7,
};

// A clause's message as its header announces it.
enum class MessageType : uint8_t {
  None = 0,
  Varying = 1,
  Attribute = 2,
  Texture = 3,
  VaryingTexture = 4,
  Load = 5,
  Store = 6,
  Atomic = 7,
  Barrier = 8,
  Blend = 9,
  Tile = 10,
  DepthStencil = 12,
  AlphaTest = 13,
  Job = 14,
  Clause64 = 15,  // No message: the clause works on register pairs.
  Unassigned = 16,
};

MessageType mapClassNumber(MessageKind kind);

enum class FlushToZero : uint8_t { Never = 0, Dx11 = 1, Always = 2, Abrupt = 3 };

// A message completes on one of eight dependency slots, for which later clauses wait.
inline constexpr unsigned kDependencySlotCount = 8;
inline constexpr unsigned kRotatingSlotCount = 6;
inline constexpr unsigned kDepthSlot = 6;   // Older fragments of the pixel have finished their depth tests.
inline constexpr unsigned kColourSlot = 7;  // Older fragments have written their colours; also barriers.

struct ClauseHeader : BitWord<ClauseHeader, uint64_t> {
  static constexpr BitField<FlushToZero> kFlushToZero{5, 2};
  static constexpr BitField<bool> kSuppressInfinity{7};
  static constexpr BitField<bool> kSuppressNan{8};
  static constexpr BitField<unsigned> kFloatExceptions{9, 2};
  static constexpr BitField<ShaderFlow> kFlow{11, 3};
  static constexpr BitField<bool> kTerminateHelpers{15};  // After this clause nothing looks at other lanes.
  static constexpr BitField<bool> kPrefetch{16};
  static constexpr BitField<bool> kStagingBarrier{17};  // Afterwards, all messages have read their staging registers.
  static constexpr BitField<unsigned> kStagingRegister{18, 6};  // Set by the encoder.
  static constexpr BitField<unsigned> kWaitMask{24, 8};         // Slots that are waited for after this clause.
  static constexpr BitField<unsigned> kDependencySlot{32, 3};
  static constexpr BitField<MessageType> kMessageType{35, 5};  // Set by the encoder.
  static constexpr BitField<MessageType> kNextMessageType{40, 5};
  static constexpr unsigned kWidth = 45;

  bool ends() const { return get(kFlow) == ShaderFlow::End; }
  bool reconverges() const;
  void setEnds() { set(kFlow, ShaderFlow::End); }
};

constexpr ClauseHeader initialClauseHeader() { return ClauseHeader().set(ClauseHeader::kFlow, ShaderFlow::Next); }

}  // namespace quor::gpu::isa
