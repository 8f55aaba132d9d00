// Any text in the settings file is either reported line by line or read as settings, which every kind of getter then
// takes or calls malformed. The file is what QUOR_CONFIG names, as an application would have it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cdbg/cdbg.h"
#include "cdbg/settings.h"

namespace quor {
namespace {

const std::string& configuration_path() {
  static const std::string path = "/tmp/settings_fuzzer-" + std::to_string(getpid());
  return path;
}

bool write_file(std::string_view text) {
  FILE* file = std::fopen(configuration_path().c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Each key of the file, as the part before '=' after any "process:".
void read_back(std::string_view text) {
  char value[kMaxSettingLength + 1];
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const std::string_view head = line.substr(0, line.find('='));
    const std::string key(head.substr(head.rfind(':') == head.npos ? 0 : head.rfind(':') + 1));
    bool flag = false;
    uint32_t narrow = 0;
    uint64_t wide = 0;
    cdbg_env_get_string(key.c_str(), value, sizeof value);
    cdbg_env_get_bool(key.c_str(), flag);
    cdbg_env_get_u32(key.c_str(), narrow);
    cdbg_env_get_u64(key.c_str(), wide);
  }
}

}  // namespace
}  // namespace quor

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUOR_CONFIG", quor::configuration_path().c_str(), true);
  std::atexit([] { unlink(quor::configuration_path().c_str()); });
  return failed(quor::cdbg_init_once()) ? -1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quor::write_file(text)) std::abort();
  quor::cdbg_env_reload();
  quor::read_back(text);
  return 0;
}
