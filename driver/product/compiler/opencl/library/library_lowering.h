// What the build of the built-in library does to its linked sources before it is written: the declarations that
// stand for the GPU's intrinsics become those intrinsics, the constant that the compiler fills in at each link gets
// its definition, and debug information goes.
//
//   declare i32 @llvm.vestrel.1464(i32) #convergent      =>   declare i32 @llvm.vestrel.1464(i32) #readnone
//   call i32 @llvm.vestrel.1464(i32 0) #convergent       =>   call i32 @llvm.vestrel.1464(i32 0)
#pragma once

#include <string>

namespace llvm {
class Module;
}

namespace quor {

// Names the global that tells the library whether the GPU's jobs leave the global offset to the code.
inline constexpr const char* kNeedsOffsetName = "__vesl_needs_offset";

// False, with a line for each problem in `problems`, for a declaration that names no intrinsic or has another
// signature than its intrinsic.
bool clcc_lower_library(llvm::Module& library, std::string& problems);

}  // namespace quor
