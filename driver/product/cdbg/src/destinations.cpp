/*
 * Opens, writes to and closes a set of output streams. `opened` records which slots hold a usable
 * stream, and writing and closing pass over the rest. A slot owns a file it opened itself but only
 * borrows standard output and standard error, which closing flushes and leaves open.
 */
#include "cdbg/src/destinations.h"

#include "cutils/bits.h"

namespace quor {
namespace {

constexpr char kTestFileName[] = "quor_this_file_is_for_testing_purposes_only.out";

FILE* open_stream(Destination destination, const char* log_file_name, UniqueFile& owned) {
  if (destination == Destination::StandardOutput) return stdout;
  if (destination == Destination::StandardError) return stderr;
  const char* name = destination == Destination::LogFile ? log_file_name : kTestFileName;
  cutils_cfile_open(owned, FileLocation::Output, name, FileMode::Write);
  return owned.get();
}

}  // namespace

Flags<Destination> cdbg_dest_set_open(cdbg_dest_set& set, Flags<Destination> wanted, const char* log_file_name) {
  for (unsigned kind : set_bits(wanted.bits())) {
    // The bit number of a destination is also its slot: LogFile is 1 << 2, so it uses slots[2].
    auto destination = static_cast<Destination>(1 << kind);
    cdbg_dest_set::Slot& slot = set.slots[kind];
    slot.stream = open_stream(destination, log_file_name, slot.owned);
    set.opened.set(destination, slot.stream != nullptr);
  }
  return wanted.without(set.opened);
}

void cdbg_dest_set_close(cdbg_dest_set& set) {
  for (unsigned kind : set_bits(set.opened.bits())) {
    std::fflush(set.slots[kind].stream);
    set.slots[kind].owned.reset();
  }
  set.opened = {};
}

Result cdbg_dest_set_write(cdbg_dest_set& set, Flags<Destination> destinations, std::string_view text) {
  Result result = Result::Ok;
  for (unsigned kind : set_bits((destinations & set.opened).bits())) {
    cdbg_dest_set::Slot& slot = set.slots[kind];
    std::lock_guard lock(slot.mutex);
    bool written = std::fwrite(text.data(), 1, text.size(), slot.stream) == text.size();
    // The flush is tried even after a short write, and a failure does not end the loop, so the
    // other destinations still get the text.
    if (std::fflush(slot.stream) != 0 || !written) result = Result::BadInput;
  }
  return result;
}

}  // namespace quor
