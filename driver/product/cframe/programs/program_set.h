// The frame manager's own fragment programs. Each is generated as GLSL ES, compiled once for the context, and given an
// instance of its own in every set that asks for it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "cframe/buffers.h"
#include "cframe/prebuilt_shader.h"
#include "cpom/program_state.h"
#include "gpu/descriptors/common.h"
#include "gpu/formats/pixel_format.h"

namespace quor {

enum class ProgramKind : uint8_t {
  Clear = 0,  // To the uniform "color".
  ClearYuv = 1,
  CopyColor = 2,  // Target n from the sampler "sampler<n>".
  CopyColorSamples = 3,
  CopyDepth = 4,  // From "uniform_sampler", in kDepthSourceSlot.
  CopyDepthSamples = 6,
  CopyStencil = 8,  // From "uniform_sampler", in kStencilSourceSlot.
  CopyStencilSamples = 9,
  CopyDepthStencil = 10,  // From "depth_sampler" if target 0 is enabled, and "stencil_sampler" if target 1 is.
  CopyDepthStencilSamples = 11,
  TileResolve = 15,  // Averages four samples of a floating-point target.
  YuvToRgb = 16,     // Target n from "yuv_sampler<n>".
  // The one enabled target gets the words of the pixel local storage.
  SaveLocalStorage = 17,
};

// Where the copies into depth and stencil expect their sources.
inline constexpr unsigned kDepthSourceSlot = 0;
inline constexpr unsigned kStencilSourceSlot = 1;

// Where a copy that restores pixel local storage expects the image that holds it.
inline constexpr unsigned kLocalStorageSlot = kColorTargetCount;
inline constexpr const char* kLocalStorageSamplerName = "local_storage_sampler";
// The one sampler of a copy into depth or into stencil.
inline constexpr const char* kUntargetedSamplerName = "uniform_sampler";

enum class OutputClass : uint8_t { Float, Signed, Unsigned };
enum class TileReadFormat : uint8_t { Half, Float, Packed11 };
enum class YuvMatrix : uint8_t { Bt601, Bt601FullRange, Bt709 };

struct cframe_program_target {
  bool enabled = false;
  OutputClass output_class = OutputClass::Float;
  TileReadFormat read_format = TileReadFormat::Half;
  YuvMatrix matrix = YuvMatrix::Bt601;
  bool samples_in_row = false;  // In an interleaved source.
};

struct cframe_program_request {
  ProgramKind kind = ProgramKind::Clear;
  // Of the source. Other than Single, the program runs for each sample; the source is interleaved unless the kind says
  // that it has samples.
  gpu::SamplePattern pattern = gpu::SamplePattern::Single;
  // The source position is the input "tex_coord", in texels, and not the fragment's own.
  bool uses_varying = false;
  // A copy also loads the pixel local storage from the words of "local_storage_sampler". Not with colour targets.
  bool restores_local_storage = false;
  // A clear also writes the uniform "depth" as the fragment's depth, with or without a colour target.
  bool writes_depth = false;
  std::array<cframe_program_target, kColorTargetCount> targets;

  uint64_t key() const;
};

// An enabled target for a format. Its matrix is the format's, or the nearest one.
cframe_program_target cframe_program_target_for(cobj_pixel_format format);

// Empty when the source does not fit the frame manager's limit for one program.
std::optional<std::string> cframe_program_source(const cframe_program_request& request);

// The programs of the copies that read a single-sampled image back through the varying "tex_coord" are prebuilt: the
// colour copies for each output class, then the depth and the stencil copy, in the order of their ids.
struct cframe_readback_program {
  const char* name;
  cframe_program_request request;
};
extern const std::array<cframe_readback_program, kReadbackShaderCount> kReadbackPrograms;

struct cframe_program_set {
  cctx_context* context = nullptr;  // Null before the init and after the term.
  std::unordered_map<uint64_t, RefPtr<gles_program_state>> programs;
  // The read-back programs in their order, when the set has them prebuilt; else empty.
  std::span<const cframe_prebuilt_shader> prebuilt;
};

// Starts an empty set of the context's programs, with none prebuilt.
void cframe_program_set_init(cctx_context& context, cframe_program_set& set);
// Lets go of every program of the set. A set that is not initialised is left alone.
void cframe_program_set_term(cframe_program_set& set);

// Sampler n of the program reads texture slot n. It stays the set's. Null when it cannot be built.
gles_program_state* cframe_program_get(cframe_program_set& set, const cframe_program_request& request);
// The same for a kind that writes no colour target: the request's targets are ignored.
gles_program_state* cframe_program_get_untargeted(cframe_program_set& set, cframe_program_request request);

}  // namespace quor
