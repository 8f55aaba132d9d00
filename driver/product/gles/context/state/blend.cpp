// Blend equations, factors and the constant colour, and the colour write masks.
#include "gles/context/state/state.h"

namespace quor {
namespace {

// In the order of BlendEquation.
constexpr GLenum kEquations[] = {
    GL_FUNC_ADD,
    GL_FUNC_SUBTRACT,
    GL_FUNC_REVERSE_SUBTRACT,
    GL_MIN,
    GL_MAX,
    GL_MULTIPLY,
    GL_SCREEN,
    GL_OVERLAY,
    GL_DARKEN,
    GL_LIGHTEN,
    GL_COLORDODGE,
    GL_COLORBURN,
    GL_HARDLIGHT,
    GL_SOFTLIGHT,
    GL_DIFFERENCE,
    GL_EXCLUSION,
    GL_HSL_HUE,
    GL_HSL_SATURATION,
    GL_HSL_COLOR,
    GL_HSL_LUMINOSITY,
};

struct FactorRow {
  GLenum name;
  BlendFactor factor;
};

// Read both ways: parse_factor searches it by name and gles_get_blend_func_enum by factor. Each
// name and each factor therefore stands in one row only, and a factor without a row could not be
// reported back.
constexpr FactorRow kFactors[] = {
    {GL_ZERO, BlendFactor::Zero},
    {GL_ONE, BlendFactor::One},
    {GL_SRC_ALPHA, BlendFactor::SrcAlpha},
    {GL_ONE_MINUS_SRC_ALPHA, BlendFactor::OneMinusSrcAlpha},
    {GL_SRC_COLOR, BlendFactor::SrcColor},
    {GL_ONE_MINUS_SRC_COLOR, BlendFactor::OneMinusSrcColor},
    {GL_DST_COLOR, BlendFactor::DstColor},
    {GL_ONE_MINUS_DST_COLOR, BlendFactor::OneMinusDstColor},
    {GL_DST_ALPHA, BlendFactor::DstAlpha},
    {GL_ONE_MINUS_DST_ALPHA, BlendFactor::OneMinusDstAlpha},
    {GL_CONSTANT_ALPHA, BlendFactor::ConstantAlpha},
    {GL_ONE_MINUS_CONSTANT_ALPHA, BlendFactor::OneMinusConstantAlpha},
    {GL_CONSTANT_COLOR, BlendFactor::ConstantColor},
    {GL_ONE_MINUS_CONSTANT_COLOR, BlendFactor::OneMinusConstantColor},
    {GL_SRC_ALPHA_SATURATE, BlendFactor::SrcAlphaSaturate},
};

using Targets = std::span<cblend_state>;

// None after raising an error.
Targets one_target(gles_context& ctx, GLuint buffer) {
  if (buffer >= gles_limits::kDrawBuffers) return gles_refuse<Targets>(ctx, GL_INVALID_VALUE, Message::BadBuffer);
  // A span of one element lets the setters below run the same loop over a single buffer as over
  // the whole blend array.
  return Targets(ctx.state->blend).subspan(buffer, 1);
}

// The position of the match is the enum's value: GL_MIN is found at index 3 and becomes the
// BlendEquation numbered 3. The output is written even when the mode is refused, and is then not
// usable, so callers read it only after a true result.
bool parse_equation(gles_context& ctx, GLenum mode, bool allow_advanced, Message refusal, BlendEquation& equation) {
  auto found = std::ranges::find(kEquations, mode);
  equation = static_cast<BlendEquation>(found - kEquations);
  // Max ends the plain equations, so without allow_advanced GL_MULTIPLY, at index 5, is refused
  // although the table holds it.
  bool accepted = found != std::end(kEquations) && (allow_advanced || equation <= BlendEquation::Max);
  return accepted || gles_refuse(ctx, GL_INVALID_ENUM, refusal);
}

bool parse_factor(gles_context& ctx, GLenum name, Message refusal, BlendFactor& factor) {
  auto found = std::ranges::find(kFactors, name, &FactorRow::name);
  // GL numbers its four constant-colour and constant-alpha factors consecutively, so one range
  // test finds them all. A GLES 1 context refuses them with the same error as an unknown name.
  bool is_constant = name >= GL_CONSTANT_COLOR && name <= GL_ONE_MINUS_CONSTANT_ALPHA;
  if (found == std::end(kFactors) || (is_constant && ctx.api == ApiKind::Gles1))
    return gles_refuse(ctx, GL_INVALID_ENUM, refusal);
  factor = found->factor;
  return true;
}

void set_equations(Targets targets, BlendEquation rgb, BlendEquation alpha) {
  for (cblend_state& blend : targets) {
    cblend_state_set_equation(blend, rgb);
    cblend_state_set_alpha_equation(blend, alpha);
  }
}

void set_equation(gles_context& ctx, Targets targets, GLenum mode) {
  BlendEquation equation;
  // No targets means that one_target has already raised an error, so the mode is not looked at.
  // The advanced equations are accepted here because one mode serves both colour and alpha.
  if (!targets.empty() && parse_equation(ctx, mode, true, Message::BadMode, equation))
    set_equations(targets, equation, equation);
}

void set_separate_equations(gles_context& ctx, Targets targets, GLenum rgb_mode, GLenum alpha_mode) {
  BlendEquation rgb, alpha;
  // Both modes are parsed before anything is stored, so a bad alpha mode leaves the old colour
  // equation in place too. The advanced equations are refused on this path.
  if (targets.empty() || !parse_equation(ctx, rgb_mode, false, Message::BadModeRgb, rgb)) return;
  if (parse_equation(ctx, alpha_mode, false, Message::BadModeAlpha, alpha)) set_equations(targets, rgb, alpha);
}

// The factors are checked before the buffer. Without one, all targets are set.
void set_factors(gles_context& ctx, std::optional<GLuint> buffer, std::array<GLenum, 4> names,
                 std::array<Message, 4> refusals) {
  // Collected locally first, so that a refusal at any of the four names leaves every target as it
  // was. The order is source and destination for colour, then source and destination for alpha,
  // and the refusals follow it.
  std::array<BlendFactor, 4> factors;
  for (unsigned i = 0; i < names.size(); ++i) {
    if (!parse_factor(ctx, names[i], refusals[i], factors[i])) return;
  }
  auto [source_rgb, destination_rgb, source_alpha, destination_alpha] = factors;
  // Saturation is accepted as a source factor in every API. As a destination it is refused for
  // GLES 1, which the parsing of a single name cannot tell, since it does not know the name's
  // place.
  bool saturates =
      destination_rgb == BlendFactor::SrcAlphaSaturate || destination_alpha == BlendFactor::SrcAlphaSaturate;
  if (saturates && ctx.api == ApiKind::Gles1)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadDestinationFactor);
  // Both arms become a span. A refused buffer gives an empty one, so the loop then stores nothing.
  for (cblend_state& blend : buffer ? one_target(ctx, *buffer) : ctx.state->blend) {
    cblend_state_set_rgb_factors(blend, source_rgb, destination_rgb);
    cblend_state_set_alpha_factors(blend, source_alpha, destination_alpha);
  }
}

// A joint call passes each name twice, for colour and for alpha, so the messages repeat in the
// same pattern.
constexpr std::array kJointRefusals = {Message::BadSourceFactor, Message::BadDestinationFactor,
                                       Message::BadSourceFactor, Message::BadDestinationFactor};
constexpr std::array kSeparateRefusals = {Message::BadSourceRgb, Message::BadDestinationRgb, Message::BadSourceAlpha,
                                          Message::BadDestinationAlpha};

void set_color_mask(gles_context& ctx, Targets targets, std::array<GLboolean, 4> channels) {
  uint8_t mask = 0;
  // Red is bit 0 and alpha bit 3; any value other than GL_FALSE counts as set. Red, blue and alpha
  // without green give 1 + 4 + 8 = 13.
  for (unsigned channel = 0; channel < channels.size(); ++channel) mask |= (channels[channel] != GL_FALSE) << channel;
  for (cblend_state& blend : targets) cblend_state_set_write_mask(blend, mask);
  // The draw and clear masks are derived from the targets' write masks, so they have to be packed
  // again after the change. After a refused buffer nothing was stored, and the packing works from
  // the old masks.
  gles_pack_fragment_state(ctx);
}

}  // namespace

