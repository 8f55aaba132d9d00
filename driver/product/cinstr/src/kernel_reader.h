// Passes the kernel driver's own timeline on to the tool, unchanged.
#pragma once

#include "cinstr/src/stream.h"

namespace quor {

struct cinstr_stream_reader {
  ~cinstr_stream_reader();

  UniqueFd kernel_stream;
  std::unique_ptr<cinstr_stream> stream;
  UniqueFd stop;
  Thread thread;
};

// Null on failure.
std::unique_ptr<cinstr_stream_reader> cinstr_stream_reader_start(UniqueFd kernel_stream, cinstr_qmanager& manager,
                                                                 bool lossless);
void cinstr_stream_reader_stop(cinstr_stream_reader& reader);

}  // namespace quor
