// Finds a name's overload records in the built-in tables and hands them to the declaration hook.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "compiler/opencl/frontend/builtin_tables.h"

namespace quor {
namespace {

// Strips known prefixes from a name to choose its table, then searches that table for what
// remains. "convert_uchar4_sat" loses "convert_" and then "uchar", and "4_sat" is looked up in the
// convert_uchar table. The callback found there is run by the caller, and clcc_builtin_offer
// passes records on to one hook shared by the whole process.
constexpr std::string_view kConvertPrefix = "convert_";
constexpr std::string_view kUcharPrefix = "uchar";

std::atomic<clcc_builtin_declare_hook> declare_hook{nullptr};

// The binary search needs the table in the byte order that string_view compares by; a misplaced
// key could be missed.
clcc_builtin_callback find(std::span<const clcc_builtin_entry> table, std::string_view key) {
  auto found =
      std::lower_bound(table.begin(), table.end(), key,
                       [](const clcc_builtin_entry& entry, std::string_view text) { return entry.key < text; });
  // lower_bound gives the first key not less than the text, which may be a different name, hence
  // the comparison.
  if (found == table.end() || found->key != key) return nullptr;
  return found->callback;
}

}  // namespace

void clcc_builtin_set_declare_hook(clcc_builtin_declare_hook hook) { declare_hook.store(hook); }

void clcc_builtin_offer(const char* name, std::span<const clcc_builtin_overload> list,
                        CLCC_BUILTIN_CALLBACK_PARAMETERS) {
  for (const clcc_builtin_overload& entry : list) {
    // The hook sees a local copy, so its pointer is valid only during the call.
    clcc_builtin_overload overload = entry;
    if (clcc_builtin_declare_hook hook = declare_hook.load()) hook(CLCC_BUILTIN_CALLBACK_ARGUMENTS, name, &overload);
  }
}

clcc_builtin_callback clcc_builtin_match(const char* name) {
  std::string_view text = name;
  // A name with this prefix that the conversion tables lack yields null; the general table is not
  // tried.
  if (text.starts_with(kConvertPrefix)) return clcc_builtin_match_convert(name + kConvertPrefix.size());
  return find(clcc_builtin_names().general, text);
}

clcc_builtin_callback clcc_builtin_match_convert(const char* suffix) {
  std::string_view text = suffix;
  if (text.starts_with(kUcharPrefix)) return clcc_builtin_match_convert_uchar(suffix + kUcharPrefix.size());
  return find(clcc_builtin_names().convert, text);
}

clcc_builtin_callback clcc_builtin_match_convert_uchar(const char* suffix) {
  return find(clcc_builtin_names().convert_uchar, suffix);
}

clcc_builtin_callback clcc_builtin_match_64(const char* name) { return find(clcc_builtin_names().wide, name); }

}  // namespace quor
