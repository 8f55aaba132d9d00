// Any bytes are either refused as a serialised compile, or give a module that can be written and read again.
// `quorc --stop-after=lir -o FILE` makes seeds.

#include <cstdlib>

#include "compiler/shader/lir/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quor::lir::ContextPtr context = quor::cmpbep_context_deserialize({data, size}, {});
  if (!context) return 0;
  const std::vector<uint8_t> bytes = quor::cmpbep_context_serialize(*context);
  if (!bytes.empty() && !quor::cmpbep_context_deserialize(bytes, {})) std::abort();
  return 0;
}
