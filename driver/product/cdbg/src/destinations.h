// Where messages go.
#pragma once

#include <array>
#include <mutex>
#include <string_view>

#include "cutils/file.h"
#include "cutils/flags.h"

namespace quor {

enum class Destination : uint32_t {
  StandardOutput = 1 << 0,
  StandardError = 1 << 1,
  LogFile = 1 << 2,  // Named after its channel.
  TestFile = 1 << 3,

  Shared = StandardOutput | StandardError | TestFile,  // Opened once for all channels.
  WithCarriageReturns = TestFile,
};
QUOR_FLAG_ENUM(Destination);

struct cdbg_dest_set {
  static constexpr unsigned kKindCount = 4;

  struct Slot {
    FILE* stream = nullptr;
    UniqueFile owned;
    std::mutex mutex;
  };

  Flags<Destination> opened;
  std::array<Slot, kKindCount> slots;
};

// The result is the destinations that did not open.
Flags<Destination> cdbg_dest_set_open(cdbg_dest_set& set, Flags<Destination> wanted, const char* log_file_name);
void cdbg_dest_set_close(cdbg_dest_set& set);
// Writes and flushes the text whole to each of the destinations that is open. The result is the first failure.
Result cdbg_dest_set_write(cdbg_dest_set& set, Flags<Destination> destinations, std::string_view text);

}  // namespace quor
