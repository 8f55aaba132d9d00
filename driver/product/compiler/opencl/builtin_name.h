// Decodes the mangled symbols of OpenCL C built-ins into their base name and a code for each parameter, so that the
// passes can tell built-ins, their signedness and their image parameters apart without a demangler.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>

#include <cstdint>
#include <string>

namespace llvm {
class Function;
class Type;
}  // namespace llvm

namespace quor {

// What a parameter of a built-in is, as far as the passes care.
enum class clcc_param_code : uint32_t {
  Other = 0,     // Everything else, pointers included.
  Unsigned = 1,  // An unsigned integer, or a vector of them.
  Image1d = 2,
  Image1dArray = 3,
  Image1dBuffer = 4,
  Image2d = 5,
  Image2dArray = 6,
  Image2dDepth = 7,
  Image2dArrayDepth = 8,
  Image3d = 9,
};

struct clcc_builtin_name {
  const char* name = nullptr;  // Into the function's name; not NUL-terminated.
  uint64_t length = 0;
  llvm::SmallVector<uint32_t, 8> paramCodes;

  llvm::StringRef base() const { return {name, length}; }
  bool firstParamUnsigned() const {
    return !paramCodes.empty() && paramCodes.front() == static_cast<uint32_t>(clcc_param_code::Unsigned);
  }
};

// Fills `out`, which the caller supplies empty. A symbol that starts with "__" is its own base name; a mangled symbol
// gives its base name and parameter codes. False for any other symbol, and for a parameter list that does not decode.
bool clcc_parse_builtin_mangled_name(const llvm::Function& function, clcc_builtin_name& out);
bool clcc_parse_builtin_mangled_name(llvm::StringRef symbol, clcc_builtin_name& out);

// Decodes one parameter at `cursor` and moves past it. `substitutions` collects the codes that later "S_" and "Sn_"
// refer to.
uint32_t clcc_mangled_type_code(llvm::StringRef& cursor, llvm::SmallVectorImpl<uint32_t>& substitutions);

// The decimal number at `cursor`, cut to 32 bits, and moves past it; 0 when there is no digit.
uint32_t clcc_consume_number(llvm::StringRef& cursor);

// The Itanium name of the overloaded built-in `name` over scalar and vector numbers of `types`, whose integers are
// signed where `is_signed` says so: "fmod" over two float4 gives "_Z4fmodDv4_fS_". A type of any other kind adds
// nothing.
std::string clcc_mangle_builtin_name(llvm::StringRef name, llvm::ArrayRef<llvm::Type*> types,
                                     llvm::ArrayRef<bool> is_signed);

inline bool clcc_has_prefix(llvm::StringRef text, llvm::StringRef prefix) { return text.startswith(prefix); }

}  // namespace quor
