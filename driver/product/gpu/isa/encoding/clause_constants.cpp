/*
 * Packs the constants that a clause's tuples read into shared entries, settles the order of the
 * entries, and writes them with their codes and fixups into the clause's words. Reads are gathered
 * by tuple with add(); arrange() then packs them, by a solver or from a kept packing, and puts the
 * entries in order. The queries by tuple and write() use what arrange() leaves behind, so they
 * come after it. An entry stays at its storage place while `entries_` holds the order, so that
 * ordering moves places and not entries. check() and GrowingConstantsCheck answer whether the
 * constants fit without laying anything out; an empty error means that they do.
 */
#include "gpu/isa/encoding/clause_constants.h"

#include <algorithm>

#include "cutils/bits.h"
#include "cutils/golden_ratio_mixer.h"
#include "gpu/isa/encoding/constant_pair_packer.h"

namespace quor::gpu::isa {
namespace {

using enum FixupKind;

// Differences of top bits are taken modulo 16: top bits 1 and 4 give (1 - 4) & 0xf = 13, and the
// other way round 3.
constexpr unsigned kTopBitsMask = 0xf;

// The solver packs the constants of fewer tuples than these for less than the look-up and the keeping of their packing
// cost, and few clauses read the same few constants in tuples of the same count.
constexpr unsigned kFewestTuplesKept = 4;

bool isDistance(const std::optional<Operand>& word) { return word && isDistance(*word); }

// An entry that holds no distance; only such an entry may sit where the PC-relative codes have no room.
bool isPlain(const VestrelEmbeddedConstant& entry) { return entry.pcRelativeClass() == PcRelativeClass::None; }

// In a 32-bit clause every entry is a pair.
const std::optional<Operand>& highValueOf(const VestrelEmbeddedConstant& entry) {
  // The cast holds just for the entries that addEntry() makes when `is64_` is false, so callers
  // test the width first.
  return static_cast<const VestrelEmbeddedConstantPair&>(entry).highValue;
}

// The codes that tell the classes of the two constants of a quadword apart; none where both are plain.
const PairCode* operandPairCode(PcRelativeClass first, PcRelativeClass second) {
  // The order counts: a row for (first, second) says nothing of (second, first), which is why
  // orderQuadword() may exchange the two.
  auto* code = std::ranges::find_if(kPairCodes, [&](auto& row) { return row.first == first && row.second == second; });
  return code == std::end(kPairCodes) ? nullptr : code;
}

// Stores the pieces of known values, and records fixups for those of symbols.
class PieceWriter {
 public:
  // The writer keeps references, so the words and the fixup list must outlive it.
  PieceWriter(ClauseBits& bits, std::vector<Fixup>& fixups, bool is64) : bits_(bits), fixups_(fixups), is64_(is64) {}

  // `word` counts 64-bit words from the start of the clause. An empty value leaves the word as it
  // is, so padding entries can go through the same calls as real ones.
  void piece(FixupKind kind, unsigned word, const std::optional<Operand>& value) {
    if (!value || !canLow(*value)) return;
    if (value->is(OperandKind::Constant)) {
      // A known number goes through the word fixup at once, so that its bits land where a later
      // fixup of the same kind would put them.
      bits_.words[word] = applyWordFixup(kind, bits_.words[word], value->value);
      return;
    }
    // The offset is in bytes: word 3 gives 24. A distance takes the PC-relative twin of the kind,
    // which lies kPcRelativeKindOffset further on, and the operand's value goes along as the
    // addend.
    fixups_.push_back({static_cast<uint32_t>(word * sizeof(uint64_t)),
                       kind + (isDistance(value) ? kPcRelativeKindOffset : 0), value->index,
                       static_cast<int64_t>(value->value), value->high});
  }

  // The first slot runs over into the next word. A 64-bit entry is cut in two there; of a pair,
  // the low word fits whole into `word` and the high word is the one that is cut.
  void firstSlot(unsigned word, const VestrelEmbeddedConstant& entry) {
    piece(is64_ ? fixup_R_VESTREL_L56 : fixup_R_VESTREL_LL28, word, entry.value);
    if (is64_) return piece(fixup_R_VESTREL_L04, word + 1, entry.value);
    piece(fixup_R_VESTREL_LH28, word, highValueOf(entry));
    piece(fixup_R_VESTREL_LH04, word + 1, highValueOf(entry));
  }