void gles_blend_equation(gles_context& ctx, GLenum mode) { set_equation(ctx, ctx.state->blend, mode); }

void gles_blend_equationi(gles_context& ctx, GLuint buffer, GLenum mode) {
  set_equation(ctx, one_target(ctx, buffer), mode);
}

void gles_blend_equation_separate(gles_context& ctx, GLenum rgb, GLenum alpha) {
  set_separate_equations(ctx, ctx.state->blend, rgb, alpha);
}

void gles_blend_equation_separatei(gles_context& ctx, GLuint buffer, GLenum rgb, GLenum alpha) {
  set_separate_equations(ctx, one_target(ctx, buffer), rgb, alpha);
}

void gles_blend_func(gles_context& ctx, GLenum source, GLenum destination) {
  // The pair is repeated to fill the four places that set_factors expects, so colour and alpha get
  // the same factors.
  set_factors(ctx, std::nullopt, {source, destination, source, destination}, kJointRefusals);
}

void gles_blend_funci(gles_context& ctx, GLuint buffer, GLenum source, GLenum destination) {
  set_factors(ctx, buffer, {source, destination, source, destination}, kJointRefusals);
}

void gles_blend_func_separate(gles_context& ctx, GLenum source_rgb, GLenum destination_rgb, GLenum source_alpha,
                              GLenum destination_alpha) {
  set_factors(ctx, std::nullopt, {source_rgb, destination_rgb, source_alpha, destination_alpha}, kSeparateRefusals);
}

