// glGetFramebufferAttachmentParameteriv.
#include "gles/framebuffer/framebuffer.h"

namespace quor {
namespace {

using Answer = std::optional<GLint>;

// An empty answer means that the name is not one of these, not that the query failed; the caller
// then tries the texture's names. Nothing here needs an object, so it also serves a window's
// points.
Answer format_parameter(const gles_fb_attachment& point, GLenum pname) {
  gles_format format = gles_fb_attachment_format(point);
  switch (pname) {
    case GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE: return gles_format_component_bits(format, FormatComponent::Red);
    case GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE: return gles_format_component_bits(format, FormatComponent::Green);
    case GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE: return gles_format_component_bits(format, FormatComponent::Blue);
    case GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE: return gles_format_component_bits(format, FormatComponent::Alpha);
    case GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE: return gles_format_component_bits(format, FormatComponent::Depth);
    case GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE: return gles_format_component_bits(format, FormatComponent::Stencil);
    case GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE:
      // The stencil point asks for the class of the stencil component itself, since a format that
      // also holds depth has one overall class that need not describe stencil.
      return gles_component_class_enum(point.kind == TargetKind::Stencil
                                           ? gles_format_channel_class(format, FormatComponent::Stencil)
                                           : gles_format_component_class(format));
    case GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING: return format.is_srgb() ? GL_SRGB : GL_LINEAR;
    // A multiview attachment counts as layered too; the bool becomes 1 or 0, the values of GL_TRUE
    // and GL_FALSE.
    case GL_FRAMEBUFFER_ATTACHMENT_LAYERED: return point.layered || point.view_count > 0;
    default: return std::nullopt;
  }
}

// Reads the object unchecked, so it is called only for points of the Texture type.
Answer texture_parameter(const gles_fb_attachment& point, GLenum pname) {
  bool is_face = point.object->texture_target() == SamplerTarget::CubeMap;
  switch (pname) {
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL: return point.level;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE:
      // For a cube map the layer holds the face: layer 2 gives GL_TEXTURE_CUBE_MAP_POSITIVE_Y, two
      // after POSITIVE_X. The layer query below then answers 0, so the face is not reported twice.
      return is_face ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + point.layer : 0;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER: return is_face ? 0 : point.layer;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_SAMPLES_EXT: return point.samples;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_NUM_VIEWS_OVR: return point.view_count;
    case GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_BASE_VIEW_INDEX_OVR: return point.view_count > 0 ? point.layer : 0;
    default: return std::nullopt;
  }
}

Answer attachment_parameter(gles_context& ctx, const gles_fb_attachment& point, GLenum pname) {
  // In the order of AttachmentType.
  constexpr GLint kObjectTypes[] = {GL_NONE, GL_TEXTURE, GL_RENDERBUFFER, GL_FRAMEBUFFER_DEFAULT};
  // Comes before the checks for an empty point, because GL_NONE is a valid answer there.
  if (pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE) return kObjectTypes[to_underlying(point.type)];
  // With GLES 1 every other query of an empty point is an invalid enum. Later versions still
  // answer the object's name and refuse the rest as an invalid operation.
  if (ctx.api == ApiKind::Gles1 && point.type == AttachmentType::None)
    return gles_refuse<Answer>(ctx, GL_INVALID_ENUM, Message::BadAttachmentPname);
  // A window has no object to name, so this query falls through both tables and ends as an invalid
  // enum.
  if (pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME && point.type != AttachmentType::Window)
    return gles_binding_name(point.object);
  if (point.type == AttachmentType::None) return gles_refuse<Answer>(ctx, GL_INVALID_OPERATION, Message::BadUsage);
  Answer answer = format_parameter(point, pname);
  // The texture names are tried only for textures, so asking a renderbuffer for its level is an
  // invalid enum.
  if (!answer && point.type == AttachmentType::Texture) answer = texture_parameter(point, pname);
  return answer ? answer : gles_refuse<Answer>(ctx, GL_INVALID_ENUM, Message::BadAttachmentPname);
}

// The default framebuffer's colour buffer is GL_BACK here, and GL_COLOR everywhere else.
GLenum gles_fb_default_attachment_alias(GLenum attachment) {
  // GL_COLOR turns into GL_NONE so that it does not pass as a second name for the back buffer;
  // GL_DEPTH and GL_STENCIL go through unchanged.
  return attachment == GL_BACK ? GL_COLOR : attachment == GL_COLOR ? GL_NONE : attachment;
}

// The attachment is checked before the framebuffer, so a bad name on the default framebuffer
// reports the invalid enum. The combined depth and stencil name is refused here as well.
bool gles1_check_queried_attachment(gles_framebuffer& framebuffer, GLenum attachment) {
  if (attachment != GL_COLOR_ATTACHMENT0 && attachment != GL_DEPTH_ATTACHMENT && attachment != GL_STENCIL_ATTACHMENT) {
    return gles_refuse(framebuffer.ctx, GL_INVALID_ENUM, Message::BadAttachment);
  }
  return !framebuffer.is_default() ||
         gles_refuse(framebuffer.ctx, GL_INVALID_OPERATION, Message::NotOnDefaultFramebuffer);
}

}  // namespace

void gles_get_framebuffer_attachment_parameteriv(gles_context& ctx, GLenum target, GLenum attachment, GLenum pname,
                                                 GLint* params) {
  gles_framebuffer* framebuffer = gles_fb_for_target(ctx, target);
  if (!framebuffer || (ctx.api == ApiKind::Gles1 && !gles1_check_queried_attachment(*framebuffer, attachment))) return;
  PointMask points = gles_fb_attachment_bit(
      *framebuffer, framebuffer->is_default() ? gles_fb_default_attachment_alias(attachment) : attachment);
  if (!points) return;
  // Checked after the target and attachment, whose errors therefore take precedence over a null
  // output.
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  // One answer has to hold for both points, so they must share an object. Two empty points compare
  // equal and pass, and the type query then answers GL_NONE.
  if (points == kDepthStencilPoints) {
    if (pname == GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE)
      return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadAttachmentPname);
    if (framebuffer->points[kDepthPoint].object != framebuffer->points[kStencilPoint].object) {
      return gles_set_error(ctx, GL_INVALID_OPERATION, Message::DepthStencilObjectsDiffer);
    }
  }
  // The output is written only when there is an answer; after an error the caller's value is
  // untouched.
  if (Answer answer = attachment_parameter(ctx, *gles_fb_get_attachment(*framebuffer, points), pname))
    *params = *answer;
}

}  // namespace quor
