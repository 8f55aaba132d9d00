// The sub-modules of a context, in the order in which they start; the fixed-function state of GLES 1.x starts after
// them. They stop in reverse. The term of a module whose init failed does not run. A GLES 1.x context starts neither
// programs, queries, samplers nor transform feedback, so what both APIs reach must not assume them. Labels are listed
// here too, since glObjectLabel reaches into every module.
#pragma once

#include "gles/context/object.h"

namespace quor {

struct gles_device;
struct gles_share_group;

Result gles_state_module_init(gles_context& ctx);
void gles_state_module_term(gles_context& ctx);
Result gles_internal_programs_context_init(gles_context& ctx);
void gles_internal_programs_context_term(gles_context& ctx);
Result gles_transfer_module_init(gles_context& ctx);
void gles_transfer_module_term(gles_context& ctx);
Result gles_deps_module_init(gles_context& ctx);
void gles_deps_module_term(gles_context& ctx);
Result gles_program_module_init(gles_context& ctx);
void gles_program_module_term(gles_context& ctx);
Result gles_query_module_init(gles_context& ctx);
void gles_query_module_term(gles_context& ctx);
Result gles_buffer_module_init(gles_context& ctx);
void gles_buffer_module_term(gles_context& ctx);
Result gles_renderbuffer_module_init(gles_context& ctx);
void gles_renderbuffer_module_term(gles_context& ctx);
Result gles_share_group_renderbuffers_init(gles_context& ctx, gles_share_group& group);
void gles_share_group_renderbuffers_term(gles_share_group& group);
Result gles_texture_module_init(gles_context& ctx);
void gles_texture_module_term(gles_context& ctx);
// The share group's part: its texture namespace, and the pools of its texture objects and their level images.
Result gles_share_group_textures_init(gles_context& ctx, gles_share_group& group);
void gles_share_group_textures_term(gles_share_group& group);
// The device's part: the placeholder textures that the contexts of the device share, deleted with the device.
void gles_texture_device_term(gles_device& device);
Result gles_sampler_module_init(gles_context& ctx);
void gles_sampler_module_term(gles_context& ctx);
Result gles_share_group_samplers_init(gles_context& ctx, gles_share_group& group);
void gles_share_group_samplers_term(gles_share_group& group);
Result gles_vao_module_init(gles_context& ctx);
void gles_vao_module_term(gles_context& ctx);
Result gles_fb_module_init(gles_context& ctx);
void gles_fb_module_term(gles_context& ctx);
Result gles_xfb_module_init(gles_context& ctx);
void gles_xfb_module_term(gles_context& ctx);
Result gles_queue_module_init(gles_context& ctx);
void gles_queue_module_term(gles_context& ctx);
Result gles_draw_module_init(gles_context& ctx);
void gles_draw_module_term(gles_context& ctx);
// Both do nothing for a context of a later version than 1.x.
Result gles1_ff_init(gles_context& ctx);
void gles1_ff_term(gles_context& ctx);

void gles_shader_label_apply(gles_context& ctx, GLuint name, const gles_label_visitor& visit);
void gles_program_label_apply(gles_context& ctx, GLuint name, const gles_label_visitor& visit);
void gles_pipeline_label_apply(gles_context& ctx, GLuint name, const gles_label_visitor& visit);
void gles_vao_label_op(gles_context& ctx, GLuint name, const gles_label_visitor& visit);
void gles_xfb_with_object_label(gles_context& ctx, GLuint name, const gles_label_visitor& visit);
void gles_fb_label_call(gles_context& ctx, GLuint name, const gles_label_visitor& visit);
void gles_query_object_label(gles_context& ctx, GLuint name, const gles_label_visitor& visit);
// Under the share group's sync namespace lock.
void gles_sync_with_object_label(gles_context& ctx, GLuint name, const gles_label_visitor& visit);

// What the label operations above are given to do with a label: replace it by `label`, which is left empty, or copy
// as much of it as fits, with a terminator, and report the length copied (without a buffer, the whole length).
void gles_label_set_cb(gles_label& slot, gles_label& label);
void gles_label_get_cb(const gles_label& slot, GLsizei buffer_size, GLsizei* length, GLchar* buffer);

}  // namespace quor
