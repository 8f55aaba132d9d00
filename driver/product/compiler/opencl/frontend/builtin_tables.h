// The overload records of the OpenCL C built-in functions, and the callbacks that hand them to the declaration hook.
//
// The tables are generated from builtin_families.py. A name's callback offers every record of the name, one hook call
// each; the hook decides which of them the compile admits.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace clang {
class ASTContext;
class IdentifierResolver;
class Preprocessor;
class Scope;
}  // namespace clang

namespace quor {

class clcc_extension_table;

// The flag word of a record.
namespace clcc_builtin_flag {
inline constexpr uint64_t kVersionMask = 0xffff;  // The minimum OpenCL C version, signed; 0 or less: none.
inline constexpr uint64_t kConst = uint64_t(1) << 16;
inline constexpr uint64_t kPure = uint64_t(1) << 17;
inline constexpr uint64_t kConvergent = uint64_t(1) << 18;
inline constexpr uint64_t kVariadic = uint64_t(1) << 19;
inline constexpr unsigned kCountShift = 20;
inline constexpr uint64_t kCountMask = 0xf;
}  // namespace clcc_builtin_flag

inline constexpr unsigned kClccBuiltinMaxParameters = 6;

// One overload. Type strings: address spaces "%N" (1 global, 2 local, 3 constant, 4 private, 5 generic; no digit is
// 0, none), pointer levels "*", "!C" const and "!V" volatile on the pointed-to type, then a file-scope typedef name.
struct clcc_builtin_overload {
  const char* return_type;
  const char* extension;  // Required, or null; "invalid" makes every call an error.
  uint64_t flags;
  const char* parameters[kClccBuiltinMaxParameters];

  int16_t minimum_version() const { return int16_t(flags & clcc_builtin_flag::kVersionMask); }
  unsigned parameter_count() const {
    return unsigned(flags >> clcc_builtin_flag::kCountShift & clcc_builtin_flag::kCountMask);
  }
  bool has(uint64_t flag) const { return (flags & flag) != 0; }
};

// Every callback receives the same five front-end objects and passes them on unread.
#define CLCC_BUILTIN_CALLBACK_PARAMETERS                                                                 \
  const clcc_extension_table &extensions, clang::ASTContext &context, clang::Preprocessor &preprocessor, \
      clang::Scope *scope, clang::IdentifierResolver &resolver
#define CLCC_BUILTIN_CALLBACK_ARGUMENTS extensions, context, preprocessor, scope, resolver

using clcc_builtin_callback = void (*)(CLCC_BUILTIN_CALLBACK_PARAMETERS);
using clcc_builtin_declare_hook = void (*)(CLCC_BUILTIN_CALLBACK_PARAMETERS, const char* name,
                                           const clcc_builtin_overload* overload);

// Installs the hook that every callback calls; it stays for the life of the process. Every compile installs the same
// one, so the slot needs no lock.
void clcc_builtin_set_declare_hook(clcc_builtin_declare_hook hook);

// Hands a copy of each record of `list`, in order, to the installed hook.
void clcc_builtin_offer(const char* name, std::span<const clcc_builtin_overload> list,
                        CLCC_BUILTIN_CALLBACK_PARAMETERS);

struct clcc_builtin_entry {
  const char* key;  // The name, or what follows the prefix of its table.
  clcc_builtin_callback callback;
};

// Sorted by key.
struct clcc_builtin_name_tables {
  std::span<const clcc_builtin_entry> general;        // Neither a conversion nor only for 64-bit devices.
  std::span<const clcc_builtin_entry> convert;        // After "convert_", but the "convert_uchar" names.
  std::span<const clcc_builtin_entry> convert_uchar;  // After "convert_uchar".
  std::span<const clcc_builtin_entry> wide;           // Only for 64-bit devices.
};
const clcc_builtin_name_tables& clcc_builtin_names();

// The callback of a built-in's name; null for any other name. `name` is NUL-terminated.
clcc_builtin_callback clcc_builtin_match(const char* name);
clcc_builtin_callback clcc_builtin_match_convert(const char* suffix);
clcc_builtin_callback clcc_builtin_match_convert_uchar(const char* suffix);
// The same for the names that only 64-bit devices have.
clcc_builtin_callback clcc_builtin_match_64(const char* name);

}  // namespace quor
