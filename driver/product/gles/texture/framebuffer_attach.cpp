// The glFramebufferTexture family: which images of a texture a call attaches, checked against the texture.
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/texture.h"

namespace quor {
namespace {

using Target = SamplerTarget;

using Params = std::optional<gles_fb_attach_params>;

// `describe` checks the call against the texture, and gives nothing after raising an error.
template <typename Describe>
void gles_fb_texture_attach(gles_context& ctx, GLenum target, GLenum attachment, GLuint name, Describe describe,
                            GLenum unknown_texture = GL_INVALID_OPERATION) {
  // The destination is settled before the name is looked at, so a call without a usable one ends
  // here, even when it means to detach.
  gles_fb_destination destination = gles_fb_find_destination(ctx, target, attachment);
  if (!destination) return;
  // Name zero detaches: a null texture goes in with default parameters and `describe` never runs,
  // so no check made inside it can refuse the call.
  if (name == 0) return gles_fb_attach_texture_image(destination, nullptr, {});
  gles_context_texture* texture = gles_texture_find_record(ctx, name);
  // The error for an unknown name depends on the call: gles_framebuffer_texture asks for
  // GL_INVALID_VALUE, the others keep GL_INVALID_OPERATION.
  if (!texture) return gles_set_error(ctx, unknown_texture, Message::BadTexture);
  // `describe` reads the record's target, layers and images, so the record has to catch up first,
  // or the checks would judge an older state.
  if (!gles_texture_sync_if_stale(*texture)) return;
  if (Params params = describe(*texture)) gles_fb_attach_texture_image(destination, texture, *params);
}

bool check_level(gles_context& ctx, Target target, GLint level) {
  return (level >= 0 && std::cmp_less(level, gles_texture_traits(target).levels)) ||
         gles_refuse(ctx, GL_INVALID_VALUE, Message::BadLevel);
}

Params refuse_target(gles_context& ctx) {
  return gles_refuse<Params>(ctx, GL_INVALID_OPERATION, Message::BadTextarget);
}

// Adds the count with which to render, when one is asked for.
Params with_samples(gles_context_texture& texture, gles_fb_attach_params params, GLsizei samples) {
  // The level may have no image yet, or one without a format; the count is then judged as for
  // Rgba8. A count of 0 is stored without consulting the format.
  const gles_image_holder* image = texture.image(params.level, params.layer);
  gles_format format = image && image->format ? image->format : FormatCode::Rgba8;
  if (samples != 0 && !gles_choose_sample_count(texture.owner, format, samples)) return std::nullopt;
  params.samples = samples;
  return params;
}

// `samples` tells the two callers apart: without a value it is the plain call, which also admits
// multisample textures; with one, even 0, multisample textargets are left out.
void attach_2d(gles_context& ctx, GLenum target, GLenum attachment, GLenum textarget, GLuint name, GLint level,
               std::optional<GLsizei> samples) {
  Flags<TargetUse> use = TargetUse::Image2d | TargetUse::External;
  std::optional<gles_texture_address> address =
      gles_texture_target_index(textarget, use.set(TargetUse::Multisample2d, !samples));
  // Textarget and level count only for a nonzero name, so a detach passes with any values. The
  // lambda below may dereference `address` because it too runs only for a nonzero name, for which
  // an address is required here.
  if (name != 0 && !address) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTextarget);
  if (name != 0 && !check_level(ctx, address->target, level)) return;
  gles_fb_texture_attach(ctx, target, attachment, name, [&](gles_context_texture& texture) {
    if (texture.target != address->target) return refuse_target(ctx);
    if (texture.target == Target::External && attachment != GL_COLOR_ATTACHMENT0) return refuse_target(ctx);
    return with_samples(texture, {.level = static_cast<uint32_t>(level), .layer = address->face}, samples.value_or(0));
  });
}

// Whether the texture has storage as far as the level: a layered attachment takes all of a level's layers, so it needs
// them to exist.
bool has_level(const gles_context_texture& texture, GLint level) {
  // The search goes upward from `level`, so storage at a higher level is enough: with layers at
  // level 3 alone, levels 0 to 3 pass and level 4 fails. The level must already be known not to be
  // negative, as its conversion to unsigned would end the loop at once.
  for (uint32_t index = level; index < kMaxTextureLevels; ++index) {
    if (texture.layer_count(index) != 0) return true;
  }
  return false;
}

Params describe_layer(gles_context_texture& texture, GLint level, GLint layer) {
  gles_context& ctx = texture.owner;
  const gles_target_row& traits = gles_texture_traits(texture.target);
  // A cube's faces are not layers: they are attached one at a time by glFramebufferTexture2D.
  if (traits.max_depth == 1 || texture.target == Target::CubeMap) return refuse_target(ctx);
  if (!check_level(ctx, texture.target, level)) return std::nullopt;
  // The layer of a cube-map array counts layer-faces, which the limit on array layers bounds as it does layers.
  GLint layers = texture.target == Target::CubeMapArray ? gles_limits::kArrayLayers : traits.max_depth;
  // For a volume this bound is the target's full depth limit, not reduced for the level. In a
  // cube-map array, layer 7 is the second face of the second cube.
  if (layer < 0 || layer >= layers) return gles_refuse<Params>(ctx, GL_INVALID_VALUE, Message::BadLayer);
  return gles_fb_attach_params{.level = static_cast<uint32_t>(level), .layer = static_cast<uint32_t>(layer)};
}

}  // namespace

