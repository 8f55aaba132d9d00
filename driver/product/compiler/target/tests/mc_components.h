// The target's MC components as LLVM's registry hands them out, over one context: what a test of the MC layer builds
// its streamers and expressions from.

#pragma once

#include <llvm/MC/MCAsmBackend.h>
#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCCodeEmitter.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>

#include "compiler/target/registries.h"
#include "compiler/target/target.h"

namespace llvm::Vestrel {

// Members are initialized in the order of their declaration, and that order matters: TheTarget and
// TT come first because the others are created from them. Context comes last because it keeps
// plain pointers to AsmInfo, RegisterInfo and Subtarget, and so has to be destroyed before them.
struct TargetMCComponents {
  explicit TargetMCComponents(StringRef TripleName = "vestrel") : TT(TripleName) {}

  // Each call makes a new backend that the caller owns. It is built on members of this object, so
  // it should not outlive it.
  std::unique_ptr<MCAsmBackend> makeBackend() const {
    return std::unique_ptr<MCAsmBackend>(TheTarget.createMCAsmBackend(*Subtarget, *RegisterInfo, Options));
  }
  std::unique_ptr<MCCodeEmitter> makeEmitter() const {
    return std::unique_ptr<MCCodeEmitter>(TheTarget.createMCCodeEmitter(*InstrInfo, *RegisterInfo, *Context));
  }

  // The back end is initialized before the target is handed out, so the create calls below find
  // their components registered.
  static const Target& theTarget() {
    initializeBackEnd();
    return getTheVestrelTarget();
  }

  const Target& TheTarget = theTarget();
  Triple TT;
  MCTargetOptions Options;
  std::unique_ptr<MCRegisterInfo> RegisterInfo{TheTarget.createMCRegInfo(TT.str())};
  std::unique_ptr<MCAsmInfo> AsmInfo{TheTarget.createMCAsmInfo(*RegisterInfo, TT.str(), Options)};
  std::unique_ptr<MCSubtargetInfo> Subtarget{TheTarget.createMCSubtargetInfo(TT.str(), "", "")};
  std::unique_ptr<MCInstrInfo> InstrInfo{TheTarget.createMCInstrInfo()};
  std::unique_ptr<MCContext> Context =
      std::make_unique<MCContext>(TT, AsmInfo.get(), RegisterInfo.get(), Subtarget.get());
};

}  // namespace llvm::Vestrel
