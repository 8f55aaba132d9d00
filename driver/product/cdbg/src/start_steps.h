// The steps by which the debug layer starts, and what they use of each other before it has.
#pragma once

#include <cstdint>

#include "cdbg/cdbg.h"
#include "cutils/flags.h"

namespace quor {

Result cdbgp_env_init();
void cdbg_env_term();
int cdbg_env_get_string_unlocked_init(const char* name, char* buffer, size_t size);

enum class MessageLevel : uint32_t { Info = 1, Warn = 2, Error = 4, Fail = 8, All = Info | Warn | Error };
QUOR_FLAG_ENUM(MessageLevel);

Result cdbgp_control_init();
void cdbg_control_term();
// What QUOR_CDBG_PERMISSIONS grants. Printing does not consult it.
Flags<MessageLevel> cdbgp_get_permissions(DebugModule module);

Result cdbgp_print_init();
void cdbgp_print_term();

}  // namespace quor

#define CDBG_EARLY_IN(function, ...) ::quor::cdbg_print_early("INIT", "CDBG", CDBG_LOCATION, function, __VA_ARGS__)
#define CDBG_EARLY(...) CDBG_EARLY_IN(__func__, __VA_ARGS__)
