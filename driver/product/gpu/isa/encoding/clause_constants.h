#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cutils/assert.h"
#include "gpu/isa/encoding/clause_layout.h"
#include "gpu/isa/encoding/clause_read_tracker.h"
#include "gpu/isa/fixups.h"

namespace quor::gpu::isa {

// A tuple that reads a constant of its clause. Every source of the tuple that reads the value reads it from the same
// word, so the tuple is named once.
struct VestrelConstantUse {
  uint8_t tuple;
  Operand value;  // Without modifiers. A number's lowest four bits are the tuple's own, and may differ from the word's.
};

// The tuples that read one word of an entry, in the order they were placed.
class VestrelConstantUses {
 public:
  void push_back(const VestrelConstantUse& use) {
    assert(count_ < maxClauseTuples && "a tuple reads a word once");
    new (room_ + count_++ * sizeof(VestrelConstantUse)) VestrelConstantUse(use);
  }
  std::span<const VestrelConstantUse> items() const {
    return {std::launder(reinterpret_cast<const VestrelConstantUse*>(room_)), count_};
  }
  bool empty() const { return count_ == 0; }
  // The tuples that read the word, one bit each.
  uint32_t readers() const {
    uint32_t tuples = 0;
    for (const VestrelConstantUse& use : items()) tuples |= uint32_t{1} << use.tuple;
    return tuples;
  }

 private:
  // A tuple reads one of its constants from a word. The room of the uses not yet pushed is left as it is, so that an
  // entry costs little to make: a clause makes several, and most of their words have one use or none.
  alignas(VestrelConstantUse) std::byte room_[maxClauseTuples * sizeof(VestrelConstantUse)];
  uint8_t count_ = 0;
};

// One 64-bit entry of a clause's constants: in a 64-bit clause one value, in a 32-bit clause two words, the pair below.
// The lowest four bits of a number in the low word are not stored here but with each use, so the entry serves all
// numbers that differ only in those.
class VestrelEmbeddedConstant {
 public:
  VestrelEmbeddedConstant() = default;
  VestrelEmbeddedConstant(const VestrelEmbeddedConstant&) = default;
  VestrelEmbeddedConstant& operator=(const VestrelEmbeddedConstant&) = default;
  virtual ~VestrelEmbeddedConstant() = default;

  virtual bool hasUses() const { return !uses.empty(); }
  bool readBy(unsigned tuple) const { return readers() >> tuple & 1; }
  // The tuples that read it, one bit each.
  virtual uint32_t readers() const { return uses.readers(); }
  // Whether `tuple` reads `value` from the high word.
  virtual bool readsHighWord(unsigned /*tuple*/, const Operand& /*value*/) const { return false; }
  // Adds the use to the word that holds its value.
  virtual void absorb(const VestrelConstantUse& use) { uses.push_back(use); }
  virtual PcRelativeClass pcRelativeClass() const;
  // The top four bits of the entry's 64 bits, of numbers only.
  virtual unsigned topBits() const;
  virtual void setTopBits(unsigned bits);
  // Puts a distance that stands alone into the high word, since no class has one in the low word alone. Whether the
  // words were exchanged.
  virtual bool orderWords() { return false; }

  std::optional<Operand> value;  // Without modifiers; in a pair, the low word.
  VestrelConstantUses uses;
};

class VestrelEmbeddedConstantPair final : public VestrelEmbeddedConstant {
 public:
  bool hasUses() const override { return !highUses.empty() || !uses.empty(); }
  uint32_t readers() const override { return highUses.readers() | uses.readers(); }
  bool readsHighWord(unsigned tuple, const Operand& value) const override;
  void absorb(const VestrelConstantUse& use) override;
  PcRelativeClass pcRelativeClass() const override;
  unsigned topBits() const override;
  void setTopBits(unsigned bits) override;
  bool orderWords() override;

