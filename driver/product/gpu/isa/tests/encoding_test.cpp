#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "gpu/isa/assembly.h"
#include "gpu/isa/decoder.h"
#include "gpu/isa/encoder.h"
#include "gpu/isa/encoding/clause_constants.h"
#include "gpu/isa/encoding/clause_encodings.h"
#include "gpu/isa/encoding/clause_read_tracker.h"
#include "gpu/isa/encoding/instruction_word.h"

namespace quor::gpu::isa {
namespace {

constexpr Features kAllFeatures = Features::from_bits(~0u);

std::vector<uint8_t> assembled(const std::string& text) {
  Assembled result = assemble(text, kAllFeatures);
  EXPECT_EQ(result.error, "");
  return result.code;
}

// A clause of `tuples` tuples, of which the first `constants` each read a different pair of constants.
std::string clauseWith(unsigned tuples, unsigned constants) {
  std::string text = "{\n";
  for (unsigned tuple = 0; tuple < tuples; ++tuple) {
    std::string low = std::to_string(0x1000 * (tuple + 1));
    text += tuple < constants ? "*IMUL_I32 r0, " + low + ", 1" + low + "\n" : "*NOP\n";
  }
  return text + "}\n";
}

TEST(InstructionWord, EveryLegalCombinationDecodesToItself) {
  for (unsigned number = 0; number < kOpcodeCount; ++number) {
    const VestrelOpcodeRecord& record = getOpcodeRecord(Opcode(number));
    uint32_t selectorWords = 1;
    for (const auto& source : record.sources())
      selectorWords <<= source.kind == SourceKind::Selector ? kSelectorBits : 0;
    for (uint32_t offset = 0; offset < record.wordCount; offset += selectorWords) {
      // All selectors are FauLow, which is also what a null source has.
      uint32_t word = record.encoding + offset + (04444 & (selectorWords - 1));
      auto decoded = decodeInstructionWord(word, record.pipe, record.traits.has(Trait::Wide));
      ASSERT_TRUE(decoded && decoded->instruction.opcode == Opcode(number)) << record.name;
      ASSERT_EQ(encodeInstructionWord(decoded->instruction, decoded->selectors), word) << record.name;
    }
  }
}

TEST(ClauseFormat, EmptyShader) {
  const std::vector<uint8_t> expected = {0x49, 0, 0, 0, 0x44, 0x18, 0xcb, 0x80, 0x93, 0x65, 0x07, 0, 0, 0, 0, 0};
  EXPECT_EQ(assembled("{ end }"), expected);
}

TEST(ClauseFormat, SizesAndTags) {
  // The first byte of each quadword: a tag, ORed with the high bits of a tuple (here always 1, those of the ADD
  // pipe's no-operation), or in clauses of five and eight tuples the high bits of two tuples and a marker.
  struct Case {
    unsigned tuples, constants;
    std::vector<uint8_t> firstBytes;
  };
  const Case cases[] = {
      {1, 0, {73}},
      {2, 0, {41, 67}},
      {3, 0, {41, 33, 68}},
      {4, 0, {41, 33, 69}},
      {5, 0, {41, 33, 0x89, 81}},
      {6, 0, {41, 33, 1, 97, 70}},
      {7, 0, {41, 33, 1, 97, 71}},
      {8, 0, {41, 33, 1, 97, 0xc9, 89}},
      {1, 1, {9, 0x70}},
      {3, 1, {41, 33, 68}},
      {3, 2, {41, 33, 4, 0x73}},
      {5, 2, {41, 33, 0x89, 17, 0x74}},
      {8, 5, {41, 33, 1, 97, 0xc9, 25, 0x39, 0x7c}},
      {7, 6, {41, 33, 1, 97, 7, 0x36, 0x3a, 0x7d}},
  };
  for (const Case& each : cases) {
    std::vector<uint8_t> code = assembled(clauseWith(each.tuples, each.constants));
    std::vector<uint8_t> firstBytes;
    for (size_t offset = 0; offset < code.size(); offset += kQuadwordBytes) firstBytes.push_back(code[offset]);
    EXPECT_EQ(firstBytes, each.firstBytes) << each.tuples << " tuples, " << each.constants << " constants";
  }
}

TEST(ClauseFormat, HighReadRegistersAreCountedFromTheTop) {
  uint64_t block = load_unaligned<uint64_t>(assembled("{\nIMUL_I32 _, r50, r40\n}").data()) >> 16;
  EXPECT_EQ(extract_bits(block, 12, 5), 23u);
  EXPECT_EQ(extract_bits(block, 17, 6), 13u);
}

TEST(ClauseEncoder, RejectsWhatTheHardwareCannotDo) {
  const std::pair<std::string, std::string> cases[] = {
      {"CSEL_U32.eq r0, r1, r2, r3, r4", "Too many source registers in Tuple"},
      {"*MOV_I32 r0, r1\n+MOV_I32 r2, r1", "Too many destination registers in last Tuple: max 1"},
      {"*MOV_I32 r0, r1\n+MOV_I32 r2, r1\nFMA_F32 r3, r4, r5, r6", "Too many register slots in Tuple"},
      {"*MOV_I32 r7:t0, r1\n*MOV_I32 r2, r7", "Cannot read register from previous Tuple: use temporary"},
      {"MOV_I32 r0, t5", "Invalid use of temporary t5"},
      {"IMUL_I32 r0, u0, u1", "Conflict in FAU-RAM encoding"},
      {"IMUL_I32 r0, u0, 3", "Conflict in FAU-RAM encoding"},
      {"JUMP r0\n*NOP", "Instruction must be in last tuple of clause"},
      {"LD_VAR_IMM r0, _, 32", "Constant out of range"},
      {"LOAD_I32 r0, r1, r2, 0\nMOV_I32 r3, r0", "Staging register is used before its message has completed"},
      {"FMA_F64 r0, 1, 2, r2", "Too many constants in Tuple: max 1 in 64-bit Clause"},
  };
  for (const auto& [body, message] : cases) {
    EXPECT_TRUE(assemble("{\n" + body + "\n}", kAllFeatures).error.ends_with(message)) << body;
  }
  EXPECT_TRUE(assemble(clauseWith(8, 6)).error.ends_with("Too many constants in Clause"));
  EXPECT_TRUE(assemble("{\n*IADD_I32 r0, r1, r2\n}").error.ends_with("no pipe has this form: *IADD_I32"));
}

class RandomClauses {
 public:
  VestrelClause next(bool is64) {
    VestrelClause clause{.tuples = std::vector<VestrelTuple>(1 + random_() % maxClauseTuples, initTupleNops(is64))};
    for (VestrelTuple& tuple : clause.tuples) {
      for (Pipe pipe : kPipes) {
        Opcode opcode = *formOnPipe(is64 ? Opcode::IADD_I64 : Opcode::IADD_I32, pipe, kAllFeatures);
        Instruction kept = tuple[pipe];
        tuple[pipe] = {opcode, reg(is64), {source(is64), source(is64)}};
        VestrelClause forwarded = clause;
        forwardResults(forwarded);
        if (!isEncodable(forwarded, kAllFeatures)) tuple[pipe] = kept;
      }
    }
    forwardResults(clause);
    return clause;
  }

