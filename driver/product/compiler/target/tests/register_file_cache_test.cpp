// The facts of the register file, shared by the compiles of a process: threads that ask for the same registers at
// once all take one copy of each register's facts, equal to the facts found on their own.

#include "compiler/target/scheduling/register_file_cache.h"

#include <thread>
#include <vector>

#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {
namespace {

struct Aliases {
  std::vector<MCPhysReg> Registers;
};

Aliases findAliases(const TargetRegisterInfo& TRI, MCRegister Reg) {
  Aliases Found;
  for (MCRegAliasIterator Alias(Reg, &TRI, /*IncludeSelf=*/true); Alias.isValid(); ++Alias)
    Found.Registers.push_back(*Alias);
  return Found;
}

using SharedAliases = RegisterFileCache<Aliases, findAliases>;

class RegisterFileCaches : public EmptyFunction {};

TEST_F(RegisterFileCaches, ThreadsShareOneCopyOfEachRegister) {
  const TargetRegisterInfo& TRI = *MF->getSubtarget().getRegisterInfo();
  constexpr unsigned Threads = 8;
  // Each thread starts at another register, so that they meet on registers that none has found yet.
  std::vector<std::vector<const Aliases*>> Taken(Threads, std::vector<const Aliases*>(TRI.getNumRegs()));
  std::vector<std::thread> Running;
  for (unsigned Thread = 0; Thread < Threads; ++Thread) {
    Running.emplace_back([&, Thread] {
      SharedAliases& Shared = SharedAliases::of(TRI);
      for (unsigned Step = 0; Step < TRI.getNumRegs(); ++Step) {
        const unsigned Reg = (Step + Thread * 7) % TRI.getNumRegs();
        Taken[Thread][Reg] = &Shared.get(TRI, Reg);
      }
    });
  }
  for (std::thread& Each : Running) Each.join();

  for (unsigned Reg = 0; Reg < TRI.getNumRegs(); ++Reg) {
    for (unsigned Thread = 1; Thread < Threads; ++Thread)
      ASSERT_EQ(Taken[Thread][Reg], Taken[0][Reg]) << TRI.getName(Reg);
    EXPECT_EQ(Taken[0][Reg]->Registers, findAliases(TRI, Reg).Registers) << TRI.getName(Reg);
  }
  EXPECT_EQ(&SharedAliases::of(TRI).get(TRI, 1), Taken[0][1]) << "a later compile takes the same copy";
}

}  // namespace
}  // namespace llvm::Vestrel
