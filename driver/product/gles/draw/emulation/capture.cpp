// Transform feedback for the draws whose vertex job cannot write the buffers itself.

#include "gles/draw/emulation/passes.h"
#include "gles/draw/xfb.h"
#include "gles/framebuffer/query.h"

namespace quor {
namespace {

// It outlives the frame, since a capture may.
gpu::Address progress_word(gles_emu_record& emu, gles_xfb_capture& capture) {
  // The word is made for the first draw of a capture that needs it, and later draws share it. Its
  // presence also tells gles_emu_xfb_pass that the CPU no longer knows where the capture stands.
  if (!capture.gpu_progress) {
    RefPtr<cobj_surface> storage =
        gles_buffer_create_storage(emu.ctx, sizeof(uint32_t), MemFlag::ReadWrite | MemFlag::CoherentLocal);
    if (!storage) return 0;
    capture.gpu_progress = cobj_surface_get_buffer(*storage);
  }
  // This is done for each draw and not just when the word is made, since a draw's resource lists
  // start out empty.
  gles_resource_list_add(emu.draw, {capture.gpu_progress.get(), nullptr, JobSlot::Geometry}, true);
  return capture.gpu_progress->memory.address;
}

}  // namespace

void gles_emu_xfb_pass(gles_emu_record& emu, const gles_emu_primitives& list) {
  gles_xfb_capture& capture = gles_xfb_current_capture(emu.ctx);
  const gles_capture_buffers& records = gles_xfb_backend_record(gles_xfb_get_current(emu.ctx));
  // The captured buffers are the first of a layout, in the order of their bindings.
  const uint32_t count = std::popcount(emu.slots_of(emu.producer, {VaryingKind::Captured}));
  const std::vector<gles_varying_buffer>& buffers = emu.program.varyings[emu.producer].buffers().entries;
  if (!count) return;
  uint64_t capacity = INT32_MAX;
  // The buffer that fills up first sets the limit, counted in whole vertices. Ranges of 100 and 64
  // bytes with strides of 12 and 16 hold 8 and 4 vertices, so the capacity is 4.
  for (uint32_t i = 0; i < count; ++i)
    capacity = std::min(capacity, std::min<uint64_t>(records[i].range.size, INT32_MAX) / buffers[i].stride);
  // This must be read before progress_word is called, which creates the word and would make the
  // start look unknown. A write offset of 48 with a stride of 12 gives a known start of 4.
  const uint32_t known_start = capture.gpu_progress ? kEmuNone : records[0].write_offset / buffers[0].stride;

  const gpu::Address progress = progress_word(emu, capture);
  if (!progress) return emu.chain.fail(Result::Failure);
  const gpu::Address counter = gles_xfb_query_counter_address(emu.ctx);
  const gpu::Address outputs = emu.job(emu.producer_slot).draw.get(gpu::DrawDescriptor::kVaryingBuffers);
  emu.chain.bind(EmuBinding::Source, list.record).bind(EmuBinding::Progress, progress);
  for (uint32_t i = 0; i < count; ++i) {
    // The descriptor is read on the CPU while the frame is still being built. An address of zero
    // there means that the outputs have no memory of their own yet, and the heap's address is used
    // instead.
    const gpu::Address in_frame = reinterpret_cast<const gpu::AttributeBuffer*>(outputs)[i].address();
    const gpu::Address varyings = in_frame ? in_frame : emu.heap;
    emu.chain.begin_pass(EmuProgram::Capture)
        .bind(EmuTarget::Outputs, outputs)
        .bind(EmuTarget::Counter, counter ? gles_buffer_range{counter, kUnboundedLength} : emu.unread_counter)
        .bind(EmuBinding::Varyings, varyings)
        .bind(EmuBinding::Target, records[i].range.address)
        .set("outputSlot", i)
        .set("varyingsAddress", varyings)
        .set("capacity", capacity)
        .set("knownStart", known_start)
        .set("isLastBuffer", i + 1 == count)
        .run(1, i == 0);
  }
}

}  // namespace quor
