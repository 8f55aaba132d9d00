// Facts of each register of the target's register file that no function changes (its aliases, its sub-registers, its
// units), found the first time that any compile of the process asks for the register and then kept for every later
// one. A small shader names a few registers of the five hundred, and used to pay for finding their facts in each of
// its functions, more than for the walks that read them.
//
// Compiles run on several threads at once. Each register's facts are made outside any lock and published with one
// compare-and-exchange: a thread that loses the race drops its own copy and takes the winner's, which is equal.

#pragma once

#include <llvm/CodeGen/TargetRegisterInfo.h>

#include <atomic>
#include <cassert>
#include <memory>

namespace llvm::Vestrel {

// `Find` makes the facts of one register from the register file's tables alone.
template <typename Facts, Facts (*Find)(const TargetRegisterInfo&, MCRegister)>
class RegisterFileCache {
 public:
  // The cache of the process. Every register information of the target describes the one register file of its
  // generated tables. It goes with the library's other static objects, so that unloading the library gives back
  // what its compiles found.
  static RegisterFileCache& of(const TargetRegisterInfo& TRI) {
    static RegisterFileCache Shared(TRI);
    assert(&TRI[0] == Shared.File && "a second register file");
    return Shared;
  }

  RegisterFileCache(const RegisterFileCache&) = delete;
  RegisterFileCache& operator=(const RegisterFileCache&) = delete;

  ~RegisterFileCache() {
    for (unsigned Reg = 0; Reg < Registers; ++Reg) delete ByRegister[Reg].load(std::memory_order_acquire);
  }

  const Facts& get(const TargetRegisterInfo& TRI, MCRegister Reg) {
    const Facts* Known = ByRegister[Reg].load(std::memory_order_acquire);
    return Known ? *Known : publish(TRI, Reg);
  }

 private:
  explicit RegisterFileCache(const TargetRegisterInfo& TRI)
      : File(&TRI[0]),
        Registers(TRI.getNumRegs()),
        ByRegister(std::make_unique<std::atomic<const Facts*>[]>(Registers)) {}

  const Facts& publish(const TargetRegisterInfo& TRI, MCRegister Reg) {
    auto New = std::make_unique<const Facts>(Find(TRI, Reg));
    const Facts* Expected = nullptr;
    if (ByRegister[Reg].compare_exchange_strong(Expected, New.get(), std::memory_order_acq_rel,
                                                std::memory_order_acquire))
      return *New.release();
    return *Expected;
  }

  const MCRegisterDesc* File;
  unsigned Registers;
  std::unique_ptr<std::atomic<const Facts*>[]> ByRegister;  // by register, null until asked
};

}  // namespace llvm::Vestrel
