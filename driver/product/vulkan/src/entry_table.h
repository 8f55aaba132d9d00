// The one table through which the loader finds every Vulkan command of the driver.
//
// Each row is one command name with its level and the extension it belongs to, sorted by the bytes of the name. A row
// whose function is null names a command that this build does not have: it resolves to nothing, as an unknown name
// does. The rows live in entry_table.cpp; a command is added by giving its row a function there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vulkan/src/api.h"

namespace quor::vulkan {

// Which handle a command is dispatched on.
enum class entry_level : uint8_t { global = 0, instance = 1, physical_device = 2, device = 3 };

struct entry_record {
  const char* name;
  size_t name_length;     // Without the NUL.
  const char* extension;  // Null for a core command.
  entry_level level;
  PFN_vkVoidFunction function;  // Null when the command is not built.
};

inline constexpr size_t kEntryCount = 249;

std::span<const entry_record> entry_table();

// The row of exactly this name: a prefix of a name, or a name with more characters, is not it. Null for null or
// unknown names. Reads constant data only.
const entry_record* find_entry(const char* name);

}  // namespace quor::vulkan
