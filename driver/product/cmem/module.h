#pragma once

namespace quor {

struct cctx_context;

// Brings up the backing store with its purge thread, the default heap and the GPU program heap.
bool cmem_module_init(cctx_context& context);
void cmem_module_term(cctx_context& context);
// Ends the purge thread ahead of the term.
void cmem_stop_purging(cctx_context& context);

}  // namespace quor
