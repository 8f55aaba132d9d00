/*
 * Keeps the debug layer's settings as named texts in one dictionary under one mutex. A reload
 * empties it, then fills it from the configuration file and after that from the process
 * environment, so that a variable there replaces a line of the file. Apart from
 * cdbg_env_get_string_unlocked_init, the getters first have the layer started, then copy the text
 * out under the mutex and convert the copy. Starting takes the same mutex, so it must come before
 * the lock.
 */
#include "cdbg/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "cdbg/src/start_steps.h"
#include "cutils/build_info.h"
#include "cutils/cstr.h"
#include "cutils/dictionary.h"
#include "cutils/file.h"
#include "cutils/never_destroyed.h"

namespace quor {
namespace {

constexpr size_t kMaxLineLength = 3071;
constexpr std::string_view kEnvironmentPrefix = "QUOR";
constexpr char kDefaultConfigurationPath[] = "./.quor_config";

// Followed by its text.
struct Setting {
  // Set by a line that names this process, and kept when the value is replaced later.
  bool is_process_specific;

  char* text() { return reinterpret_cast<char*>(this + 1); }
};

struct Settings {
  std::mutex mutex;
  cutils_strdict dictionary;

  Setting* find(std::string_view name) { return cutils_strdict_find<Setting>(dictionary, name); }

  void clear() {
    void* setting;
    for (auto iterator = cutils_strdict_iter_init(dictionary); !cutils_strdict_iter_next(iterator, &setting).empty();) {
      std::free(setting);
    }
    cutils_strdict_clear(dictionary);
  }
};

Settings& settings() { return never_destroyed<Settings>(); }

// The caller holds the mutex, here and in all the filling below.
Result cdbg_env_set_from_file(std::string_view name, std::string_view value) {
  if (value.size() > kMaxSettingLength) return Result::BadInput;
  // calloc also supplies the closing zero, which the copy below does not write.
  auto* setting = static_cast<Setting*>(std::calloc(1, sizeof(Setting) + value.size() + 1));
  if (!setting) return Result::OutOfMemory;
  Setting* old = settings().find(name);
  setting->is_process_specific = old && old->is_process_specific;
  value.copy(setting->text(), value.size());

  Result result = cutils_strdict_insert(settings().dictionary, name, setting, true);
  // The new setting is freed when it could not be inserted, otherwise the one it replaced; for a
  // new name that is null, which free ignores.
  std::free(failed(result) ? setting : old);
  return result;
}

// "process:KEY=VALUE" or "KEY=VALUE".
struct ConfigurationLine {
  std::optional<std::string> process;
  std::string key;
  std::string value;

  // Null, or what is wrong with the line.
  const char* parse(const std::string& line) {
    size_t equals = line.find('=');
    if (equals == line.npos) return "Key delimiter not found";
    // Searching back from the first equals sign leaves colons in the value alone: "app:QUOR_A=x:y"
    // has its equals sign at 10 and the colon at 3, giving process "app", key "QUOR_A" and value
    // "x:y".
    size_t colon = line.rfind(':', equals);
    if (colon != line.npos) process = line.substr(0, colon);
    size_t key_start = process ? colon + 1 : 0;
    key = line.substr(key_start, equals - key_start);
    value = line.substr(equals + 1);
    if (process && process->size() > kMaxSettingLength) return "Process name too long";
    if (key.size() > kMaxSettingLength) return "Key too long";
    return value.size() > kMaxSettingLength ? "Value too long" : nullptr;
  }