void gles_framebuffer_texture2d(gles_context& ctx, GLenum target, GLenum attachment, GLenum textarget, GLuint name,
                                GLint level) {
  attach_2d(ctx, target, attachment, textarget, name, level, std::nullopt);
}

void gles_framebuffer_texture2d_multisample(gles_context& ctx, GLenum target, GLenum attachment, GLenum textarget,
                                            GLuint name, GLint level, GLsizei samples) {
  attach_2d(ctx, target, attachment, textarget, name, level, samples);
}

void gles_framebuffer_texture3d(gles_context& ctx, GLenum target, GLenum attachment, GLenum textarget, GLuint name,
                                GLint level, GLint slice) {
  gles_fb_texture_attach(ctx, target, attachment, name, [&](gles_context_texture& texture) {
    return textarget == GL_TEXTURE_3D && texture.target == Target::Texture3D ? describe_layer(texture, level, slice)
                                                                             : refuse_target(ctx);
  });
}

void gles_framebuffer_texture_layer(gles_context& ctx, GLenum target, GLenum attachment, GLuint name, GLint level,
                                    GLint layer) {
  // Tested ahead of the lookup, so a negative level gives GL_INVALID_VALUE even when the name is
  // unknown. The upper limit waits until the texture's target is known.
  if (name != 0 && level < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadLevel);
  gles_fb_texture_attach(ctx, target, attachment, name,
                         [&](gles_context_texture& texture) { return describe_layer(texture, level, layer); });
}

void gles_framebuffer_texture(gles_context& ctx, GLenum target, GLenum attachment, GLuint name, GLint level) {
  auto describe = [&](gles_context_texture& texture) -> Params {
    if (texture.target == Target::External || texture.target == Target::Buffer) return refuse_target(ctx);
    if (!check_level(ctx, texture.target, level)) return std::nullopt;
    bool layered = texture.target != Target::Texture2D && texture.target != Target::Multisample2D;
    // A multisample array is layered but exempt from the storage test; cube maps, volumes and the
    // other arrays must have layers at this level or above.
    bool needs_storage = layered && texture.target != Target::MultisampleArray2D;
    if (needs_storage && !has_level(texture, level))
      return gles_refuse<Params>(ctx, GL_INVALID_VALUE, Message::BadLevel);
    return gles_fb_attach_params{.level = static_cast<uint32_t>(level), .layered = layered};
  };
  gles_fb_texture_attach(ctx, target, attachment, name, describe, GL_INVALID_VALUE);
}

void gles_framebuffer_texture_multisample_multiview_ovr(gles_context& ctx, GLenum target, GLenum attachment,
                                                        GLuint name, GLint level, GLsizei samples, GLint first_view,
                                                        GLsizei view_count) {
  gles_fb_texture_attach(ctx, target, attachment, name, [&](gles_context_texture& texture) -> Params {
    auto refuse = [&](Message message) { return gles_refuse<Params>(ctx, GL_INVALID_VALUE, message); };
    // Level and view count are judged before the texture's target, so the limits of Array2D are
    // named outright: a texture of another kind with a bad level raises GL_INVALID_VALUE, not
    // GL_INVALID_OPERATION.
    if (!check_level(ctx, Target::Array2D, level)) return std::nullopt;
    if (view_count < 1 || std::cmp_greater(view_count, gles_max_multiview_views()))
      return refuse(Message::BadViewCount);
    if (texture.target != Target::Array2D) return refuse_target(ctx);
    // Subtracting avoids the overflow that adding a large first_view to view_count could cause;
    // view_count is already known to be at least 1 and within the view limit.
    if (first_view < 0 || first_view > gles_limits::kArrayLayers - view_count) return refuse(Message::BadLayer);
    return with_samples(
        texture, {static_cast<uint32_t>(level), static_cast<uint32_t>(first_view), static_cast<uint32_t>(view_count)},
        samples);
  });
}

void gles_framebuffer_texture_multiview_ovr(gles_context& ctx, GLenum target, GLenum attachment, GLuint name,
                                            GLint level, GLint first_view, GLsizei view_count) {
  // A sample count of 0 makes with_samples pass the parameters on unjudged, while the other checks
  // stay shared.
  gles_framebuffer_texture_multisample_multiview_ovr(ctx, target, attachment, name, level, 0, first_view, view_count);
}

}  // namespace quor
