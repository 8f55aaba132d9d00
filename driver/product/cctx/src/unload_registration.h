// Registering this layer's library-unload callbacks.
#pragma once

#include "osu/osu.h"

namespace quor {

// Registers the callback unless `registered` says it already is, and keeps in `registered` whether it now is, so that a
// failed registration is tried again at the next call. The caller holds the mutex that guards `registered`; the unload
// hooks' own lock, which registration takes, nests under it.
inline bool cctx_register_unload_once(bool& registered, osup_callback callback) {
  if (!registered) registered = osup_register_unload_callback(callback, nullptr) == 0;
  return registered;
}

}  // namespace quor
