// QUOR_CDBG_PERMISSIONS: a list of MODULE_LEVEL entries. A module or a level may be any prefix of its name.

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "cdbg/settings.h"
#include "cdbg/src/start_steps.h"

namespace quor {
namespace {

constexpr char kDefaultPermissions[] = "ALL_WARN,ALL_ERROR";
constexpr char kEntrySeparator = ',';
constexpr char kLevelSeparator = '_';

constexpr struct {
  MessageLevel level;
  std::string_view name;
} kLevels[] = {{MessageLevel::Info, "INFO"},
               {MessageLevel::Warn, "WARN"},
               {MessageLevel::Error, "ERROR"},
               {MessageLevel::Fail, "FAIL"},
               {MessageLevel::All, "ALL"}};

// Guards `permissions`. It is taken anew for each entry granted, so a reader may see a list that
// is half applied.
std::mutex permissions_mutex;
std::array<Flags<MessageLevel>, kDebugModuleCount> permissions;

// The level names differ in their first letter, so one letter is enough: "W" gives Warn.
std::optional<MessageLevel> find_level(std::string_view prefix) {
  for (const auto& row : kLevels) {
    if (row.name.starts_with(prefix)) return row.level;
  }
  return std::nullopt;
}

// Adds to what the module already has. A prefix that fits several modules reaches only the first
// in enum order; ALL reaches each of them. False when no module matched.
bool grant(std::string_view module_prefix, MessageLevel level) {
  std::lock_guard lock(permissions_mutex);
  bool to_all = module_prefix.starts_with("ALL");
  for (unsigned module = 0; module < kDebugModuleCount; ++module) {
    if (!to_all && !std::string_view(cdbg_module_name(DebugModule(module))).starts_with(module_prefix)) continue;
    permissions[module] |= level;
    if (!to_all) return true;
  }
  return to_all;
}

// Entries before an error keep their effect.
void process_permissions(const char* text) {
  for (std::string_view rest = text;;) {
    // With nothing but spaces left the search gives npos, which must be cut to the size before
    // removing.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::string_view entry = rest.substr(0, rest.find(kEntrySeparator));
    // Searched for in the whole rest, not just the entry, to tell two mistakes apart: "ALL" has no
    // separator at all, while in "ALL,ALL_WARN" it is found at 7, beyond the 3 characters of the
    // entry, so the comma came too early.
    size_t separator = rest.find(kLevelSeparator);
    if (separator == rest.npos) {
      if (entry.empty()) return CDBG_EARLY("Trailing '%c' at end of permissions '%s'", kEntrySeparator, text);
      return CDBG_EARLY("Missing '%c' in permissions '%s'", kLevelSeparator, text);
    }
    if (separator >= entry.size()) return CDBG_EARLY("Unexpected '%c' in permissions '%s'", kEntrySeparator, text);

    std::string_view module = entry.substr(0, separator);
    std::string_view level_name = entry.substr(separator + 1);
    level_name = level_name.substr(0, level_name.find(' '));
    std::optional<MessageLevel> level = find_level(level_name);
    if (!level) {
      return CDBG_EARLY("Unrecognized feature name '%.*s' in permissions '%s'", int(level_name.size()),
                        level_name.data(), text);
    }
    if (!grant(module, *level)) {
      return CDBG_EARLY("Unrecognized module ID '%.*s' in permissions '%s'", int(module.size()), module.data(), text);
    }
    if (entry.size() == rest.size()) return;
    // In "ALL_WARN,ALL_ERROR" the first entry has 8 characters, so 9 go with its comma. The next
    // entry is the whole rest and ends the loop.
    rest.remove_prefix(entry.size() + 1);
  }
}

}  // namespace

Result cdbgp_control_init() {
  // Grants only ever add, so a restart has to begin from none.
  cdbg_control_term();
  char text[kMaxSettingLength + 1];
  int length = cdbg_env_get_string_unlocked_init("QUOR_CDBG_PERMISSIONS", text, sizeof text);
  // An unset variable gives the defaults, while one set to nothing grants nothing. Mistakes in the
  // list are reported but do not stop the layer from starting.
  if (length != 0) process_permissions(length < 0 ? kDefaultPermissions : text);
  return Result::Ok;
}

std::mutex& cdbgp_permissions_mutex() { return permissions_mutex; }

void cdbg_control_term() {
  std::lock_guard lock(permissions_mutex);
  permissions = {};
}

Flags<MessageLevel> cdbgp_get_permissions(DebugModule module) {
  std::lock_guard lock(permissions_mutex);
  return permissions[static_cast<size_t>(module)];
}

}  // namespace quor