void gles_blend_func_separatei(gles_context& ctx, GLuint buffer, GLenum source_rgb, GLenum destination_rgb,
                               GLenum source_alpha, GLenum destination_alpha) {
  set_factors(ctx, buffer, {source_rgb, destination_rgb, source_alpha, destination_alpha}, kSeparateRefusals);
}

void gles_blend_color(gles_context& ctx, GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {
  // GL has one constant colour for all draw buffers, but each target's state holds its own copy,
  // so all of them are written.
  for (cblend_state& blend : ctx.state->blend) cblend_state_set_constant(blend, {red, green, blue, alpha});
}

// Advanced blending is always coherent.
void gles_blend_barrier(gles_context&) {}

void gles_color_mask(gles_context& ctx, GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {
  set_color_mask(ctx, ctx.state->blend, {red, green, blue, alpha});
}

void gles_color_maski(gles_context& ctx, GLuint buffer, GLboolean red, GLboolean green, GLboolean blue,
                      GLboolean alpha) {
  set_color_mask(ctx, one_target(ctx, buffer), {red, green, blue, alpha});
}

// The setting lives in the blend state of its draw buffer, and gles_get_framebuffer_srgb reads it
// from there. The caller has to pass an index within the blend array.
void gles_set_framebuffer_srgb(gles_context& ctx, unsigned draw_buffer, bool enable) {
  cblend_state_set_shader_option3(ctx.state->blend[draw_buffer], enable);
}

bool gles_get_framebuffer_srgb(const gles_context& ctx, unsigned draw_buffer) {
  return cblend_state_get_shader_option3(ctx.state->blend[draw_buffer]);
}

// The setter gives every target the same constant, so the first one answers for all.
const std::array<float, 4>& gles_get_blend_color(const gles_context& ctx) { return ctx.state->blend[0].constant; }

GLenum gles_get_blend_equation_enum(const gles_context& ctx, unsigned target, bool rgb) {
  const cblend_state& blend = ctx.state->blend[target];
  // The reverse of parse_equation: the stored value is the index of its GL name.
  return kEquations[to_underlying(rgb ? blend.rgb.equation : blend.alpha.equation)];
}

GLenum gles_get_blend_func_enum(const gles_context& ctx, unsigned target, BlendOperand operand) {
  const cblend_state& blend = ctx.state->blend[target];
  // In the order of BlendOperand, whose value picks the entry; a change to one needs the same
  // change to the other.
  std::array factors = {blend.rgb.source, blend.rgb.destination, blend.alpha.source, blend.alpha.destination};
  // The search has to succeed, which holds for whatever set_factors stored, as that came from a
  // row of the same table.
  return std::ranges::find(kFactors, factors[to_underlying(operand)], &FactorRow::factor)->name;
}

}  // namespace quor