  // This slot lies wholly in the second word, which it shares with the tail of the first slot.
  void secondSlot(unsigned word, const VestrelEmbeddedConstant& entry) {
    piece(is64_ ? fixup_R_VESTREL_H60 : fixup_R_VESTREL_HL28, word + 1, entry.value);
    if (!is64_) piece(fixup_R_VESTREL_HH32, word + 1, highValueOf(entry));
  }

  // The slot begins in the word before `word`, the end of the previous quadword, so it needs a
  // quadword in front of it.
  void splitSlot(unsigned word, const VestrelEmbeddedConstant& entry) {
    piece(fixup_R_VESTREL_EC0_H15, word - 1, entry.value);
    piece(is64_ ? fixup_R_VESTREL_EC0_H45 : fixup_R_VESTREL_EC0_HL13, word + 1, entry.value);
    if (!is64_) piece(fixup_R_VESTREL_EC0_HH32, word + 1, highValueOf(entry));
  }

  // Must run after both slots are written, since it reads the top bits of the second entry back
  // from the word. The first entry's field gets their sum with the code's difference: top bits 5
  // and a difference of 2 would give 7. The sum is ORed in and clears nothing.
  void pairCode(unsigned word, const PairCode& code) {
    uint64_t& second = bits_.words[word + 1];
    second |= kFirstTopBits.encode(kSecondTopBits.decode(second) + code.difference);
    // Where both words of the first entry are distances of their own, the low word has top bits
    // too, and they carry a second difference in the same way.
    if (code.first != PcRelativeClass::EachWord) return;
    bits_.words[word] |= kFirstLowTopBits.encode(kSecondLowTopBits.decode(second) + code.lowDifference);
  }