  std::optional<Operand> highValue;
  VestrelConstantUses highUses;
};

// Which word of `pair` holds `value`: the high word only when it is exactly `value`, the low word when it serves as
// that (`servesAsLow`). Nothing when neither does.
std::optional<bool> matchesWord(const VestrelEmbeddedConstantPair& pair, const Operand& value);

// An entry as the solver packed it: its words' values, and the tuples that read it, one bit each.
struct VestrelPackedWords {
  std::optional<Operand> low;
  std::optional<Operand> high;  // In a 32-bit clause.
  uint32_t tuples = 0;
};

// The entries of a clause whose constants the solver packed.
using VestrelPacking = std::vector<VestrelPackedWords>;

// The packings of the clauses encoded last, by the constants that each of their tuples reads, for the clauses after
// them that read the same: code that repeats packs the same entries again and again, and the solver's packing follows
// from those reads and the clause's width alone. The solver tells symbols apart only by whether two are the same, so
// packings are kept with the symbols that the reads name numbered in the order in which the tuples first read them:
// code that repeats with a new label each time finds the packing of the code before it. Holds a few thousand, the
// newest in place of one that comes to the same place. Only the places taken are made, so that a small program pays
// only for what it keeps.
class VestrelPackings {
 public:
  // The packing kept for a clause of the width whose tuples read `reads`, with the symbols that they name, or nothing.
  std::optional<VestrelPacking> find(std::span<const VestrelReadGroup> reads, bool is64) const;
  void keep(std::span<const VestrelReadGroup> reads, bool is64, const VestrelPacking& packing);

 private:
  static constexpr unsigned kPlaces = 4096;

  class SymbolNames;

  // The constants of each tuple in order, their symbols numbered, and where each tuple's end among them.
  struct Key {
    bool is64 = false;
    std::vector<uint8_t> ends;
    std::vector<Operand> constants;
  };
  struct Place {
    Key key;
    VestrelPacking packing;
  };

  static Key keyOf(std::span<const VestrelReadGroup> reads, bool is64, const SymbolNames& names);
  static uint64_t hashOf(std::span<const VestrelReadGroup> reads, bool is64, const SymbolNames& names);
  static bool matches(const Key& key, std::span<const VestrelReadGroup> reads, bool is64, const SymbolNames& names);

  std::unordered_map<unsigned, Place> places_;  // By place.
};

// Collects the constants that a clause's tuples read, and packs them into entries so that each tuple reads one.
class ClauseConstants {
 public:
  ClauseConstants(unsigned tupleCount, bool is64) : tupleCount_(tupleCount), is64_(is64) {
    reads_.fill(VestrelReadGroup(is64));
  }
  // The entries are held by their places in it.
  ClauseConstants(const ClauseConstants&) = delete;
  ClauseConstants& operator=(const ClauseConstants&) = delete;

  // Makes these the constants of a clause of `tupleCount` tuples of the width, whose first `kept` tuples read what
  // they read here; those after them read nothing yet. For a check that asks about clause after clause: the entries
  // that arrange() made go.
  void keepFirst(unsigned kept, unsigned tupleCount, bool is64) {
    assert(tupleCount <= maxClauseTuples && (kept == 0 || is64 == is64_));
    tupleCount_ = tupleCount;
    is64_ = is64;
    for (unsigned tuple = kept; tuple < tupleCount; ++tuple) reads_[tuple] = VestrelReadGroup(is64);
    entryCount_ = 0;
    entryOfTuple_.fill(std::nullopt);
  }

  // These two give an error message, or an empty one.
  std::string_view add(unsigned tuple, const Operand& operand);
  // Takes the packing from `packings` where it has one for these reads, and keeps the solver's there otherwise; that of
  // a clause of whose tuples few read constants is solved and not kept.
  std::string_view arrange(VestrelPackings* packings = nullptr);
  // What arrange() would give, without making the entries.
  std::string_view check() const;

  // Whether the tuple needs its FAU byte for a constant, be it only zero.
  bool isUsedBy(unsigned tuple) const { return reads_[tuple].readsConstant(); }
  // The constants that the tuple reads.
  const VestrelReadGroup& readsOf(unsigned tuple) const { return reads_[tuple]; }
  VestrelReadGroup& readsOf(unsigned tuple) { return reads_[tuple]; }
  // Those of each tuple.
  std::span<const VestrelReadGroup> reads() const { return std::span(reads_).first(tupleCount_); }

  // After arrange(). The FAU byte lacks its low four bits, which `write` supplies.
  uint8_t fauByteOf(unsigned tuple) const;
  Selector selectorOf(unsigned tuple, const Operand& operand) const;
  // Stores the constants and all tags' end marks. Returns the clause's size in quadwords.
  unsigned write(ClauseBits& bits, std::vector<Fixup>& fixups) const;

 private:
  struct Solvers;

