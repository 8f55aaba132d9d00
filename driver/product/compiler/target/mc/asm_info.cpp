// The spelling of the GPU's assembly text.

#include "compiler/target/mc/asm_info.h"

namespace llvm {

// The object is always a QBS2 container, which has no symbol types or sizes; LLVM's triples have no name for that
// format, so the triple is not asked.
VestrelMCAsmInfo::VestrelMCAsmInfo(const Triple&) {
  PrivateGlobalPrefix = ".L";
  PrivateLabelPrefix = ".L";
  CommentString = ";";
  HasDotTypeDotSizeDirective = false;
}

}  // namespace llvm
