#include "gpu/isa/header_flags.h"

#include <algorithm>

#include "cutils/assert.h"
#include "cutils/bits.h"
#include "gpu/isa/clause_header.h"

namespace quor::gpu::isa {
namespace {

using enum HeaderFlag;

struct FlagRow {
  HeaderFlag id;
  std::string_view name;
  uint8_t group;
  BitField<unsigned> field;
  unsigned value;
  std::initializer_list<HeaderFlag> siblings = {};
};

template <typename T>
constexpr BitField<unsigned> fieldOf(BitField<T> field) {
  return {field.first, field.width};
}

using Header = ClauseHeader;
constexpr BitField<unsigned> kFlushToZero = fieldOf(Header::kFlushToZero),
                             kExceptions = fieldOf(Header::kFloatExceptions);
constexpr BitField<unsigned> kFlow = fieldOf(Header::kFlow), kPrefetch = fieldOf(Header::kPrefetch);
constexpr BitField<unsigned> kMessage = fieldOf(Header::kMessageType), kNextMessage = fieldOf(Header::kNextMessageType);

constexpr unsigned valueOf(MessageType type) { return to_underlying(type); }
constexpr unsigned valueOf(FlushToZero mode) { return to_underlying(mode); }

// The values of the ShaderFlow flags stand for nothing in the field, which holds a pair of kinds; see kShaderFlows.
constexpr unsigned kFlowHeadValue = 3;

// In the order of construction, which decides among equal names. The encoder sets the message type and the staging
// register, so the text leaves them out.
const FlagRow kFlagRows[] = {
    {FlushToZeroNever,
     "",
     0,
     kFlushToZero,
     valueOf(FlushToZero::Never),
     {FlushToZeroDx11, FlushToZeroAlways, FlushToZeroAbrupt}},
    {FlushToZeroDx11, "ftz_dx11", 0, kFlushToZero, valueOf(FlushToZero::Dx11)},
    {FlushToZeroAlways, "ftz_always", 0, kFlushToZero, valueOf(FlushToZero::Always)},
    {FlushToZeroAbrupt, "ftz_abrupt", 0, kFlushToZero, valueOf(FlushToZero::Abrupt)},
    {SuppressInfinity, "suppress_inf", 0, fieldOf(Header::kSuppressInfinity), 1},
    {SuppressNan, "suppress_nan", 0, fieldOf(Header::kSuppressNan), 1},
    {ExceptionsOff, "", 0, kExceptions, 0, {ExceptionsMode1, ExceptionsMode2, ExceptionsMode3}},
    {ExceptionsMode1, "float_exceptions_1", 0, kExceptions, 1},
    {ExceptionsMode2, "float_exceptions_2", 0, kExceptions, 2},
    {ExceptionsMode3, "float_exceptions_3", 0, kExceptions, 3},
    {BranchKinds, "", 1, kFlow, kFlowHeadValue, {Reconverge, BranchPc}},
    {Reconverge, "reconverge", 1, kFlow, 0},
    {BranchPc, "branch_pc", 1, kFlow, 1},
    {EndKinds, "", 1, kFlow, kFlowHeadValue, {End, Next, BackToBack, WriteElided}},
    {End, "end", 1, kFlow, 4},
    {Next, "next", 1, kFlow, 5},
    {BackToBack, "back_to_back", 1, kFlow, 6},
    {WriteElided, "write_elided", 1, kFlow, 7},
    {TerminateHelpers, "terminate_helpers", 1, fieldOf(Header::kTerminateHelpers), 1},
    {Prefetch, "prefetch", 1, kPrefetch, 1},
    {NoPrefetch, "", 1, kPrefetch, 0},
    {StagingBarrier, "staging_barrier", 1, fieldOf(Header::kStagingBarrier), 1},
    {StagingRegister, "", 0, fieldOf(Header::kStagingRegister), 0},
    {Wait, "wait", 1, fieldOf(Header::kWaitMask), 0},
    {Slot, "slot", 1, fieldOf(Header::kDependencySlot), 0},
    {MessageNone,
     "",
     0,
     kMessage,
     valueOf(MessageType::None),
     {MessageVarying, MessageAttribute, MessageTexture, MessageVaryingTexture, MessageLoad, MessageStore, MessageAtomic,
      MessageBarrier, MessageBlend, MessageTile, MessageDepthStencil, MessageAlphaTest, MessageJob, Clause64,
      MessageUnassigned}},
    {MessageVarying, "", 0, kMessage, valueOf(MessageType::Varying)},
    {MessageAttribute, "", 0, kMessage, valueOf(MessageType::Attribute)},
    {MessageTexture, "", 0, kMessage, valueOf(MessageType::Texture)},
    {MessageVaryingTexture, "", 0, kMessage, valueOf(MessageType::VaryingTexture)},
    {MessageLoad, "", 0, kMessage, valueOf(MessageType::Load)},
    {MessageStore, "", 0, kMessage, valueOf(MessageType::Store)},
    {MessageAtomic, "", 0, kMessage, valueOf(MessageType::Atomic)},
    {MessageBarrier, "", 0, kMessage, valueOf(MessageType::Barrier)},
    {MessageBlend, "", 0, kMessage, valueOf(MessageType::Blend)},
    {MessageTile, "", 0, kMessage, valueOf(MessageType::Tile)},
    {MessageDepthStencil, "", 0, kMessage, valueOf(MessageType::DepthStencil)},
    {MessageAlphaTest, "", 0, kMessage, valueOf(MessageType::AlphaTest)},
    {MessageJob, "", 0, kMessage, valueOf(MessageType::Job)},
    {Clause64, "", 0, kMessage, valueOf(MessageType::Clause64)},
    {MessageUnassigned, "", 0, kMessage, valueOf(MessageType::Unassigned)},
    {NextMessageNone,
     "",
     1,
     kNextMessage,
     valueOf(MessageType::None),
     {NextMessageVarying, NextMessageAttribute, NextMessageTexture, NextMessageVaryingTexture, NextMessageLoad,
      NextMessageStore, NextMessageAtomic, NextMessageBarrier, NextMessageBlend, NextMessageTile,
      NextMessageDepthStencil, NextMessageAlphaTest, NextMessageJob, NextMessageClause64, NextMessageUnassigned}},
    {NextMessageVarying, "next_varying", 1, kNextMessage, valueOf(MessageType::Varying)},
    {NextMessageAttribute, "next_attribute", 1, kNextMessage, valueOf(MessageType::Attribute)},
    {NextMessageTexture, "next_texture", 1, kNextMessage, valueOf(MessageType::Texture)},
    {NextMessageVaryingTexture, "next_varying_texture", 1, kNextMessage, valueOf(MessageType::VaryingTexture)},
    {NextMessageLoad, "next_load", 1, kNextMessage, valueOf(MessageType::Load)},
    {NextMessageStore, "next_store", 1, kNextMessage, valueOf(MessageType::Store)},
    {NextMessageAtomic, "next_atomic", 1, kNextMessage, valueOf(MessageType::Atomic)},
    {NextMessageBarrier, "next_barrier", 1, kNextMessage, valueOf(MessageType::Barrier)},
    {NextMessageBlend, "next_blend", 1, kNextMessage, valueOf(MessageType::Blend)},
    {NextMessageTile, "next_tile", 1, kNextMessage, valueOf(MessageType::Tile)},
    {NextMessageDepthStencil, "next_depth_stencil", 1, kNextMessage, valueOf(MessageType::DepthStencil)},
    {NextMessageAlphaTest, "next_alpha_test", 1, kNextMessage, valueOf(MessageType::AlphaTest)},
    {NextMessageJob, "next_job", 1, kNextMessage, valueOf(MessageType::Job)},
    {NextMessageClause64, "next_clause64", 1, kNextMessage, valueOf(MessageType::Clause64)},
    {NextMessageUnassigned, "", 1, kNextMessage, valueOf(MessageType::Unassigned)},
};

// The pair of kinds that each ShaderFlow code stands for.
struct ShaderFlowRow {
  ShaderFlow code;
  ShaderFlowKinds kinds;
};

constexpr ShaderFlowRow kShaderFlows[] = {
    {ShaderFlow::End, {End, Reconverge}},
    {ShaderFlow::NextBranchPc, {Next, BranchPc}},
    {ShaderFlow::NextReconverge, {Next, Reconverge}},
    {ShaderFlow::Next, {Next, std::nullopt}},
    {ShaderFlow::BackToBackReconverge, {BackToBack, Reconverge}},
    {ShaderFlow::BackToBack, {BackToBack, std::nullopt}},
    {ShaderFlow::WriteElidedReconverge, {WriteElided, Reconverge}},
    {ShaderFlow::WriteElided, {WriteElided, std::nullopt}},
};

constexpr std::string_view kInvalidShaderFlow =
    "Invalid ShaderFlow flags combination. Valid combinations are:\n"
    "eos:br_uncond, ef_nbb:br_pc, ef_nbb:br_uncond, ef_nbb, ef_bb:br_uncond, ef_bb, ef_we:br_uncond, ef_we";

constexpr bool isShaderFlowFlag(HeaderFlag flag) { return flag >= BranchKinds && flag <= WriteElided; }

std::optional<unsigned> composeShaderFlow(ShaderFlowKinds kinds) {
  for (const ShaderFlowRow& row : kShaderFlows) {
    if (row.kinds.end == kinds.end && row.kinds.branch == kinds.branch) return to_underlying(row.code);
  }
  return std::nullopt;
}

// The new ShaderFlow code when `flag` changes one kind of the pair in `code`.
std::optional<unsigned> changeShaderFlow(unsigned code, HeaderFlag flag) {
  ShaderFlowKinds kinds = decodeShaderFlow(code);
  switch (flag) {
    case End:
    case EndKinds:
      if (kinds.branch && kinds.branch != Reconverge) return std::nullopt;
      return composeShaderFlow({End, Reconverge});
    case BranchKinds:
      if (kinds.branch) return std::nullopt;
      return composeShaderFlow({End, Reconverge});
    case Reconverge:
    case BranchPc: return composeShaderFlow({kinds.end, flag});
    default: return composeShaderFlow({flag, kinds.branch});
  }
}

uint64_t fieldMask(const HeaderFlagTy& flag) { return low_mask(flag.width) << flag.offset; }

}  // namespace

// Never destroyed, as the decoder's tables: a process may exit while the simulated GPU decodes.
const std::map<HeaderFlag, HeaderFlagTy>& headerFlagsById() {
  static const auto& flags = *new std::map<HeaderFlag, HeaderFlagTy>([] {
    std::map<HeaderFlag, HeaderFlagTy> built;
    for (const FlagRow& row : kFlagRows) {
      built.try_emplace(row.id, HeaderFlagTy{row.id,
                                             row.name,
                                             {},
                                             row.siblings,
                                             row.group,
                                             uint8_t(row.field.first),
                                             uint8_t(row.field.width),
                                             uint8_t(row.value)});
    }
    return built;
  }());
  return flags;
}

const std::map<std::string, HeaderFlag, std::less<>>& headerFlagsByName() {
  static const auto& names = *new std::map<std::string, HeaderFlag, std::less<>>([] {
    std::map<std::string, HeaderFlag, std::less<>> built;
    for (const FlagRow& row : kFlagRows) built.try_emplace(std::string(row.name), row.id);
    return built;
  }());
  return names;
}

std::optional<HeaderFlag> lookupHeaderFlag(std::string_view name) {
  auto found = headerFlagsByName().find(name);
  if (found == headerFlagsByName().end()) return std::nullopt;
  return found->second;
}

const HeaderFlagTy& getHeaderFlagInfo(HeaderFlag flag) {
  auto found = headerFlagsById().find(flag);
  QUOR_ASSERT(found != headerFlagsById().end());
  return found->second;
}

ShaderFlowKinds decodeShaderFlow(unsigned code) {
  auto found = std::ranges::find(kShaderFlows, ShaderFlow(code), &ShaderFlowRow::code);
  QUOR_ASSERT(found != std::end(kShaderFlows));
  return found->kinds;
}

uint64_t setHeaderFlag(uint64_t header, HeaderFlag flag, std::span<const uint32_t> values, std::string& error) {
  const HeaderFlagTy& info = getHeaderFlagInfo(flag);
  uint64_t value = info.value;
  if (flag == Wait) {
    for (uint32_t position : values) value |= uint64_t{1} << (position % 32);
  } else if (!values.empty()) {
    value = values[0];
  } else if (isShaderFlowFlag(flag)) {
    std::optional<unsigned> code = changeShaderFlow(getHeaderField(header, flag), flag);
    if (!code) {
      error = kInvalidShaderFlow;
      return 0;
    }
    value = *code;
  }
  return (header & ~fieldMask(info)) | ((value << info.offset) & fieldMask(info));
}

uint64_t setHeaderField(uint64_t header, HeaderFlag flag, uint32_t raw) {
  const HeaderFlagTy& info = getHeaderFlagInfo(flag);
  return (header & ~fieldMask(info)) | (uint64_t{raw} << info.offset);
}

uint32_t getHeaderField(uint64_t header, HeaderFlag flag) {
  const HeaderFlagTy& info = getHeaderFlagInfo(flag);
  return extract_bits(header, info.offset, info.width);
}

bool getHeaderFlag(uint64_t header, HeaderFlag flag) {
  uint32_t field = getHeaderField(header, flag);
  if (!isShaderFlowFlag(flag)) return field == getHeaderFlagInfo(flag).value;
  ShaderFlowKinds kinds = decodeShaderFlow(field);
  return kinds.end == flag || kinds.branch == flag;
}

bool isClause64(uint64_t header) {
  constexpr unsigned kClause64Bits = 4;
  const HeaderFlagTy& info = getHeaderFlagInfo(Clause64);
  return extract_bits(header, info.offset, kClause64Bits) == low_mask(kClause64Bits);
}

std::string printHeaderFlags(uint64_t header, uint8_t group) {
  // By field, and within a field by value; of flags with the same place and value the last wins.
  std::map<std::pair<uint8_t, uint8_t>, std::map<uint8_t, const HeaderFlagTy*>> fields;
  for (const auto& [id, flag] : headerFlagsById()) {
    if (flag.group == group) fields[{flag.offset, flag.width}][flag.value] = &flag;
  }
  std::string text;
  std::string_view separator;
  for (const auto& [place, byValue] : fields) {
    uint32_t field = extract_bits(header, place.first, place.second);
    const HeaderFlagTy& lowest = *byValue.begin()->second;
    std::string printed;
    if (lowest.id == StagingRegister) continue;
    if (lowest.id == Slot || lowest.id == Wait) {
      bool hasMessage = !getHeaderFlag(header, MessageNone) && !getHeaderFlag(header, Clause64);
      if (field == 0 && !(lowest.id == Slot && hasMessage)) continue;
      printed = std::string(lowest.name) + "(";
      if (lowest.id == Slot) {
        printed += std::to_string(field);
      } else {
        std::string_view comma;
        for (unsigned position : set_bits(field)) {
          printed += std::string(comma) + std::to_string(position);
          comma = ", ";
        }
      }
      printed += ")";
    } else if (isShaderFlowFlag(lowest.id)) {
      ShaderFlowKinds kinds = decodeShaderFlow(field);
      printed = getHeaderFlagInfo(kinds.end).name;
      if (kinds.branch) printed += ":" + std::string(getHeaderFlagInfo(*kinds.branch).name);
    } else {
      auto named = byValue.find(field);
      if (named == byValue.end() || named->second->name.empty()) continue;
      printed = named->second->name;
    }
    text += std::string(separator) + printed;
    separator = ":";
  }
  return text;
}

}  // namespace quor::gpu::isa