 private:
  ClauseBits& bits_;
  std::vector<Fixup>& fixups_;
  bool is64_;
};

// Whether the entries that a solve laid out fit beside the clause's tuples.
std::string_view roomError(unsigned tupleCount, const VestrelClauseReadSolution& solution) {
  // The counts of a solution mean something only when it was solved, so this test comes first.
  if (!solution.solved) return kFauConflict;
  return constantRoomError(tupleCount, solution.counts.entries, solution.hasPlainEntry);
}

}  // namespace

// Groups at or past `tupleCount_` are not looked at by solve() or write(), so a read added there
// would have no effect on them.
std::string_view ClauseConstants::add(unsigned tuple, const Operand& operand) { return reads_[tuple].add(operand); }

PcRelativeClass VestrelEmbeddedConstant::pcRelativeClass() const {
  return isDistance(value) ? PcRelativeClass::Whole : PcRelativeClass::None;
}

// A symbol or an empty entry counts as top bits 0, as its bits are not known here.
unsigned VestrelEmbeddedConstant::topBits() const {
  return value && value->is(OperandKind::Constant) ? value->value >> kWideDistanceBits : 0;
}

// Keeps the lower bits of a known number but replaces a symbol outright, so it is meant for an
// entry that no tuple reads, as orderQuadword() makes sure.
void VestrelEmbeddedConstant::setTopBits(unsigned bits) {
  uint64_t rest = value && value->is(OperandKind::Constant) ? value->value & low_mask(kWideDistanceBits) : 0;
  value = Operand::constant(uint64_t{bits} << kWideDistanceBits | rest);
}

// The value must equal the recorded one exactly, so a caller passes it in the normalised form, as
// selectorOf() does.
bool VestrelEmbeddedConstantPair::readsHighWord(unsigned tuple, const Operand& value) const {
  return std::ranges::any_of(highUses.items(),
                             [&](const VestrelConstantUse& use) { return use.tuple == tuple && use.value == value; });
}

// A read that matches neither word is filed with the low word's uses.
void VestrelEmbeddedConstantPair::absorb(const VestrelConstantUse& use) {
  std::optional<bool> high = matchesWord(*this, use.value);
  (high.value_or(false) ? highUses : uses).push_back(use);
}

PcRelativeClass VestrelEmbeddedConstantPair::pcRelativeClass() const {
  // A distance in the low word alone is not a class of its own; orderWords() moves it to the high
  // word beforehand.
  if (!isDistance(value)) return isDistance(highValue) ? PcRelativeClass::HighWord : PcRelativeClass::None;
  // `highValue` is read without a test, so orderWords() must have run: after it, a distance in the
  // low word has another one above it. The high word's `high` flag tells one distance over 64 bits
  // from two separate ones.
  return highValue->high ? PcRelativeClass::Whole : PcRelativeClass::EachWord;
}

unsigned VestrelEmbeddedConstantPair::topBits() const {
  return highValue && highValue->is(OperandKind::Constant) ? highValue->value >> kDistanceBits : 0;
}

// The top bits of the pair's 64 bits are those of its high word.
void VestrelEmbeddedConstantPair::setTopBits(unsigned bits) {
  // As with the whole entry, a high word that is not a known number is lost here.
  uint64_t rest = highValue && highValue->is(OperandKind::Constant) ? highValue->value & low_mask(kDistanceBits) : 0;
  highValue = Operand::constant(uint64_t{bits} << kDistanceBits | rest);
}

// Turns the pair (distance, 7) into (7, distance), and leaves a pair of two distances alone. The
// uses move with their words, as otherwise readsHighWord() would select the wrong half.
bool VestrelEmbeddedConstantPair::orderWords() {
  if (!isDistance(value) || isDistance(highValue)) return false;
  std::swap(value, highValue);
  std::swap(uses, highUses);
  return true;
}

// The high word is tried first, so a value that both words could serve counts as high. The low
// word is asked through servesAsLow() and not by equality. Nothing comes back when neither word
// serves the value.
std::optional<bool> matchesWord(const VestrelEmbeddedConstantPair& pair, const Operand& value) {
  if (pair.highValue == value) return true;
  if (pair.value && servesAsLow(*pair.value, value)) return false;
  return std::nullopt;
}

// A new entry goes to the end of the order, where position and place are still the same number;
// swaps part them later. There is room for kMostEntries, padding included.
VestrelEmbeddedConstant& ClauseConstants::addEntry() {
  QUOR_ASSERT(entryCount_ < kMostEntries);
  const uint8_t place = entryCount_++;
  entries_[place] = place;
  if (is64_) return wholeEntries_.make(place);
  return pairEntries_.make(place);
}

// Takes a storage place, not a position in the order; `entries_[index]` turns a position into a
// place.
VestrelEmbeddedConstant& ClauseConstants::held(uint8_t place) {
  if (is64_) return wholeEntries_.at(place);
  return pairEntries_.at(place);
}

const VestrelEmbeddedConstant& ClauseConstants::held(uint8_t place) const {
  if (is64_) return wholeEntries_.at(place);
  return pairEntries_.at(place);
}

// The solvers of the two widths, one of which packs the constants of a clause.
struct ClauseConstants::Solvers {
  VestrelDistinctValueSolver distinctValues;
  VestrelConstantPairPacker pairs;
};

// The result points into `solvers`, which the caller must keep alive while using it. Null means
// that the constants cannot be packed at all; whether the entries fit beside the tuples is a
// separate question.
VestrelSlotSolver* ClauseConstants::solve(Solvers& solvers) const {
  VestrelSlotSolver& solver = is64_ ? static_cast<VestrelSlotSolver&>(solvers.distinctValues) : solvers.pairs;
  for (const VestrelReadGroup& group : std::span(reads_).first(tupleCount_)) addToSolver(solver, group);
  return solver.solve() ? &solver : nullptr;
}

// Replaces the solver's value numbers by the operands themselves, so that the packing outlives the
// solver. With 64-bit constants the high word stays empty.
std::optional<VestrelPacking> ClauseConstants::solvePacking() const {
  Solvers solvers;
  const VestrelSlotSolver* solver = solve(solvers);
  if (!solver) return std::nullopt;
  auto wordOf = [&](uint8_t value) { return value == kNoValue ? std::nullopt : std::optional(solver->valueOf(value)); };
  VestrelPacking packing;
  packing.reserve(solver->entries().size());
  for (const VestrelPackedEntry& packed : solver->entries()) {
    packing.push_back({wordOf(packed.low), is64_ ? std::nullopt : wordOf(packed.high), packed.tuples});
  }
  return packing;
}

std::string_view ClauseConstants::packEntries(VestrelPackings* packings) {
  // Counts the tuples that need an entry, not those of the clause: eight tuples of which three
  // need one go straight to the solver.
  if (std::ranges::count_if(reads(), &VestrelReadGroup::needsEntry) < kFewestTuplesKept) packings = nullptr;
  std::optional<VestrelPacking> packing = packings ? packings->find(reads(), is64_) : std::nullopt;
  if (!packing) {
    packing = solvePacking();
    // A failure is not kept, so the same reads are solved anew when they come again.
    if (!packing) return kFauConflict;
    if (packings) packings->keep(reads(), is64_, *packing);
  }
  // Such entries would not fit beside the tuples, which arrange() would tell.
  if (packing->size() > kMostEntries) return constantRoomError(tupleCount_, packing->size(), true);
  // Starting from zero drops the entries of an earlier call; the reads stay as they were added.
  entryCount_ = 0;
  for (const VestrelPackedWords& packed : *packing) {
    VestrelEmbeddedConstant& made = addEntry();
    made.value = packed.low;
    if (!is64_) static_cast<VestrelEmbeddedConstantPair&>(made).highValue = packed.high;
    for (unsigned tuple = 0; tuple < tupleCount_; ++tuple) {
      // `tuples` has one bit for each tuple: 0b101 stands for tuples 0 and 2.
      if (!(packed.tuples >> tuple & 1)) continue;
      // The entry takes in all that the tuple reads, and absorb() sorts the reads by word.
      for (const Operand& read : reads_[tuple].constants()) made.absorb({static_cast<uint8_t>(tuple), read});
    }
  }
  return {};
}

namespace {

bool isSymbol(const Operand& constant) {
  return constant.is(OperandKind::Address) || constant.is(OperandKind::External);
}

}  // namespace

// The symbols that the constants of a clause name, by their numbers: in the order in which its tuples first read them.
class VestrelPackings::SymbolNames {
 public:
  // Reads of the symbols 40, 17 and 40 number them 0, 1 and 0. Two clauses that differ just in
  // which symbols they name thus get the same numbers and can share a packing.
  explicit SymbolNames(std::span<const VestrelReadGroup> reads) {
    for (const VestrelReadGroup& group : reads) {
      for (const Operand& constant : group.constants()) {
        // Address and External operands of the same index share a number; their kinds are hashed
        // and compared separately, so they are not confused.
        if (isSymbol(constant) && !numberOf(constant.index)) symbols_[count_++] = constant.index;
      }
    }
  }

