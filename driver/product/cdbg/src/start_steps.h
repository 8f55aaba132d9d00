// The steps by which the debug layer starts, and what they use of each other before it has.
#pragma once

#include <cstdint>
#include <mutex>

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

// For the fork handlers, which take the locks of each part in turn.
std::mutex& cdbgp_settings_mutex();
std::mutex& cdbgp_permissions_mutex();
// Takes, or lets go of, the locks of the print channels. A forked child also frees the slots of the messages that its
// parent's other threads were composing.
void cdbgp_print_lock_for_fork();
void cdbgp_print_unlock_after_fork(bool in_child);

}  // namespace quor

#define CDBG_EARLY_IN(function, ...) ::quor::cdbg_print_early("INIT", "CDBG", CDBG_LOCATION, function, __VA_ARGS__)
#define CDBG_EARLY(...) CDBG_EARLY_IN(__func__, __VA_ARGS__)
