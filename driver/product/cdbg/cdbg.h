// The driver's diagnostics. The layer starts on first use and stays up until the process ends.
#pragma once

#include "cutils/result.h"

namespace quor {

struct cctx_context;

// clang-format off
enum class DebugModule {
  Unknown, Base, Cctx, Cdbg, Cdeps, Cdsb, Cframe, Cinstr, Cmar, Cmath, Cmem, Cobj, Cpom, Cstate, Cutils, Egl, Gles, Cl,
  Comp, Gpu, Osu, Stdlib, Vg, CmemBaseAlloc, Vk, VkPipelineCache, VkDrmModifier, Gfx, GfxProgram, GfxShaderBinaryCache,
  Hal, Clpom,
};
// clang-format on
inline constexpr unsigned kDebugModuleCount = 32;

enum class PrintChannel { Output, Warnings, Errors, Verbose };

const char* cdbg_module_name(DebugModule module);

// BadInput when the thread that is starting the layer calls it again.
Result cdbg_init_once();
bool cdbg_is_initialized();
// Stops the layer and frees what it holds, as the library is unloaded. A message printed later starts it again.
void cdbg_term();
// Registers, once, the fork handlers of this layer and of those beneath it, which let a forked child print and read
// settings, whatever its parent's other threads were doing. The layers above call this before they register their own,
// and so does the layer's start: docs/architecture.md gives the order. False when they cannot be registered.
bool cdbg_handle_fork();
bool cdbg_get_failure_flag();

// Starts the layer, or reloads the settings when it is up.
bool cdbg_module_init(cctx_context& context);
void cdbg_module_term(cctx_context& context);

// Prints a header line, then the text. BadInput when a write failed.
[[gnu::format(printf, 6, 7)]] Result cdbg_print(PrintChannel channel, const char* kind, const char* module,
                                                const char* location, const char* function, const char* format, ...);
// Prints the text alone on the error channel.
[[gnu::format(printf, 1, 2)]] Result cdbg_print_error_raw(const char* format, ...);
// As cdbg_print, but straight to standard error: it needs no started layer and takes no lock.
[[gnu::format(printf, 5, 6)]] void cdbg_print_early(const char* kind, const char* module, const char* location,
                                                    const char* function, const char* format, ...);

[[noreturn]] void cdbg_abort();

// Has the layers beneath this one, which cannot call it, print their fatal messages through it, and starts the OS
// layer.
void cdbg_report_lower_layers();

}  // namespace quor

#define CDBG_STRINGIFY(x) #x
#define CDBG_LOCATION_AT(line) "In file: " __FILE__ "  line: " CDBG_STRINGIFY(line)
#define CDBG_LOCATION CDBG_LOCATION_AT(__LINE__)

// CDBG_ERROR(Cmar, "Lost %d events", count);
#define CDBG_ERROR(module, ...)                                                                                    \
  ::quor::cdbg_print(::quor::PrintChannel::Errors, "ERROR", ::quor::cdbg_module_name(::quor::DebugModule::module), \
                     CDBG_LOCATION, __func__, __VA_ARGS__)

#define CDBG_FATAL(module, ...) (CDBG_ERROR(module, __VA_ARGS__), ::quor::cdbg_abort())