  // A line for this process wins over a general one, whatever their order.
  Result apply(const std::string& process_name) const {
    Setting* old = settings().find(key);
    // Skipped lines count as success. In process "app", the lines "app:K=1" and "K=2" leave 1 in
    // either order; between two lines of the same kind the later one wins.
    if (process ? *process != process_name : old && old->is_process_specific) return Result::Ok;
    TRY(cdbg_env_set_from_file(key, value));
    // Looked up again, because the call above frees the setting that `old` points to.
    settings().find(key)->is_process_specific = process.has_value();
    return Result::Ok;
  }
};

// Keeps at most one character more than a line may have.
bool read_line(FILE* file, std::string& line) {
  line.clear();
  for (int character; (character = std::getc(file)) != EOF;) {
    if (character == '\n') return true;
    // The rest of a long line is read but dropped, so that the next call starts at a new line; a
    // length of 3072 tells the caller that it was too long.
    if (line.size() <= kMaxLineLength) line += static_cast<char>(character);
  }
  // A last line without a newline still counts; one cut off by a read error does not.
  return !line.empty() && !std::ferror(file);
}

void cdbgp_env_read_in_default_environment(FILE* file, const char* path) {
  std::string process_name = cutils_process_name();
  size_t number = 1;
  for (std::string text; read_line(file, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    // New for each line, as parse sets `process` only when it finds a colon.
    ConfigurationLine line;
    if (text.size() > kMaxLineLength) {
      CDBG_EARLY("Parse error on line %zu of %s: Line too long to be processed.", number, path);
    } else if (const char* reason = line.parse(text)) {
      CDBG_EARLY("Parse error on line %zu of %s: %s.", number, path, reason);
    } else if (failed(line.apply(process_name))) {
      CDBG_EARLY("Error on line %zu of %s: Could not set environment variable %s=%s.", number, path, line.key.c_str(),
                 line.value.c_str());
    }
  }
  if (std::ferror(file)) CDBG_EARLY("Unknown read error on line %zu of %s.", number, path);
}

void read_configuration_file() {
  const char* path = std::getenv("QUOR_CONFIG");
  if (!path || !*path) path = kDefaultConfigurationPath;
  cutils_cfile_set_configuration_path(path);
  UniqueFile file;
  // A file that cannot be opened is passed over without a message, and the environment is still
  // read.
  if (failed(cutils_cfile_open(file, FileLocation::Configuration, path, FileMode::Read))) return;
  cdbgp_env_read_in_default_environment(file.get(), path);
}

void cdbgp_populate_from_system_environment() {
  read_configuration_file();
  // clearenv, for one, can leave `environ` null.
  if (!environ) {
    CDBG_EARLY("Initialization of a handle to the system environment failed (%d)", static_cast<int>(Result::BadInput));
    return;
  }
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (!equals || !std::string_view(*entry).starts_with(kEnvironmentPrefix)) continue;
    std::string name(*entry, equals - *entry);
    const char* value = equals + 1;
    // Skipped here, since the BadInput for a long value would end the loop and lose the variables
    // behind it.
    if (name.size() > kMaxSettingLength || std::strlen(value) > kMaxSettingLength) continue;
    if (failed(cdbg_env_set_from_file(name, value))) {
      CDBG_EARLY("Failed to set variable %s=%s from environment", name.c_str(), value);
      return;
    }
  }
}

}  // namespace

Result cdbgp_env_init() {
  cdbg_env_reload();
  return Result::Ok;
}

std::mutex& cdbgp_settings_mutex() { return settings().mutex; }

void cdbg_env_term() {
  std::lock_guard lock(settings().mutex);
  settings().clear();
  cutils_strdict_term(settings().dictionary);
}

// Holding the mutex throughout keeps readers from seeing a half-filled dictionary. Values given by
// cdbg_env_set are dropped.
void cdbg_env_reload() {
  std::lock_guard lock(settings().mutex);
  settings().clear();
  cdbgp_populate_from_system_environment();
}

// Usable while the layer starts, when cdbg_env_get_string would get BadInput from cdbg_init_once
// and return -1. The result is the text's full length even when the buffer cut it short, or -1 for
// an unset name.
int cdbg_env_get_string_unlocked_init(const char* name, char* buffer, size_t size) {
  std::lock_guard lock(settings().mutex);
  Setting* setting = settings().find(name);
  return setting ? cutils_cstr_snprintf(buffer, size, "%s", setting->text()) : -1;
}

int cdbg_env_get_string(const char* name, char* buffer, size_t size) {
  return failed(cdbg_init_once()) ? -1 : cdbg_env_get_string_unlocked_init(name, buffer, size);
}

SettingStatus cdbg_env_get_bool(const char* name, bool& value) {
  char text[2];
  // The length is that of the whole text, so "10" gives 2 and is malformed although the buffer
  // holds "1".
  int length = cdbg_env_get_string(name, text, sizeof text);
  if (length < 0) return SettingStatus::Unset;
  if (length != 1 || (text[0] != '0' && text[0] != '1')) return SettingStatus::Malformed;
  value = text[0] == '1';
  return SettingStatus::Valid;
}

SettingStatus cdbg_env_get_u64(const char* name, uint64_t& value) {
  char text[kMaxSettingLength + 1];
  if (cdbg_env_get_string(name, text, sizeof text) < 0) return SettingStatus::Unset;
  char* end;
  // strtoull sets errno on overflow but never clears it.
  errno = 0;
  uint64_t number = std::strtoull(text, &end, 0);
  // strtoull turns "-1" into the largest number without an error, so a minus sign in the part it
  // read is refused. Base 0 reads "0x20" as 32 and "010" as 8.
  if (std::find(text, end, '-') != end || end == text || errno != 0) return SettingStatus::Malformed;
  value = number;
  return SettingStatus::Valid;
}

SettingStatus cdbg_env_get_u32(const char* name, uint32_t& value) {
  uint64_t wide;
  if (SettingStatus status = cdbg_env_get_u64(name, wide); status != SettingStatus::Valid) return status;
  // Without this check 4294967296 would be stored as 0.
  if (wide > UINT32_MAX) return SettingStatus::Malformed;
  value = wide;
  return SettingStatus::Valid;
}

Result cdbg_env_set(const char* name, const char* value) {
  if (!name) return Result::BadInput;
  TRY(cdbg_init_once());
  std::lock_guard lock(settings().mutex);
  if (value) return cdbg_env_set_from_file(name, value);
  void* removed;
  TRY(cutils_strdict_remove(settings().dictionary, name, &removed));
  std::free(removed);
  return Result::Ok;
}

}  // namespace quor
