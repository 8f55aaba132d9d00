// A set of the register file's registers, one bit a register, held inline: the walks after allocation combine a few
// of them for each operand, a word at a time, where LLVM's bit vector of registers lies on the heap and checks its size
// at every step.

#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/STLExtras.h>
#include <llvm/Support/MathExtras.h>

#include <array>
#include <climits>
#include <cstdint>

#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {

class FewRegisters;

class RegisterSet {
 public:
  static constexpr unsigned Words = (Vestrel::NUM_TARGET_REGS + 63) / 64;

  // `Registers` holds the register file's registers.
  static RegisterSet of(const BitVector& Registers) {
    assert(Registers.size() == Vestrel::NUM_TARGET_REGS && "a set of another size");
    RegisterSet New;
    const auto From = Registers.getData();
    // The words of LLVM's bit vector that one of these words holds.
    constexpr unsigned BitsOfPart = sizeof(From[0]) * CHAR_BIT;
    constexpr unsigned PartsOfWord = 64 / BitsOfPart;
    static_assert(PartsOfWord * BitsOfPart == 64, "LLVM's words divide these");
    for (unsigned Word = 0; Word < Words; ++Word) {
      for (unsigned Part = 0; Part < PartsOfWord; ++Part)
        New.Bits[Word] |= uint64_t(From[Word * PartsOfWord + Part]) << (Part * BitsOfPart);
    }
    return New;
  }

  // Every register of the register file.
  static RegisterSet all() {
    RegisterSet New;
    New.Bits.fill(~uint64_t(0));
    if (constexpr unsigned Left = Vestrel::NUM_TARGET_REGS % 64) New.Bits.back() = bit(Left) - 1;
    return New;
  }

  bool test(unsigned Reg) const { return Bits[Reg / 64] & bit(Reg); }
  void set(unsigned Reg) { Bits[Reg / 64] |= bit(Reg); }
  void reset(unsigned Reg) { Bits[Reg / 64] &= ~bit(Reg); }
  void assign(unsigned Reg, bool Value) { Value ? set(Reg) : reset(Reg); }
  void clear() { Bits.fill(0); }
  RegisterSet& operator|=(const RegisterSet& Other) {
    for (unsigned Word = 0; Word < Words; ++Word) Bits[Word] |= Other.Bits[Word];
    return *this;
  }
  RegisterSet& operator&=(const RegisterSet& Other) {
    for (unsigned Word = 0; Word < Words; ++Word) Bits[Word] &= Other.Bits[Word];
    return *this;
  }
  void reset(const RegisterSet& Other) {
    for (unsigned Word = 0; Word < Words; ++Word) Bits[Word] &= ~Other.Bits[Word];
  }
  bool none() const {
    return all_of(Bits, [](uint64_t Word) { return Word == 0; });
  }
  bool anyCommon(const RegisterSet& Other) const {
    for (unsigned Word = 0; Word < Words; ++Word) {
      if (Bits[Word] & Other.Bits[Word]) return true;
    }
    return false;
  }
  bool operator==(const RegisterSet&) const = default;

  inline RegisterSet& operator|=(const FewRegisters& Other);
  inline void reset(const FewRegisters& Other);
  inline bool anyCommon(const FewRegisters& Other) const;
  // Calls `Visit` with each register of both sets, ascending. `Visit` may change neither set.
  template <typename Visitor>
  void forEachCommon(const FewRegisters& Other, Visitor Visit) const;

  // Calls `Visit` with each register of the set, ascending. `Visit` may take the register that it is given out of the
  // set, and may change nothing else of it: a word is read when the walk reaches it.
  template <typename Visitor>
  void forEach(Visitor Visit) const {
    for (unsigned Word = 0; Word < Words; ++Word) {
      for (uint64_t Left = Bits[Word]; Left; Left &= Left - 1) Visit(Word * 64 + countTrailingZeros(Left));
    }
  }

 private:
  friend class FewRegisters;

  static uint64_t bit(unsigned Reg) { return uint64_t(1) << (Reg % 64); }

  std::array<uint64_t, Words> Bits{};
};

// A set of registers as only the words of a register set that hold them: the set of one register's aliases or
// sub-registers lies in a few words, and a walk combines it with a whole set for each operand.
class FewRegisters {
 public:
  FewRegisters() = default;
  explicit FewRegisters(const RegisterSet& Registers) {
    for (unsigned Word = 0; Word < RegisterSet::Words; ++Word) {
      if (Registers.Bits[Word]) Held[Count++] = {Word, Registers.Bits[Word]};
    }
  }

 private:
  friend class RegisterSet;
  struct Word {
    unsigned Index;
    uint64_t Bits;
  };

  ArrayRef<Word> words() const { return ArrayRef(Held).take_front(Count); }

  std::array<Word, RegisterSet::Words> Held{};
  unsigned Count = 0;
};

RegisterSet& RegisterSet::operator|=(const FewRegisters& Other) {
  for (const FewRegisters::Word& Each : Other.words()) Bits[Each.Index] |= Each.Bits;
  return *this;
}

void RegisterSet::reset(const FewRegisters& Other) {
  for (const FewRegisters::Word& Each : Other.words()) Bits[Each.Index] &= ~Each.Bits;
}

bool RegisterSet::anyCommon(const FewRegisters& Other) const {
  return any_of(Other.words(), [&](const FewRegisters::Word& Each) { return Bits[Each.Index] & Each.Bits; });
}

template <typename Visitor>
void RegisterSet::forEachCommon(const FewRegisters& Other, Visitor Visit) const {
  for (const FewRegisters::Word& Each : Other.words()) {
    for (uint64_t Left = Bits[Each.Index] & Each.Bits; Left; Left &= Left - 1)
      Visit(Each.Index * 64 + countTrailingZeros(Left));
  }
}

}  // namespace llvm::Vestrel
