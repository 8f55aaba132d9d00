// The OpenCL extensions that the front end knows, and which of them a device supports.
#pragma once

#include <llvm/ADT/StringMap.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

struct clcc_target_desc;

inline constexpr uint32_t kNeverCore = 0xffffffff;

struct clcc_extension_info {
  bool supported = false;
  bool enabled = false;
  uint32_t available_from = 100;  // The first OpenCL C version that has the extension.
  uint32_t core_from = kNeverCore;
};

class clcc_extension_table {
 public:
  // Every known extension, none supported.
  clcc_extension_table();

  // A leading "+" or "-" forces `value` and is dropped; "all" sets every entry. An unknown name becomes an entry.
  void set_support(std::string_view name, bool value);
  // Supported and available at `version`.
  bool is_supported(std::string_view name, uint32_t version) const;
  bool is_known(std::string_view name) const { return entries_.count(name) != 0; }

  // The supported extensions, as the front end's target reports them.
  llvm::StringMap<bool> supported_map() const;

  const llvm::StringMap<clcc_extension_info>& entries() const { return entries_; }

 private:
  llvm::StringMap<clcc_extension_info> entries_;
};

// Marks what `target` supports, for a source of `version`.
void clcc_set_device_extensions(clcc_extension_table& table, const clcc_target_desc& target, uint32_t version);

// One "#define NAME 1\n" line for each extension with a macro that is supported at `version`.
std::string clcc_extension_macros(const clcc_extension_table& table, uint32_t version);

// Whether `name` is one of the extensions that have a macro; only those are checked before a built-in is declared.
bool clcc_is_macro_extension(std::string_view name);

}  // namespace quor