  // The constant with its symbol's number in place of the symbol; nothing for a symbol that the reads do not name.
  std::optional<Operand> named(Operand constant) const {
    if (!isSymbol(constant)) return constant;
    std::optional<uint32_t> number = numberOf(constant.index);
    if (!number) return std::nullopt;
    constant.index = *number;
    return constant;
  }
  // The constant with the symbol of its number in place of the number.
  Operand unnamed(Operand constant) const {
    // The number is not checked against the count. find() gets here after matches() has shown that
    // the reads have the same pattern of symbols.
    if (isSymbol(constant)) constant.index = symbols_[constant.index];
    return constant;
  }

 private:
  std::optional<uint32_t> numberOf(uint32_t symbol) const {
    const uint32_t* found = std::find(symbols_.data(), symbols_.data() + count_, symbol);
    return found == symbols_.data() + count_ ? std::nullopt : std::optional<uint32_t>(found - symbols_.data());
  }

  // Filled up to `count_` and not initialised beyond it, which is why numberOf() stops there.
  std::array<uint32_t, maxClauseTuples * kWordsPerEntry> symbols_;
  uint8_t count_ = 0;
};

uint64_t VestrelPackings::hashOf(std::span<const VestrelReadGroup> reads, bool is64, const SymbolNames& names) {
  GoldenRatioMixer hash(is64);
  for (const VestrelReadGroup& group : reads) {
    // Mixing in the size keeps the bounds of the tuples in the hash: {a, b}, {c} and {a}, {b, c}
    // list the same constants but are different questions.
    hash.mix(group.constants().size());
    for (const Operand& read : group.constants()) {
      // The names were made from these same reads, so each symbol has a number and the result is
      // not empty.
      const Operand constant = *names.named(read);
      for (uint64_t field :
           {constant.value, uint64_t{constant.index}, uint64_t{to_underlying(constant.kind)}, uint64_t{constant.high}})
        hash.mix(field);
    }
  }
  return hash.value();
}

// The constants of all tuples lie in one list, and `ends` tells where each tuple's stop: groups of
// 2, 0 and 1 constants give the ends 2, 2 and 3.
VestrelPackings::Key VestrelPackings::keyOf(std::span<const VestrelReadGroup> reads, bool is64,
                                            const SymbolNames& names) {
  Key key{.is64 = is64};
  for (const VestrelReadGroup& group : reads) {
    for (const Operand& read : group.constants()) key.constants.push_back(*names.named(read));
    key.ends.push_back(key.constants.size());
  }
  return key;
}

bool VestrelPackings::matches(const Key& key, std::span<const VestrelReadGroup> reads, bool is64,
                              const SymbolNames& names) {
  if (key.is64 != is64 || key.ends.size() != reads.size()) return false;
  unsigned start = 0;
  for (unsigned tuple = 0; tuple < reads.size(); ++tuple) {
    std::span<const Operand> constants = reads[tuple].constants();
    // Comparing the ends before the constants also keeps the index below within the key's list.
    if (key.ends[tuple] != start + constants.size()) return false;
    for (unsigned index = 0; index < constants.size(); ++index) {
      if (*names.named(constants[index]) != key.constants[start + index]) return false;
    }
    start = key.ends[tuple];
  }
  return true;
}

// Different reads can fall on the same place, so the whole key is compared before the packing is
// used.
std::optional<VestrelPacking> VestrelPackings::find(std::span<const VestrelReadGroup> reads, bool is64) const {
  const SymbolNames names(reads);
  auto place = places_.find(hashOf(reads, is64, names) % kPlaces);
  if (place == places_.end() || !matches(place->second.key, reads, is64, names)) return std::nullopt;
  // A copy, because the symbols of this clause are filled into it while the kept packing keeps its
  // numbers.
  VestrelPacking packing = place->second.packing;
  for (VestrelPackedWords& entry : packing) {
    for (std::optional<Operand>* word : {&entry.low, &entry.high}) {
      if (*word) *word = names.unnamed(**word);
    }
  }
  return packing;
}

// The words are stored with numbers for symbols, under the same numbering that find() will work
// out for a later clause.
void VestrelPackings::keep(std::span<const VestrelReadGroup> reads, bool is64, const VestrelPacking& packing) {
  const SymbolNames names(reads);
  VestrelPacking named = packing;
  for (VestrelPackedWords& entry : named) {
    for (std::optional<Operand>* word : {&entry.low, &entry.high}) {
      if (!*word) continue;
      *word = names.named(**word);
      // A word of a symbol that the reads do not name would stand for another symbol in another clause.
      if (!*word) return;
    }
  }
  // Each place holds one packing, and the newest replaces what was there, so no more than kPlaces
  // are kept.
  places_[hashOf(reads, is64, names) % kPlaces] = Place{keyOf(reads, is64, names), std::move(named)};
}

// The entries that arrange() makes are the solver's, their words at most exchanged, which keeps an entry plain.
std::string_view ClauseConstants::check() const {
  // Solves afresh and leaves the entries alone, so it can be asked before arrange().
  Solvers solvers;
  const VestrelSlotSolver* solver = solve(solvers);
  if (!solver) return kFauConflict;
  return constantRoomError(tupleCount_, solver->entries().size(), solver->hasPlainEntry());
}

// The tuples that need no entry, which the solver holds, change nothing of the solution.
std::string_view GrowingConstantsCheck::check(std::span<const VestrelReadGroup> reads, bool is64,
                                              const VestrelClauseReadSolution* known) {
  // A known solution is used as it is; the solver and its last answer stay as they were for the
  // next question.
  if (known) return roomError(reads.size(), *known);
  // An answer for one width says nothing about the other, so solver and answer are replaced
  // together.
  if (!solver_ || is64 != is64_) {
    solver_.emplace(is64);
    is64_ = is64;
    answer_.reset();
  }
  VestrelClauseReadSolution solution;
  // `answer_` belongs to the reads that the solver holds, and may be given again just while these
  // are the reads asked about.
  if (answer_ && solver_->holds(reads)) {
    solution = *answer_;
  } else {
    // The answer is set where the solver runs and nowhere else. When `solutions_` already has the
    // solution, both keep describing the same earlier reads.
    auto solve = [&] { return *(answer_ = solver_->solve(reads)); };
    solution = solutions_ ? solutions_->solution(reads, is64_, solve) : solve();
  }
  return roomError(reads.size(), solution);
}

// The order of the steps matters: words are ordered before classes are asked for, padding comes
// before the choice for the split slot, and the tuples' entries are looked up last, when positions
// no longer change.
std::string_view ClauseConstants::arrange(VestrelPackings* packings) {
  if (std::string_view error = packEntries(packings); !error.empty()) return error;
  for (uint8_t place : entryPlaces()) held(place).orderWords();
  auto isPlainAt = [&](uint8_t place) { return isPlain(held(place)); };
  bool hasPlainEntry = std::ranges::any_of(entryPlaces(), isPlainAt);
  if (std::string_view error = constantRoomError(tupleCount_, entryCount_, hasPlainEntry); !error.empty()) return error;

  // 1 when an entry sits beside the tuples, else 0. The entries after it go two to a quadword:
  // three entries with one embedded leave a full pair, while three with none need a fourth as
  // padding.
  unsigned embedded = hasEmbeddedConstantSlot(tupleCount_);
  if ((entryCount_ + embedded) % kEntriesPerQuadword != 0) addEntry();
  keepDistancesOutOfSplitSlot();
  for (size_t index = embedded; index < entryCount_; index += kEntriesPerQuadword)
    orderQuadword(entries_[index], entries_[index + 1]);
  findEntriesOfTuples();
  return {};
}

void ClauseConstants::keepDistancesOutOfSplitSlot() {
  if (!hasSplitConstantSlot(tupleCount_)) return;
  auto isPlainAt = [&](uint8_t place) { return isPlain(held(place)); };
  if (std::ranges::none_of(entryPlaces(), isPlainAt)) {
    // Adding a whole quadword's worth gives a plain entry and keeps the pairing that arrange() has
    // just made even.
    for (unsigned added = 0; added < kEntriesPerQuadword; ++added) addEntry();
  }
  // The search finds an entry because of the step above. If the front is plain already, it is
  // exchanged with itself.
  std::swap(entryPlaces().front(), *std::ranges::find_if(entryPlaces(), isPlainAt));
}

// The references are to elements of the order, so a swap exchanges positions. The hardware word
// tells a coded pair by the difference of its top bits, which pairCode() writes, so two plain
// entries must not show a difference that isPlainDifference() refuses.
void ClauseConstants::orderQuadword(uint8_t& firstPlace, uint8_t& secondPlace) {
  VestrelEmbeddedConstant& first = held(firstPlace);
  VestrelEmbeddedConstant& second = held(secondPlace);
  PcRelativeClass firstClass = first.pcRelativeClass();
  PcRelativeClass secondClass = second.pcRelativeClass();
  bool plain = firstClass == PcRelativeClass::None && secondClass == PcRelativeClass::None;
  if (plain ? isPlainDifference((first.topBits() - second.topBits()) & kTopBitsMask)
            : operandPairCode(firstClass, secondClass) != nullptr) {
    return;
  }
  // An entry that is read cannot have its bits changed, so the order changes instead, which
  // negates the difference modulo 16: 13 becomes 3.
  if (second.hasUses()) return std::swap(firstPlace, secondPlace);
  // Nobody reads the second entry, so its bits are free: with the same top bits as the first, the
  // difference of two plain entries is 0.
  second.setTopBits(first.topBits());
}

// A tuple reads the first entry that names it among its readers, which one walk of the entries finds for every tuple.
void ClauseConstants::findEntriesOfTuples() {
  entryOfTuple_.fill(std::nullopt);
  uint32_t found = 0;
  for (uint8_t index = 0; index < entryCount_; ++index) {
    // If entry 0 has the readers 0b011 and entry 1 has 0b110, tuple 1 stays with entry 0 and just
    // tuple 2 is left for entry 1.
    const uint32_t readers = entry(index).readers() & ~found & low_mask(tupleCount_);
    for (unsigned tuple : set_bits(readers)) entryOfTuple_[tuple] = index;
    found |= readers;
  }
}

std::optional<size_t> ClauseConstants::constantOfTuple(unsigned tuple) const { return entryOfTuple_[tuple]; }

// The byte follows from the entry's position, so it holds for the order that arrange() settled on.
uint8_t ClauseConstants::fauByteOf(unsigned tuple) const {
  std::optional<size_t> entry = constantOfTuple(tuple);
  return entry ? kFauBytesOfConstants[*entry] : to_underlying(FauSlot::Zero);
}

// A tuple without an entry gets FauLow, as does a read that the entry does not list under its high
// word.
Selector ClauseConstants::selectorOf(unsigned tuple, const Operand& operand) const {
  std::optional<size_t> entry = constantOfTuple(tuple);
  return entry && this->entry(*entry).readsHighWord(tuple, normalisedConstant(operand, is64_)) ? Selector::FauHigh
                                                                                               : Selector::FauLow;
}

// Bits are mostly ORed in, so the fields written here must still be zero. Returns the number of
// quadwords in the clause: with three of tuples, an embedded entry and two more, the last index is
// 3 and the result 4.
unsigned ClauseConstants::write(ClauseBits& bits, std::vector<Fixup>& fixups) const {
  PieceWriter writer(bits, fixups, is64_);
  // The index of the last tuple quadword, so the clause needs at least one tuple.
  unsigned quadword = tupleQuadwordCount(tupleCount_) - 1;
  // No class code is written for the split slot: keepDistancesOutOfSplitSlot() has put a plain
  // entry there.
  if (hasSplitConstantSlot(tupleCount_)) {
    writer.splitSlot(kQuadwordWords * quadword, entry(0));
  } else if (hasEmbeddedConstantSlot(tupleCount_)) {
    writer.firstSlot(kQuadwordWords * quadword, entry(0));
    bits.words[kQuadwordWords * quadword + 1] |=
        kEmbeddedClassCode.encode(kEmbeddedClassCodes[to_underlying(entry(0).pcRelativeClass())]);
  }

  for (size_t index = hasEmbeddedConstantSlot(tupleCount_); index < entryCount_; index += kEntriesPerQuadword) {
    unsigned word = kQuadwordWords * ++quadword;
    bits.words[word] |= kConstantQuadwordTag | operandKindCode(quadword, index);
    writer.firstSlot(word, entry(index));
    // The second entry exists because arrange() padded the order to full pairs.
    writer.secondSlot(word, entry(index + 1));
    if (const PairCode* code = operandPairCode(entry(index).pcRelativeClass(), entry(index + 1).pcRelativeClass())) {
      writer.pairCode(word, *code);
    }
  }
  // The index has stopped at the last quadword written, or still at the last one of the tuples
  // when no constants follow them.
  bits.words[kQuadwordWords * quadword] |= kLastQuadwordTag;

  for (unsigned tuple = 0; tuple < tupleCount_; ++tuple) {
    for (const Operand& read : reads_[tuple].constants()) {
      // A low-word read also has a piece in its tuple's FAU byte. High-word reads are passed over,
      // as they would write their own bits into the place of the low word's.
      if (selectorOf(tuple, read) == Selector::FauLow)
        writer.piece(tupleFauByteFixup(tuple, is64_), wordOfFauByte(tuple), read);
    }
  }
  return quadword + 1;
}

}  // namespace quor::gpu::isa