  // The solver of the clause's width, which has packed the tuples' constants; nothing when the two constants of a
  // tuple fit no entry.
  VestrelSlotSolver* solve(Solvers& solvers) const;
  // Adds an empty entry of the clause's width after the others.
  VestrelEmbeddedConstant& addEntry();
  // Entry `index`, in the order in which the clause holds them.
  VestrelEmbeddedConstant& entry(size_t index) { return held(entries_[index]); }
  const VestrelEmbeddedConstant& entry(size_t index) const { return held(entries_[index]); }
  VestrelEmbeddedConstant& held(uint8_t place);
  const VestrelEmbeddedConstant& held(uint8_t place) const;
  // The places of the entries, in order.
  std::span<uint8_t> entryPlaces() { return std::span(entries_).first(entryCount_); }
  // The solver's packing; nothing when the two constants of a tuple fit no entry.
  std::optional<VestrelPacking> solvePacking() const;
  // Packs the tuples' constants into entries: an error message, or an empty one.
  std::string_view packEntries(VestrelPackings* packings);
  void keepDistancesOutOfSplitSlot();
  // Of two entries, by their places.
  void orderQuadword(uint8_t& first, uint8_t& second);
  // The index of the entry that the tuple reads, if any. After arrange().
  std::optional<size_t> constantOfTuple(unsigned tuple) const;
  // Notes the entry that each tuple reads, once the entries are in their places.
  void findEntriesOfTuples();

  unsigned tupleCount_;
  bool is64_;
  std::array<VestrelReadGroup, maxClauseTuples> reads_;
  // The entries are made in places of their own here, not each on the heap, and the clause holds them by their
  // places. No more entries fit in a clause, once arrange() has found that they fit; the entries of a packing that has
  // more are not made.
  static constexpr unsigned kMostEntries = maxClauseQuadwords * kEntriesPerQuadword;

  // The places of the entries of one width. A place holds no object until an entry is first made there, so that
  // constants that make few entries pay for no more.
  template <typename Entry>
  class EntryPlaces {
   public:
    EntryPlaces() = default;
    EntryPlaces(const EntryPlaces&) = delete;
    EntryPlaces& operator=(const EntryPlaces&) = delete;
    ~EntryPlaces() {
      for (unsigned place = 0; place < made_; ++place) at(place).~Entry();
    }

    // An empty entry in `place`, which is at most the first place that has never held one.
    Entry& make(unsigned place) {
      QUOR_ASSERT(place <= made_ && place < kMostEntries);
      if (place == made_) {
        ++made_;
      } else {
        at(place).~Entry();
      }
      return *new (bytes_[place]) Entry();
    }
    Entry& at(unsigned place) { return *std::launder(reinterpret_cast<Entry*>(bytes_[place])); }
    const Entry& at(unsigned place) const { return *std::launder(reinterpret_cast<const Entry*>(bytes_[place])); }

   private:
    alignas(Entry) std::byte bytes_[kMostEntries][sizeof(Entry)];
    unsigned made_ = 0;
  };

  EntryPlaces<VestrelEmbeddedConstant> wholeEntries_;  // In a 64-bit clause.
  EntryPlaces<VestrelEmbeddedConstantPair> pairEntries_;
  std::array<uint8_t, kMostEntries> entries_;
  uint8_t entryCount_ = 0;
  std::array<std::optional<uint8_t>, maxClauseTuples> entryOfTuple_;
};

// Whether the constants of a clause fit, as ClauseConstants::check() tells, for a clause that is asked about again and
// again as it grows and changes at its end: the answer for the tuples asked about last is kept, and otherwise taken
// from `solutions` where it has it; the solver takes back only the tuples from the first that reads otherwise.
class GrowingConstantsCheck {
 public:
  explicit GrowingConstantsCheck(VestrelClauseReadSolutions* solutions = nullptr) : solutions_(solutions) {}

  // An error message, or an empty one, for a clause whose tuples read `reads`. A caller that knows what a solve of
  // them lays out gives it as `known`, which is then taken as it stands.
  std::string_view check(std::span<const VestrelReadGroup> reads, bool is64,
                         const VestrelClauseReadSolution* known = nullptr);

 private:
  VestrelClauseReadSolutions* solutions_;
  bool is64_ = false;
  std::optional<VestrelHeldSolver> solver_;
  std::optional<VestrelClauseReadSolution> answer_;  // For the tuples that the solver holds.
};

}  // namespace quor::gpu::isa