 private:
  Operand reg(bool is64) { return Operand::reg((random_() % 8 * 9) & (is64 ? ~1 : ~0)); }

  Operand source(bool is64) {
    uint64_t bits = is64 ? uint64_t{random_()} << 32 | random_() : random_();
    switch (random_() % 8) {
      case 0: return Operand::constant(bits);
      case 1: return Operand::constant(bits % 20);
      case 2: return Operand::address(0, !is64 && random_() % 2, sign_extend(bits % 4, 2) * 0x123457);
      case 3: return Operand::fau(uniformSlot(bits % kUniformSlotCount), !is64 && random_() % 2);
      default: return reg(is64);
    }
  }

  std::mt19937 random_;
};

TEST(ClauseEncoder, RandomClausesDecodeToThemselves) {
  RandomClauses clauses;
  for (unsigned round = 0; round < 5000; ++round) {
    VestrelClause clause = clauses.next(round % 4 == 0);
    EncodedClause encoded = encodeClause(clause, kAllFeatures);
    ASSERT_EQ(encoded.error, "");
    for (const Fixup& fixup : encoded.fixups)
      ASSERT_TRUE(applyFixup(fixup.kind, encoded.bytes, fixup.offset, fixup.addend));
    DecodedClause decoded = decodeClause(encoded.bytes);
    ASSERT_EQ(decoded.error, "") << toString(clause);
    ASSERT_EQ(decoded.size, encoded.bytes.size());
    ASSERT_EQ(toString(decoded.clause), toString(clause));
  }
}

// A clause former asks about a clause again and again, one tuple longer each time: with a memo, the words of the
// tuples that it asked about before cost it nothing new. The answers, which neither encode the tuples nor make the
// constant entries, stay those of the encoder.
TEST(ClauseEncoder, AMemoWorksOutEachInstructionsModifiersOnce) {
  RandomClauses clauses;
  for (unsigned round = 0; round < 200; ++round) {
    VestrelClause clause = clauses.next(round % 4 == 0);
    CombinationMemo memo;
    for (size_t length = 1; length <= clause.tuples.size(); ++length) {
      VestrelClause prefix = clause;
      prefix.tuples.resize(length);
      const bool encodes = encodeClause(prefix, kAllFeatures).error.empty();
      ASSERT_EQ(isEncodable(prefix, kAllFeatures, &memo), encodes) << toString(prefix);
      ASSERT_EQ(isEncodable(prefix, kAllFeatures), encodes) << toString(prefix);
    }
    ASSERT_LE(memo.computedCount(), std::size(kPipes) * clause.tuples.size()) << toString(clause);
  }
}

// Code repeats: the packings of the constants that the encoder keeps serve the clauses that read the same constants
// again, and the bytes and fixups stay those of an encoder that packs every clause anew.
TEST(ClauseEncoder, KeptPackingsEncodeAsTheSolverPacks) {
  RandomClauses clauses;
  std::vector<VestrelClause> pool;
  for (unsigned round = 0; round < 64; ++round) pool.push_back(clauses.next(round % 4 == 0));
  std::mt19937 random(41);
  VestrelPackings packings;
  for (unsigned round = 0; round < 2000; ++round) {
    const VestrelClause& clause = pool[random() % pool.size()];
    EncodedClause expected = encodeClause(clause, kAllFeatures);
    EncodedClause kept = encodeClause(clause, kAllFeatures, nullptr, &packings);
    ASSERT_EQ(kept.error, expected.error) << toString(clause);
    ASSERT_EQ(kept.bytes, expected.bytes) << toString(clause);
    ASSERT_EQ(kept.fixups, expected.fixups) << toString(clause);
  }
}

// Code that repeats reads new labels each time: the packing kept for the clause before serves it, with its own labels
// in the entries and the fixups.
TEST(ClauseEncoder, KeptPackingsServeClausesThatNameOtherSymbols) {
  auto clauseNaming = [](std::array<SymbolId, 3> symbols) {
    VestrelClause clause;
    const Operand reads[] = {Operand::address(symbols[0]),  Operand::address(symbols[1], /*high=*/true),
                             Operand::constant(0x12340),    Operand::address(symbols[0]),
                             Operand::external(symbols[2]), Operand::constant(0x56780)};
    for (unsigned tuple = 0; tuple < std::size(reads); ++tuple) {
      VestrelTuple& added = clause.tuples.emplace_back(initTupleNops(false));
      added[Pipe::Fma] = {Opcode::MOV_I32, Operand::reg(tuple), {reads[tuple]}};
    }
    return clause;
  };
  const VestrelClause clauses[] = {clauseNaming({1, 2, 3}), clauseNaming({7, 4, 9}), clauseNaming({5, 5, 6}),
                                   clauseNaming({8, 11, 10})};
  VestrelPackings packings;
  for (const VestrelClause& clause : clauses) {
    EncodedClause expected = encodeClause(clause, kAllFeatures);
    ASSERT_EQ(expected.error, "") << toString(clause);
    EncodedClause kept = encodeClause(clause, kAllFeatures, nullptr, &packings);
    EXPECT_EQ(kept.bytes, expected.bytes) << toString(clause);
    EXPECT_EQ(kept.fixups, expected.fixups) << toString(clause);
  }
}

// Code repeats, with new labels and headers that its surroundings set: each clause takes the encoder's bytes and
// fixups, with its own symbols in them, from the encodings kept or else anew, whatever was encoded before it. Clauses
// that differ only in their headers, in a result, in the features they are encoded for, or in which of their symbols
// are the same, each have their own encoding; those that differ only in the sources that their opcodes do not read
// share one. One that does not encode is not kept, and fails each time.
TEST(ClauseEncodings, KeptEncodingsAreTheEncoders) {
  RandomClauses clauses;
  std::mt19937 random(44);
  std::vector<VestrelClause> pool;
  for (unsigned round = 0; round < 96; ++round) {
    VestrelClause clause = clauses.next(round % 4 == 0);
    pool.push_back(clause);
    clause.orHeaderField40(1u << round % 8);
    pool.push_back(clause);
    // What an opcode does not read is not the encoder's, nor the kept encoding's.
    Instruction& first = clause.tuples.front()[Pipe::Fma];
    if (first.record().sourceDescCount < kMaxSources) first.sources.back() = Operand::reg(round % 8);
    pool.push_back(clause);
    first.result = first.result.is(OperandKind::Register) ? Operand{} : Operand::reg(2 * (round % 4));
    pool.push_back(clause);
  }
  // The random clauses name one symbol; these name two that are the same, or apart, in the order in which they read.
  for (SymbolId second : {3u, 4u}) {
    VestrelClause clause;
    for (SymbolId symbol : {3u, second, 5u}) {
      VestrelTuple& added = clause.tuples.emplace_back(initTupleNops(false));
      added[Pipe::Fma] = {Opcode::MOV_I32, Operand::reg(clause.tuples.size()), {Operand::address(symbol, true)}};
    }
    pool.push_back(clause);
  }
  VestrelClause failing = pool.front();
  failing.tuples.resize(maxClauseTuples + 1, initTupleNops(false));
  pool.push_back(failing);
  constexpr Features kWithout64BitClauses = kAllFeatures.without(IsaFeature::Has64BitClauses);

  VestrelClauseEncodings encodings;
  for (unsigned round = 0; round < 4000; ++round) {
    VestrelClause clause = pool[random() % pool.size()];
    // The symbol that each clause names is another each time.
    const SymbolId renamed = 100 + round;
    for (VestrelTuple& tuple : clause.tuples) {
      for (Instruction& instruction : tuple.slots) {
        for (Operand& source : instruction.sources) {
          if (source.is(OperandKind::Address)) source.index += renamed;
        }
      }
    }
    const Features features = round % 8 == 0 ? kWithout64BitClauses : kAllFeatures;
    const EncodedClause expected = encodeClause(clause, features);
    const EncodedClause& kept = encodings.encode(clause, features);
    ASSERT_EQ(kept.error, expected.error) << toString(clause);
    ASSERT_EQ(kept.bytes, expected.bytes) << toString(clause);
    ASSERT_EQ(kept.fixups, expected.fixups) << toString(clause);
  }
}

// The questions of a clause former: a clause that grows by a tuple, whose last tuples change, and that shrinks again
// when a placement fails, of instructions that break one rule or another (messages and their staging registers,
// branches that must end the clause, temporaries, uniforms and constants). A check that keeps what it found answers
// each as the encoder does, also when it is told which tuples are those of the clause asked about before: all before
// the one before the first that changed, once forwarded. Forwarding the clause from that tuple on, with the tuples
// before it kept from the clause before, forwards it as a whole. A check that is told what its caller knows answers as
// the encoder too: the layout of the constants that a tracker found, taken only where the tracker holds what the
// tuples read (the clause's own reads, those with the last tuple tried and taken back, or those of the clause before),
// and the slots whose modifiers encode. One check asked about the clauses of all the rounds, of both widths, answers
// as the encoder too.
TEST(ClauseCheck, AnswersAsTheEncoderAsAClauseGrowsAndChangesAtItsEnd) {
  std::mt19937 random(41);
  auto pick = [&](unsigned count) { return unsigned(random() % count); };
  // Some clauses read a pair of constants in most tuples, and run out of room for them.
  bool constants = false;
  auto source = [&](bool is64, Pipe pipe) {
    if (constants && pipe == Pipe::Fma) return Operand::constant(0x1000 * (1 + pick(1000)));
    if (constants) return Operand::reg(pick(12) * 2);
    switch (pick(10)) {
      case 0: return Operand::constant(0x1000 * (1 + pick(40)));
      case 1: return Operand::constant(pick(3));
      case 2: return Operand::fau(uniformSlot(pick(3)), !is64 && pick(2));
      case 3: return Operand::address(pick(2), !is64 && pick(2), 0x40 * pick(3));
      default: return Operand::reg((pick(12) * 2) & (is64 ? ~1 : ~0));
    }
  };
  auto instruction = [&](bool is64, Pipe pipe) {
    const Operand result = Operand::reg((pick(12) * 2) & (is64 ? ~1 : ~0));
    Instruction chosen;
    switch (pick(is64 || constants ? 2 : 7)) {
      case 0:
        chosen = {is64 ? Opcode::IADD_I64 : Opcode::IADD_I32, result, {source(is64, pipe), source(is64, pipe)}};
        break;
      case 1: chosen = {is64 ? Opcode::MOV_I64 : Opcode::MOV_I32, result, {source(is64, pipe)}}; break;
      case 2: chosen = {Opcode::FMA_F32, result, {source(is64, pipe), source(is64, pipe), source(is64, pipe)}}; break;
      case 3: chosen = {Opcode::LOAD_I32, result, {Operand::reg(pick(12)), Operand::reg(pick(12)), {}}}; break;
      case 4: chosen = {Opcode::STORE_I32, {}, {Operand::reg(pick(12)), Operand::reg(pick(12)), {}, {}}}; break;
      case 5: chosen = {Opcode::JUMP, {}, {Operand::reg(pick(12))}}; break;
      default: return initTupleNops(is64)[pipe];
    }
    std::optional<Opcode> form = formOnPipe(chosen.opcode, pipe, kAllFeatures);
    if (!form) return initTupleNops(is64)[pipe];
    chosen.opcode = *form;
    return chosen;
  };
  auto tuple = [&](bool is64) {
    VestrelTuple made = initTupleNops(is64);
    for (Pipe pipe : kPipes) {
      if (pick(4) != 0 && !(constants && pipe == Pipe::Add)) made[pipe] = instruction(is64, pipe);
    }
    return made;
  };

  // What the tuples read through their FAU byte, as the encoder collects it.
  auto readsOf = [](const VestrelClause& clause) {
    std::vector<VestrelReadGroup> groups;
    for (const VestrelTuple& tuple : clause.tuples) {
      VestrelReadGroup& group = groups.emplace_back(clause.isClause64());
      for (Pipe pipe : kPipes) {
        const Instruction& instruction = tuple[pipe];
        for (unsigned index = 0; index < instruction.usedSources().size(); ++index) {
          const Operand& source = instruction.sources[index];
          if (!needsSelector(instruction, index) || source.is(OperandKind::Register) ||
              source.is(OperandKind::Temporary) || (source.isZero() && tuple.zeroIsFree(pipe)))
            continue;
          (void)group.add(source);
        }
      }
    }
    return groups;
  };
  auto track = [](std::span<const VestrelReadGroup> groups, bool is64) {
    VestrelClauseReadTracker tracker(is64);
    for (unsigned tuple = 0; tuple < groups.size(); ++tuple) {
      tracker.addInstruction(tuple, groups[tuple]);
      tracker.commit();
    }
    return tracker;
  };
  // The slots whose instructions' modifiers encode, some of them.
  auto someThatEncode = [&](const VestrelClause& clause) {
    std::vector<uint8_t> known;
    for (const VestrelTuple& tuple : clause.tuples) {
      uint8_t& bits = known.emplace_back(0);
      for (Pipe pipe : kPipes) {
        if (pick(2) && numberCombination(tuple[pipe])) bits |= 1u << to_underlying(pipe);
      }
    }
    return known;
  };

  unsigned encodable = 0, asked = 0;
  // Kept for all the clauses, as a clause former keeps them for those of a block.
  VestrelClauseReadSolutions solutions;
  // Asked about the clauses of every round, of either width, as a clause former asks about those of a region.
  ClauseCheck lasting(kAllFeatures, nullptr, &solutions);
  for (unsigned round = 0; round < 300; ++round) {
    ClauseCheck check(kAllFeatures, nullptr, round % 2 == 0 ? &solutions : nullptr);
    ClauseCheck told(kAllFeatures, nullptr, round % 2 == 0 ? &solutions : nullptr);
    ClauseCheck knowing(kAllFeatures, nullptr, round % 2 == 0 ? &solutions : nullptr);
    VestrelClauseReadTracker before(false);
    const bool is64 = round % 4 == 0;
    constants = !is64 && round % 3 == 0;
    std::vector<VestrelTuple> raw = {tuple(is64)};
    VestrelClause asked_before;  // Forwarded.
    std::vector<VestrelTuple> raw_asked_before;
    for (unsigned step = 0; step < 40; ++step) {
      std::vector<VestrelTuple> next = raw;
      switch (pick(5)) {
        case 0: next.pop_back(); break;
        case 1: next.back() = tuple(is64); break;
        case 2:
          if (next.size() > 1) next[next.size() - 2] = tuple(is64);
          break;
        default: next.push_back(tuple(is64));
      }
      if (next.empty() || next.size() > maxClauseTuples + 1) continue;
      VestrelClause clause{.tuples = next};
      forwardResults(clause);
      const bool encodes = encodeClause(clause, kAllFeatures).error.empty();
      ASSERT_EQ(check.isEncodable(clause), encodes) << "round " << round << ", step " << step << "\n"
                                                    << toString(clause);

      auto changed = std::ranges::mismatch(next, raw_asked_before).in1 - next.begin();
      const unsigned from = changed == 0 ? 0 : changed - 1;
      VestrelClause partly{.tuples = std::vector(asked_before.tuples.begin(), asked_before.tuples.begin() + from)};
      partly.tuples.insert(partly.tuples.end(), next.begin() + from, next.end());
      forwardResults(partly, next, from);
      ASSERT_EQ(toString(partly), toString(clause)) << "round " << round << ", step " << step;
      const unsigned unchanged = from == 0 ? 0 : from - 1;
      ASSERT_EQ(told.isEncodable(clause, unchanged), encodes) << "round " << round << ", step " << step << "\n"
                                                              << toString(clause);
      ASSERT_EQ(lasting.isEncodable(clause, unchanged), encodes) << "round " << round << ", step " << step << "\n"
                                                                 << toString(clause);

      // A tracker holds a group for each tuple that a clause may have.
      std::vector<VestrelReadGroup> reads = readsOf(clause);
      reads.resize(std::min<size_t>(reads.size(), maxClauseTuples), VestrelReadGroup(is64));
      VestrelClauseReadTracker tracker = track(std::span(reads).first(reads.size() - 1), is64);
      std::optional<VestrelClauseReadChange> change;
      switch (pick(3)) {
        case 0: tracker = track(reads, is64); break;
        case 1:
          tracker.tryInstruction(reads.size() - 1, reads.back());
          change = tracker.undo();
          break;
        default: tracker = before;
      }
      std::vector<uint8_t> known = someThatEncode(clause);
      ClauseCheck::Known told_of = {
          .constants = &tracker, .change = change ? &*change : nullptr, .combinations = known};
      ASSERT_EQ(knowing.isEncodable(clause, unchanged, told_of), encodes)
          << "round " << round << ", step " << step << "\n"
          << toString(clause);
      before = track(reads, is64);
      asked_before = clause;
      raw_asked_before = next;
      ++asked;
      encodable += encodes;
      // A clause former goes on from a clause that encodes; now and then this goes on from one that does not, which
      // reaches more of the limits.
      if (encodes || pick(3) == 0) raw = next;
    }
  }
  EXPECT_GT(encodable, asked / 4);
  EXPECT_LT(encodable, asked * 3 / 4);
}

// A clause former forwards the tuple before the one that it fills again: its instructions gain the temporaries that
// readers after them take, and lose the registers that those readers no longer need. A check that keeps what it found
// of that tuple answers as the encoder does: the reader of a new temporary finds its writer, a temporary out of range
// fails, and a message that changes is checked again.
TEST(ClauseCheck, AnswersAsTheEncoderForATupleForwardedAgain) {
  auto on = [](Pipe pipe, Instruction instruction) {
    instruction.opcode = *formOnPipe(instruction.opcode, pipe, kAllFeatures);
    return instruction;
  };
  auto withTemporary = [](Instruction instruction, unsigned temporary) {
    instruction.temporary = temporary;
    return instruction;
  };
  auto withoutResult = [](Instruction instruction) {
    instruction.result = {};
    return instruction;
  };
  const Instruction adds = on(Pipe::Fma, {Opcode::IADD_I32, Operand::reg(2), {Operand::reg(0), Operand::reg(1)}});
  const Instruction load =
      on(Pipe::Add, {Opcode::LOAD_I32, Operand::reg(4), {Operand::reg(0), Operand::reg(1), Operand::constant(0)}});
  auto reading = [&](Operand source) {
    return on(Pipe::Fma, {Opcode::IADD_I32, Operand::reg(5), {source, Operand::reg(6)}});
  };
  auto clauseOf = [](Instruction first, Instruction second) {
    VestrelClause clause{.tuples = {initTupleNops(false), initTupleNops(false)}};
    clause.tuples[0][first.record().pipe] = first;
    clause.tuples[1][second.record().pipe] = second;
    return clause;
  };
  struct Case {
    std::string_view name;
    VestrelClause before, after;
  };
  const Case cases[] = {
      {"a reader takes the new temporary", clauseOf(adds, reading(Operand::reg(2))),
       clauseOf(withTemporary(adds, temporaryOf(0, Pipe::Fma)),
                reading(Operand::temporary(temporaryOf(0, Pipe::Fma))))},
      {"the result is no longer needed", clauseOf(adds, reading(Operand::reg(2))),
       clauseOf(withoutResult(withTemporary(adds, temporaryOf(0, Pipe::Fma))),
                reading(Operand::temporary(temporaryOf(0, Pipe::Fma))))},
      {"a temporary out of range", clauseOf(adds, reading(Operand::reg(7))),
       clauseOf(withTemporary(adds, numTemporaries), reading(Operand::reg(7)))},
      {"a message loses its staging register", clauseOf(load, reading(Operand::reg(7))),
       clauseOf(withoutResult(load), reading(Operand::reg(7)))},
  };
  for (const Case& each : cases) {
    ClauseCheck check(kAllFeatures);
    ASSERT_EQ(check.isEncodable(each.before), encodeClause(each.before, kAllFeatures).error.empty()) << each.name;
    EXPECT_EQ(check.isEncodable(each.after, 0), encodeClause(each.after, kAllFeatures).error.empty())
        << each.name << "\n"
        << toString(each.after);
  }
}

// Whether the modifiers of an instruction fit a form depends on the form and the modifiers alone: a memo answers as the
// instruction does, for forms of both pipes and modifiers on the instruction and on each source.
TEST(CombinationMemo, TellsWhetherModifiersFitAFormAsTheInstructionDoes) {
  const ModId modifiers[] = {ModId::none, ModId::abs,       ModId::neg,      ModId::not_, ModId::h0,
                             ModId::h1,   ModId::clamp_0_1, ModId::round_up, ModId::b0};
  const Opcode opcodes[] = {Opcode::FADD_F32, Opcode::FMA_F32, Opcode::IADD_I32, Opcode::MOV_I32, Opcode::FADD_V2F16};
  std::mt19937 random(41);
  // Mostly none, so that some fit.
  auto pick = [&] { return random() % 4 == 0 ? modifiers[random() % std::size(modifiers)] : ModId::none; };
  CombinationMemo memo;
  unsigned fitting = 0, asked = 0;
  for (unsigned round = 0; round < 4000; ++round) {
    Instruction instruction{opcodes[random() % std::size(opcodes)], Operand::reg(0)};
    instruction.modifiers = {pick(), pick()};
    for (Operand& source : instruction.sources) source = Operand::reg(random() % 8).with({pick(), pick()});
    for (Pipe pipe : kPipes) {
      std::optional<Opcode> form = formOnPipe(instruction.opcode, pipe, kAllFeatures);
      if (!form) continue;
      const bool fits = instruction.modifiersFit(*form);
      ASSERT_EQ(memo.modifiersFit(instruction, *form), fits) << toString(instruction);
      ++asked;
      fitting += fits;
    }
  }
  EXPECT_GT(fitting, asked / 20);
  EXPECT_LT(fitting, asked - asked / 20);
}

// The memo of one compile takes what those of compiles before it, on other threads too, worked out: a compile of the
// same instructions works out no number itself, and each answer stays the instruction's own.
TEST(CombinationMemo, TakesWhatTheMemosOfOtherCompilesWorkedOut) {
  const Opcode opcodes[] = {Opcode::FADD_F32, Opcode::FMA_F32, Opcode::IADD_I32, Opcode::MOV_I32, Opcode::CSEL_U32};
  const ModId modifiers[] = {ModId::none, ModId::abs, ModId::neg, ModId::h1, ModId::clamp_0_1};
  std::vector<Instruction> instructions;
  std::mt19937 random(43);
  for (unsigned round = 0; round < 300; ++round) {
    Instruction instruction{opcodes[random() % std::size(opcodes)], Operand::reg(0)};
    instruction.modifiers = {modifiers[random() % std::size(modifiers)]};
    for (Operand& source : instruction.sources) source = Operand::reg(random() % 8);
    instruction.sources[random() % 2] = Operand::reg(1).with({modifiers[random() % std::size(modifiers)]});
    instructions.push_back(instruction);
  }
  auto compile = [&](CombinationMemo& memo) {
    for (const Instruction& instruction : instructions) {
      ASSERT_EQ(memo.numberOf(instruction), numberCombination(instruction)) << toString(instruction);
      for (Pipe pipe : kPipes) {
        std::optional<Opcode> form = formOnPipe(instruction.opcode, pipe, kAllFeatures);
        if (!form) continue;
        ASSERT_EQ(memo.modifiersFit(instruction, *form), instruction.modifiersFit(*form));
      }
    }
  };
  CombinationMemo first;
  std::thread other([&] { compile(first); });
  other.join();
  CombinationMemo second;
  compile(second);
  EXPECT_EQ(second.computedCount(), 0u);
}

TEST(ClauseOfInstruction, FetchesWhatOneTupleCannotRead) {
  Operand uniform = Operand::fau(uniformSlot(3), true);
  const Instruction cases[] = {
      {Opcode::CSEL_U32,
       Operand::reg(0),
       {Operand::reg(1), Operand::reg(2), Operand::reg(3), Operand::reg(4)},
       {ModId::eq}},
      {Opcode::CSEL_U32,
       Operand::reg(0),
       {Operand::constant(1), Operand::constant(2), Operand::constant(3), Operand::constant(4)},
       {ModId::eq}},
      {Opcode::FMA_F32, Operand::reg(0), {uniform, Operand::constant(7), Operand::constant(9)}},
      {Opcode::IADD_I32, Operand::reg(0), {uniform, Operand::fau(uniformSlot(4), false)}},
  };
  for (const Instruction& instruction : cases) {
    VestrelClause clause = clauseOfInstruction(instruction, kDefaultFeatures);
    EXPECT_EQ(clause.tuples.size(), 2u);
    EXPECT_EQ(encodeClause(clause, kDefaultFeatures).error, "") << toString(instruction);
  }
}

// A run of tuples takes the class of the first message in it; a tuple without one has none.
TEST(ClassCode, IsThatOfTheFirstMessage) {
  std::vector<VestrelTuple> tuples(3);
  tuples[1][Pipe::Add] = {Opcode::LD_VAR_FLAT, Operand::reg(0), {Operand::constant(0)}};
  tuples[2][Pipe::Add] = {Opcode::LD_GCLK, Operand::reg(2)};
  EXPECT_EQ(getTupleClassCode(tuples[0]), MessageKind::None);
  EXPECT_EQ(getTupleClassCode(tuples[2]), MessageKind::Attribute);
  EXPECT_EQ(getListClassCode(tuples), MessageKind::Varying);
  EXPECT_EQ(getListClassCode(std::span(tuples).first(1)), MessageKind::None);
  EXPECT_EQ(getListClassCode(std::span(tuples).subspan(2)), MessageKind::Attribute);
}

TEST(Assembly, DisassemblyAssemblesToTheSameBytes) {
  std::vector<uint8_t> code = assembled(R"(
    loop: { slot(2) wait(2) wait(0)
      FMA_F32.clamp_0_1 r0, r1.neg.abs, 0.5, -2.0
      FADD_F32 r2, r0, r3.h1
      LOAD_I64.wgl r4, r2, _, u3.w1
    }
    { reconverge
      IADD_I32 r5, r4, 16
      BRANCHZ_I32.ne r4, loop
    }
    { end }
  )");
  EXPECT_EQ(assembled(disassemble(code)), code) << disassemble(code);
  const std::string hex = disassemble(code, NumberStyle::Hex);
  EXPECT_EQ(assembled(hex), code) << hex;
  EXPECT_NE(disassemble(code).find(", 16\n"), std::string::npos) << disassemble(code);
  EXPECT_NE(hex.find(", 0x10\n"), std::string::npos) << hex;
}

TEST(ClauseDecoder, SurvivesMutatedBytes) {
  std::mt19937 random;
  std::vector<uint8_t> original = assembled(clauseWith(8, 5));
  for (unsigned round = 0; round < 20000; ++round) {
    std::vector<uint8_t> code = original;
    for (unsigned flips = 0; flips < 3; ++flips) code[random() % code.size()] ^= 1 << random() % 8;
    code.resize(round % 16 ? code.size() : random() % code.size());
    DecodedClause decoded = decodeClause(code);
    EXPECT_TRUE(!decoded.error.empty() || decoded.size <= code.size());
  }
}

}  // namespace
}  // namespace quor::gpu::isa
