#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor::gpu::isa {

// A header flag names one value of one field of the clause header, or a field that takes a number (`Slot`, `Wait`).
// The code generator, the text assembler and the printer speak of the header in flags; ClauseHeader gives the same
// fields as typed bit fields. Ids 0 and 1 and those above 58 have no flag.
enum class HeaderFlag : uint32_t {
  Clause64 = 2,  // The message-type field's value for a clause that works on register pairs.
  SuppressInfinity = 3,
  // The four flush-to-zero modes.
  FlushToZeroNever = 4,
  FlushToZeroDx11 = 5,
  FlushToZeroAlways = 6,
  FlushToZeroAbrupt = 7,
  // The clause's message type; Clause64 is one more.
  MessageNone = 8,
  MessageVarying = 9,
  MessageAttribute = 10,
  MessageTexture = 11,
  MessageVaryingTexture = 12,
  MessageLoad = 13,
  MessageStore = 14,
  MessageAtomic = 15,
  MessageBarrier = 16,
  MessageBlend = 17,
  MessageTile = 18,
  MessageDepthStencil = 19,
  MessageAlphaTest = 20,
  MessageJob = 21,
  MessageUnassigned = 22,
  // The message type of the clause that follows.
  NextMessageNone = 23,
  NextMessageVarying = 24,
  NextMessageAttribute = 25,
  NextMessageTexture = 26,
  NextMessageVaryingTexture = 27,
  NextMessageLoad = 28,
  NextMessageStore = 29,
  NextMessageAtomic = 30,
  NextMessageBarrier = 31,
  NextMessageBlend = 32,
  NextMessageTile = 33,
  NextMessageDepthStencil = 34,
  NextMessageAlphaTest = 35,
  NextMessageJob = 36,
  NextMessageClause64 = 37,
  NextMessageUnassigned = 38,
  Slot = 39,  // The dependency slot of the clause's message: a number from 0 to 7.
  Wait = 40,  // The slots waited for after the clause: a set of bit positions.
  TerminateHelpers = 41,
  Prefetch = 42,
  NoPrefetch = 43,
  StagingBarrier = 44,
  StagingRegister = 45,  // Set by the encoder; never printed.
  BranchKinds = 46,      // The first of the branch kinds; setting it ends the threads.
  Reconverge = 47,       // The lanes may part or meet after the clause.
  BranchPc = 48,
  End = 49,          // The threads end.
  EndKinds = 50,     // The first of the end kinds; setting it ends the threads.
  Next = 51,         // The next clause follows.
  BackToBack = 52,   // The next clause follows at once.
  WriteElided = 53,  // The next clause follows, and the last write-back is left out.
  // The four floating-point exception modes, which only the text tells apart.
  ExceptionsOff = 54,
  ExceptionsMode1 = 55,
  ExceptionsMode2 = 56,
  ExceptionsMode3 = 57,
  SuppressNan = 58,
};

// Where a flag lives in the 64-bit header word, and the value that it stands for there.
struct HeaderFlagTy {
  HeaderFlag id;
  std::string_view name;             // The word of the assembly text; empty for a flag that is never written there.
  std::string_view description;      // Empty: the enumeration above describes the flags.
  std::vector<HeaderFlag> siblings;  // For the first flag of a field of several values: the others of that field.
  uint8_t group;                     // The printer prints one group at a time.
  uint8_t offset;                    // Of the field's lowest bit.
  uint8_t width;                     // From 1 to 8 bits.
  uint8_t value;
};

// The ShaderFlow field (bits 11 to 13) holds a pair of an end kind and an optional branch kind.
struct ShaderFlowKinds {
  HeaderFlag end;
  std::optional<HeaderFlag> branch;
};

// The flags, by id and by name. Of flags with the same name the first wins. Built once, never changed.
const std::map<HeaderFlag, HeaderFlagTy>& headerFlagsById();
const std::map<std::string, HeaderFlag, std::less<>>& headerFlagsByName();

std::optional<HeaderFlag> lookupHeaderFlag(std::string_view name);
const HeaderFlagTy& getHeaderFlagInfo(HeaderFlag flag);

// The kinds of a ShaderFlow code from 0 to 7.
ShaderFlowKinds decodeShaderFlow(unsigned code);

// `header` with `flag` applied. `Wait` takes its values as the bit positions of the set, any other flag its first value
// as the field's value; without values a flag sets its own value, and a ShaderFlow flag changes one kind of the pair.
// An invalid pair of kinds gives 0 and sets `error`, which the caller has emptied.
uint64_t setHeaderFlag(uint64_t header, HeaderFlag flag, std::span<const uint32_t> values, std::string& error);
inline uint64_t applyHeaderFlag(uint64_t header, HeaderFlag flag, std::string& error,
                                std::span<const uint32_t> values = {}) {
  return setHeaderFlag(header, flag, values, error);
}
// `header` with the field of `flag` replaced by `raw`, which must fit.
uint64_t setHeaderField(uint64_t header, HeaderFlag flag, uint32_t raw);

// The number in the field of `flag`.
uint32_t getHeaderField(uint64_t header, HeaderFlag flag);
// Whether the header holds `flag`: its field holds its value, or for a ShaderFlow flag, the pair holds that kind.
bool getHeaderFlag(uint64_t header, HeaderFlag flag);

// Whether the message-type field marks a clause on register pairs.
bool isClause64(uint64_t header);

// The text of the flags of one print group, joined by ":". `Slot` and `Wait` read "slot(3)" and "wait(0, 2)".
std::string printHeaderFlags(uint64_t header, uint8_t group);

}  // namespace quor::gpu::isa
