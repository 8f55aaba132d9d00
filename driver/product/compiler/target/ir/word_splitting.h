// The pass on IR that splits vector operations into operations on single register words.
#pragma once

namespace llvm {
class Function;
}

namespace llvm::Vestrel {

// Splits every lane-wise vector operation and PHI of `F` into operations on one register word: a scalar, or a pair of
// 16-bit lanes. Vectors then remain only where memory and messages produce and consume them.
bool splitIntoWords(Function& F);

}  // namespace llvm::Vestrel
