// The driver's settings: the configuration file named by QUOR_CONFIG, overridden by the environment.
// Any thread may call these; each starts the debug layer when it is not running.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cutils/result.h"

namespace quor {

inline constexpr size_t kMaxSettingLength = 1023;

enum class SettingStatus { Unset, Malformed, Valid };

// Copies what fits, with a terminator. The result is the full length of the value, or -1 when it is not set.
int cdbg_env_get_string(const char* name, char* buffer, size_t size);

// These change `value` only when the setting is Valid. A boolean is exactly "0" or "1"; a number is decimal, octal or
// hexadecimal as in C, and what follows it is ignored.
SettingStatus cdbg_env_get_bool(const char* name, bool& value);
SettingStatus cdbg_env_get_u32(const char* name, uint32_t& value);
SettingStatus cdbg_env_get_u64(const char* name, uint64_t& value);

// A null value removes the setting. It lasts until the next reload.
Result cdbg_env_set(const char* name, const char* value);
// Forgets all settings and reads the file and the environment again. The layer must be running.
void cdbg_env_reload();

}  // namespace quor
