/*
 * Converts a block's register reads and writes to and from the bits of a clause, with one layout
 * for 32-bit clauses and another for 64-bit ones. Both directions go through kPortUses: encoding
 * finds the row that fits the block and writes its codes, and decoding finds the row from the
 * codes and lets withUpperPorts put the registers back. Ports 0 and 1 hold the first two reads,
 * and their order carries information too, so two reads must come in ascending order. A bit
 * pattern that matches no row decodes to nothing.
 */
#include "gpu/isa/encoding/register_block.h"

#include <algorithm>

namespace quor::gpu::isa {
namespace {

enum class Port3 : uint8_t { Idle, WritesFma, WritesAdd };
enum class Port2 : uint8_t { Idle, Reads, WritesFma };

// How ports 2 and 3 are used, and the codes that say so.
struct PortUse {
  Port2 port2;
  Port3 port3;
  unsigned firstControl;  // 32-bit clauses: in the first tuple.
  unsigned control;       // In the others, where it also matters whether both ports name the same register.
  unsigned writeCode;     // 64-bit clauses.
  // Held in the port 3 field when only one port is used. Rows that use both ports never have it
  // read.
  unsigned singlePortCode;

  bool usesBoth() const { return port2 != Port2::Idle && port3 != Port3::Idle; }
};

// Shared by all rows that do not use both ports; singlePortCode then tells them apart.
constexpr unsigned kSinglePort = 27;
// Wider than the 4-bit control field, so no first tuple decodes to a row that has it.
constexpr unsigned kNever = ~0u;
constexpr PortUse kPortUses[] = {
    {Port2::Idle, Port3::Idle, 8, 11, kSinglePort, 7},      {Port2::Reads, Port3::Idle, 12, 4, kSinglePort, 10},
    {Port2::Idle, Port3::WritesFma, 9, 1, kSinglePort, 6},  {Port2::Idle, Port3::WritesAdd, 13, 5, kSinglePort, 2},
    {Port2::Reads, Port3::WritesFma, 3, 3, 26, 0},          {Port2::Reads, Port3::WritesAdd, 6, 6, 17, 0},
    {Port2::WritesFma, Port3::WritesAdd, kNever, 15, 8, 0},
};

struct Block32 : BitWord<Block32> {
  static constexpr BitField<unsigned> kPort3{0, 6};
  static constexpr BitField<unsigned> kPort2{6, 6};
  // With two reads. A port 0 above port 1 means that both are counted down from the last register.
  static constexpr BitField<unsigned> kPort0{12, 5};
  static constexpr BitField<unsigned> kPort1{17, 6};
  static constexpr BitField<unsigned> kControl{23, 4};
  // With fewer; kControl is then 0.
  static constexpr BitField<unsigned> kOnlyPort{12, 6};
  static constexpr BitField<bool> kNoRead{18};
  // These four bits lie below kControl. No row has a control of 0, so a zero kControl is free to
  // mark this form.
  static constexpr BitField<unsigned> kShortControl{19, 4};
};

struct Block64 : BitWord<Block64> {
  static constexpr BitField<unsigned> kPort2{0, 5};  // Or the one port that is used.
  static constexpr BitField<unsigned> kPort3{5, 5};  // Or the single-port code.
  static constexpr BitField<unsigned> kPort0{10, 4};
  // Mode 1: two reads, or one of a low pair, which both ports name.
  static constexpr BitField<unsigned> kPort1{14, 5};
  static constexpr BitField<unsigned> kWriteCode{19, 5};
  static constexpr BitField<unsigned> kMode1{24, 3};
  // Mode 2: no read, or one of a high pair.
  static constexpr BitField<unsigned> kReadCode{14, 2};
  static constexpr BitField<unsigned> kShortWriteCode{16, 5};
  // Covers the bits of kMode1 and the top three of kWriteCode. Mode 1 words stay distinct because
  // no write code reaches 28, the first with those three bits set; a new code must stay below it.
  static constexpr BitField<unsigned> kMode2{21, 6};

