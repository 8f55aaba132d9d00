// How the GPU's assembly text is spelled.

#pragma once

#include <llvm/MC/MCAsmInfo.h>

namespace llvm {

class Triple;

class VestrelMCAsmInfo final : public MCAsmInfo {
 public:
  explicit VestrelMCAsmInfo(const Triple& TT);
};

}  // namespace llvm