  static constexpr unsigned kReadWhole = 0;
  static constexpr unsigned kReadNothing = 3;
  static constexpr unsigned kFirstHighPair = 16;
};

struct UpperPorts {
  const PortUse* use;
  unsigned port2, port3;  // With one port in use, both are its register.
};

// Three reads leave room for one write only, as the third read takes port 2.
UpperPorts upperPortsOf(const RegisterBlock& block) {
  auto [fma, add] = block.writes;
  // The ADD write has first claim on port 3; the FMA write moves to port 2 only when both are
  // present.
  Port3 port3 = add ? Port3::WritesAdd : fma ? Port3::WritesFma : Port3::Idle;
  Port2 port2 = block.readCount == RegisterBlock::kMaxReads ? Port2::Reads
                : fma && add                                ? Port2::WritesFma
                                                            : Port2::Idle;
  auto* use = std::ranges::find_if(kPortUses, [&](auto& each) { return each.port2 == port2 && each.port3 == port3; });
  unsigned register3 = add.value_or(fma.value_or(block.reads[2]));
  return {use, port2 == Port2::Reads ? block.reads[2] : fma.value_or(register3), register3};
}

// Expects the reads of ports 0 and 1 to be in place already. A third read is refused unless two
// come before it, since reads are filled without gaps.
std::optional<RegisterBlock> withUpperPorts(RegisterBlock block, UpperPorts ports) {
  if (ports.use == std::end(kPortUses)) return std::nullopt;
  if (ports.use->port2 == Port2::Reads) {
    if (block.readCount != RegisterBlock::kMaxReads - 1) return std::nullopt;
    block.reads[block.readCount++] = ports.port2;
  }
  if (ports.use->port2 == Port2::WritesFma) block.writes[0] = ports.port2;
  if (ports.use->port3 != Port3::Idle) block.writes[ports.use->port3 == Port3::WritesAdd] = ports.port3;
  return block;
}

// Port 0's field is one bit short, so high registers are counted from the top. This is its own inverse.
void mirrorReads(RegisterBlock& block, unsigned registerCount) {
  for (unsigned port : {0, 1}) block.reads[port] = registerCount - 1 - block.reads[port];
}

RegisterBlock scaled(RegisterBlock block, unsigned multiplier, unsigned divisor) {
  for (unsigned& read : block.reads) read = read * multiplier / divisor;
  for (auto& write : block.writes) {
    if (write) *write = *write * multiplier / divisor;
  }
  return block;
}

uint32_t encode32(RegisterBlock block, bool isFirstTuple) {
  UpperPorts ports = upperPortsOf(block);
  unsigned control = isFirstTuple ? ports.use->firstControl : ports.use->control;
  Block32 word = Block32().set(Block32::kPort2, ports.port2).set(Block32::kPort3, ports.port3);
  if (block.readCount < 2) {
    word.set(Block32::kOnlyPort, block.reads[0]).set(Block32::kNoRead, block.readCount == 0);
    return word.set(Block32::kShortControl, control).bits;
  }
  // With 64 registers, reads 40 and 50 are stored as 23 and 13. The descending order tells
  // decode32 to mirror them back, which is why equal or unsorted high reads would not survive.
  if (block.reads[0] > Block32::kPort0.max()) mirrorReads(block, kRegisterCount);
  word.set(Block32::kPort0, block.reads[0]).set(Block32::kPort1, block.reads[1]);
  return word.set(Block32::kControl, control).bits;
}

std::optional<RegisterBlock> decode32(Block32 word, bool isFirstTuple) {
  RegisterBlock block{2, {word.get(Block32::kPort0), word.get(Block32::kPort1)}};
  unsigned control = word.get(Block32::kControl);
  if (control == 0) {
    block = {word.get(Block32::kNoRead) ? 0u : 1u, {word.get(Block32::kOnlyPort)}};
    control = word.get(Block32::kShortControl);
  } else if (block.reads[0] > block.reads[1]) {
    mirrorReads(block, kRegisterCount);
  }
  UpperPorts ports{nullptr, word.get(Block32::kPort2), word.get(Block32::kPort3)};
  ports.use = std::ranges::find_if(kPortUses, [&](const PortUse& use) {
    if (isFirstTuple) return use.firstControl == control;
    // One port in use is written to both fields, so equal fields must go with a single-port row
    // and different fields with a two-port row. Control 5 with 9 in both fields is an ADD write to
    // 9; with 9 and 4 it matches nothing.
    return use.control == control && use.usesBoth() == (ports.port2 != ports.port3);
  });
  return withUpperPorts(block, ports);
}

// Works on pair numbers, not registers: scaled has already halved them.
uint32_t encode64(RegisterBlock block) {
  UpperPorts ports = upperPortsOf(block);
  Block64 word = Block64().set(Block64::kPort2, ports.port2);
  word.set(Block64::kPort3, ports.use->usesBoth() ? ports.port3 : ports.use->singlePortCode);
  // Port 0 has four bits here, so a lone high pair needs mode 2: pair 20 is stored as 4, and
  // decode64 adds the 16 back.
  if (block.readCount == 0 || (block.readCount == 1 && block.reads[0] >= Block64::kFirstHighPair)) {
    word.set(Block64::kPort0, block.reads[0] % Block64::kFirstHighPair).set(Block64::kMode2, Block64::kMode2.max());
    word.set(Block64::kReadCode, block.readCount ? Block64::kReadWhole : Block64::kReadNothing);
    return word.set(Block64::kShortWriteCode, ports.use->writeCode).bits;
  }
  // Equal ports mean a single read to decode64, so two reads must name different pairs.
  if (block.readCount == 1) block.reads[1] = block.reads[0];
  // As in encode32, but counted in pairs: of 32 pairs, 20 and 25 become 11 and 6.
  if (block.reads[0] >= Block64::kFirstHighPair) mirrorReads(block, kRegisterCount / 2);
  word.set(Block64::kPort0, block.reads[0]).set(Block64::kPort1, block.reads[1]);
  return word.set(Block64::kWriteCode, ports.use->writeCode).set(Block64::kMode1, Block64::kMode1.max()).bits;
}

std::optional<RegisterBlock> decode64(Block64 word) {
  if (word.get(Block64::kMode1) != Block64::kMode1.max()) return std::nullopt;
  RegisterBlock block{2, {word.get(Block64::kPort0), word.get(Block64::kPort1)}};
  unsigned writeCode = word.get(Block64::kWriteCode);
  // Tested after mode 1, whose bits are set in a mode 2 word as well.
  if (word.get(Block64::kMode2) == Block64::kMode2.max()) {
    unsigned readCode = word.get(Block64::kReadCode);
    if (readCode != Block64::kReadWhole && readCode != Block64::kReadNothing) return std::nullopt;
    block = {readCode == Block64::kReadWhole ? 1u : 0u, {block.reads[0] + Block64::kFirstHighPair}};
    writeCode = word.get(Block64::kShortWriteCode);
  } else if (block.reads[0] == block.reads[1]) {
    block.readCount = 1;
  } else if (block.reads[0] > block.reads[1]) {
    mirrorReads(block, kRegisterCount / 2);
  }
  UpperPorts ports{nullptr, word.get(Block64::kPort2), word.get(Block64::kPort3)};
  ports.use = std::ranges::find_if(kPortUses, [&](const PortUse& use) {
    return use.writeCode == writeCode && (use.usesBoth() || use.singlePortCode == ports.port3);
  });
  // Must follow the lookup, which needs the single-port code from this field. The only register is
  // in the port 2 field, and withUpperPorts reads a write from port 3.
  if (writeCode == kSinglePort) ports.port3 = ports.port2;
  return withUpperPorts(block, ports);
}

}  // namespace

// In a 64-bit clause registers are named by pair, so each must be even: 6 becomes pair 3 and
// decodes to 6 again, but 7 would also come back as 6.
uint32_t encodeRegisterBlock(const RegisterBlock& block, bool isFirstTuple, bool is64) {
  return is64 ? encode64(scaled(block, 1, 2)) : encode32(block, isFirstTuple);
}

std::optional<RegisterBlock> decodeRegisterBlock(uint32_t bits, bool isFirstTuple, bool is64) {
  if (!is64) return decode32(Block32::from_bits(bits), isFirstTuple);
  std::optional<RegisterBlock> block = decode64(Block64::from_bits(bits));
  return block ? std::optional(scaled(*block, 2, 1)) : std::nullopt;
}

}  // namespace quor::gpu::isa
