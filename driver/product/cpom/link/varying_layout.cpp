// Places each output that something reads in a buffer, and writes the descriptors of both sides.
//
// A floating-point varying is stored in the narrower of the two stages' precisions, unless transform feedback captures
// it; an integer one in its producer's, which is what the producer's code writes.

#include "cpom/varying_layout.h"

#include <algorithm>
#include <map>

#include "cpom/link/link.h"
#include "cpom/vertex_descriptors.h"
#include "gpu/descriptors/draw.h"

namespace quor {
namespace {

using enum BuiltinVariable;

// The four outer levels come first, so the inner ones start at byte 16 of 24.
constexpr uint32_t kTessLevelsSize = 6 * sizeof(float);
constexpr uint32_t kInnerLevelsOffset = 4 * sizeof(float);
// Two fixed-point fractions.
constexpr uint32_t kTessCoordFormat =
    gpu::format_code(gles_plain_format::integer(gles_plain_format::Kind::Uint, kHalfSizeShift, 2));

// One column of a matrix: its rows, as floating-point components.
uint32_t gles_varying_matrix_format(const gles_symbol& matrix, unsigned size_shift) {
  // vector_size is the number of rows here, so the result describes one column, which takes one
  // location.
  return gles_varying_float_format(matrix.vector_size, size_shift);
}

// The size of the components in which a varying passes from the producer's `leaf` to the consumer's `reader`.
unsigned narrowed_size_shift(const gles_symbol& leaf, const gles_symbol& reader) {
  // A matrix has its own kind, so its component kind decides whether it may be narrowed.
  const VariableKind kind = leaf.kind == VariableKind::Matrix ? leaf.component_kind : leaf.kind;
  // Components wider than a word are capped at word size before the reader's precision is
  // considered.
  const unsigned written = std::min(gles_symbol_component_shift(leaf), kWordSizeShift);
  if (kind != VariableKind::Float) return written;
  return std::min<unsigned>(written, gles_symbol_component_shift(reader));
}

// The format of one location of a leaf whose components pass with 1 << `size_shift` bytes each.
uint32_t gles_varying_format(const gles_symbol& leaf, unsigned size_shift) {
  using Kind = gles_plain_format::Kind;
  if (leaf.kind == VariableKind::Matrix) return gles_varying_matrix_format(leaf, size_shift);
  switch (leaf.component_kind) {
    case VariableKind::Int:
      return gpu::format_code(gles_plain_format::integer(Kind::Sint, size_shift, leaf.vector_size));
    case VariableKind::Uint:
    case VariableKind::Bool:
      return gpu::format_code(gles_plain_format::integer(Kind::Uint, size_shift, leaf.vector_size));
    default: return gles_varying_float_format(leaf.vector_size, size_shift);
  }
}

// The output that a built-in input takes its value from, and the one that will do when the stage has no such.
std::pair<BuiltinVariable, BuiltinVariable> sources_of(BuiltinVariable input) {
  // Returns the preferred source first and the fallback second. An input of Position takes
  // CapturedPosition when the producer has it, else Position. Where both entries are equal there
  // is in effect no fallback.
  switch (input) {
    case Position:
    case CapturedPosition: return {CapturedPosition, Position};
    case PointSize:
    case CapturedPointSize: return {CapturedPointSize, PointSize};
    case PrimitiveId: return {PrimitiveIdOut, PrimitiveIdOut};
    default: return {input, input};
  }
}

VaryingKind kind_of(BuiltinVariable id) {
  switch (id) {
    case UserPerPatch: return VaryingKind::PerPatch;
    case TessLevelOuter:
    case TessLevelInner: return VaryingKind::TessLevels;
    case BoundingBox: return VaryingKind::BoundingBox;
    default: return VaryingKind::General;
  }
}

// Works out the layout for one pair of stages and serves for a single build(), which moves layout_
// out at the end. Buffers are created on demand in the shared list as outputs and system values
// are placed, and a descriptor names its buffer by index in that list. Entries are therefore only
// ever appended: removing or reordering them would redirect descriptors already written.
class LayoutBuilder {
 public:
  LayoutBuilder(const gles_linked_program& program, const gles_stage_record& producer,
                const gles_stage_record* consumer)
      : program_(program),
        producer_(producer),
        consumer_(consumer),
        outputs_(gles_link_list_varyings(producer.outputs)) {}

  // The result is assigned only at the very end, so a failed allocation leaves it as the caller
  // passed it.
  Result build(cmem_heap& heap, gles_varying_layout& result) {
    RefPtr<gles_varying_buffers> buffers = gles_varying_buffers_create(heap);
    if (!buffers) return Result::OutOfMemory;
    buffers_ = buffers.get();
    layout_.view_count = program_.view_count;
    // The output table is given a view count of 1 because output_extent is indexed with the views
    // already spread over it, whereas the input table holds one full row of locations for each
    // view. Both tables take a reference to the same buffer list.
    TRY(gles_varying_table_init(layout_.outputs, heap, producer_.output_extent, 1, buffers));
    TRY(gles_varying_table_init(layout_.inputs, heap, input_extent(), layout_.view_count, std::move(buffers)));
    // This has to run before anything else adds a buffer, since captured varyings use their
    // transform feedback buffer number as the index in the list. It also fills captures_, which
    // the placing of outputs consults.
    if (program_.interface.xfb_varyings.capture_stage == producer_.stage)
      gles_varying_place_xfb(program_.interface.xfb_varyings);

    gles_varying_pair_list readers = gles_link_build_pair_list();
    for (const gles_varying& output : outputs_) {
      auto reader = readers.find(&output);
      if (output.address != kNoLocation)
        gles_varying_place_tree(output, reader == readers.end() ? nullptr : &reader->second);
    }
    // The rasterizer's position buffer is present even if the loop above placed no position.
    if (feeds_rasterizer() && !buffers_->find(VaryingKind::Position))
      buffer_of(VaryingKind::Position).stride = sizeof(gpu::Position);
    for (gles_varying_buffer& buffer : buffers_->entries) {
      // Strides are rounded up to whole words, so three half floats take 8 bytes, not 6. Point
      // sizes stay packed at 2 bytes each.
      if (buffer.kind != VaryingKind::PointSize) buffer.stride = align_up<uint32_t>(buffer.stride, sizeof(uint32_t));
    }
    result = std::move(layout_);
    return Result::Ok;
  }

 private:
  // The input that reads each output. What no output feeds, the draw provides.
  using gles_varying_pair_list = std::map<const gles_varying*, gles_varying>;
  // Matches the consumer's inputs to outputs by address within outputs_. If two inputs match the
  // same output, emplace keeps the first. Inputs without a match are placed at once as system
  // values, so their buffers precede those of the varyings in the list.
  gles_varying_pair_list gles_link_build_pair_list() {
    gles_varying_pair_list readers;
    for (const gles_varying& input :
         consumer_ ? gles_link_list_varyings(consumer_->inputs) : std::vector<gles_varying>()) {
      if (input.address == kNoLocation) continue;
      if (const gles_varying* output = find_output(*input.symbol))
        readers.emplace(output, input);
      else
        place_system_value(input);
    }
    return readers;
  }

  // The number of input locations in one view's row; zero when there is no consumer, which gives
  // an empty input table.
  uint32_t input_extent() const { return consumer_ ? consumer_->input_extent : 0; }
  bool feeds_rasterizer() const { return consumer_ && consumer_->stage == ProgramStage::Fragment; }

  void gles_varying_place_xfb(const gles_xfb_varying_list& list) {
    // Entry i of the list becomes transform feedback buffer i, which is what the descriptors made
    // below rely on.
    for (uint8_t i = 0; i < list.buffer_count; ++i)
      buffers_->entries.push_back({VaryingKind::Captured, list.strides[i], 0, i});
    for (const gles_xfb_varying& varying : list.varyings) {
      if (varying.first_index == kNoLocation) continue;
      uint32_t address = varying.first_index;
      uint32_t offset = varying.offset;
      // Leaves take consecutive addresses and are captured tightly packed as whole words: after a
      // three-component leaf at offset 4, the next one lies at offset 16.
      for (const gles_symbol* leaf : gles_symbol_location_leaves(*varying.symbol)) {
        uint32_t format = gles_varying_format(*leaf, kWordSizeShift);
        captures_[address++] = gpu::Attribute::make(varying.buffer, format, offset);
        offset += leaf->vector_size << kWordSizeShift;
      }
    }
  }

  template <typename Predicate>
  const gles_varying* find_output_if(Predicate predicate) const {
    auto found = std::ranges::find_if(outputs_, predicate);
    return found == outputs_.end() ? nullptr : &*found;
  }

  // Looks for the output by the linker's own match for ordinary varyings, by name for built-ins
  // with the id User, and by id for the others. Returns null if there is none, which hands the
  // input to place_system_value.
  const gles_varying* find_output(const gles_symbol& input) const {
    if (!input.is_builtin()) {
      const gles_symbol* variable = gles_link_find_output(producer_.outputs, input, program_.language);
      return find_output_if([variable](const gles_varying& output) { return output.symbol == variable; });
    }
    auto with_id = [this](BuiltinVariable id) {
      return find_output_if([id](const gles_varying& output) {
        // A built-in without a location does not count as found, so the lookup goes on to the
        // fallback.
        return output.symbol->builtin_id == id && output.address != kNoLocation;
      });
    };
    if (input.builtin_id == User)
      return find_output_if([&input](const gles_varying& output) { return output.symbol->name == input.name; });
    auto [preferred, fallback] = sources_of(input.builtin_id);
    const gles_varying* output = with_id(preferred);
    return output ? output : with_id(fallback);
  }

  // Finds the buffer of this kind and view, or appends one with stride 0. The reference points
  // into a vector, so it must not be used after another call that may add an entry.
  gles_varying_buffer& buffer_of(VaryingKind kind, unsigned view = 0) {
    std::vector<gles_varying_buffer>& entries = buffers_->entries;
    auto found = std::ranges::find_if(
        entries, [=](const gles_varying_buffer& buffer) { return buffer.kind == kind && buffer.view == view; });
    return found != entries.end() ? *found
                                  : entries.emplace_back(gles_varying_buffer{kind, 0, static_cast<uint8_t>(view)});
  }

  gpu::Attribute attribute_in(const gles_varying_buffer& buffer, uint32_t format, uint32_t offset) const {
    // The index is the distance from the start of the list, so the buffer must be an element of
    // that list and not a copy.
    return gpu::Attribute::make(&buffer - buffers_->entries.data(), format, offset);
  }

  // For what has a buffer to itself.
  gpu::Attribute whole_buffer(VaryingKind kind, unsigned view, uint32_t format, uint32_t stride) {
    gles_varying_buffer& buffer = buffer_of(kind, view);
    buffer.stride = stride;
    return attribute_in(buffer, format, 0);
  }

  // Adds the leaf at the end of the buffer's current record, aligned to its component size. With a
  // stride of 6, a leaf of two words goes to offset 8 and the stride becomes 16.
  gpu::Attribute append(VaryingKind kind, unsigned view, const gles_symbol& leaf, unsigned size_shift) {
    gles_varying_buffer& buffer = buffer_of(kind, view);
    uint32_t offset = align_up(buffer.stride, 1u << size_shift);
    buffer.stride = offset + (leaf.vector_size << size_shift);
    return attribute_in(buffer, gles_varying_format(leaf, size_shift), offset);
  }

  void set_input(uint32_t address, unsigned view, gpu::Attribute attribute) {
    // Input descriptors are grouped by view: with an extent of 5, address 3 of view 1 is entry 8.
    layout_.inputs.descriptors[view * input_extent() + address] = attribute;
  }

  // What the draw provides, not the stage before.
  void place_system_value(const gles_varying& input) {
    const gles_symbol& leaf = gles_symbol_strip_arrays(*input.symbol);
    if (!leaf.is_numeric() || !input.symbol->location_count) return;
    const uint32_t word_format = gles_varying_format(leaf, kWordSizeShift);
    const uint32_t word_size = leaf.vector_size << kWordSizeShift;
    for (unsigned view = 0; view < layout_.view_count; ++view) {
      switch (input.symbol->builtin_id) {
        case ViewId:
          // All views share one buffer whose stride stays 0; only the offset tells them apart, so
          // view 2 reads at byte 8.
          set_input(input.address, view,
                    attribute_in(buffer_of(VaryingKind::ViewId), word_format, view * sizeof(uint32_t)));
          break;
        case TessCoord:
          set_input(input.address, view, whole_buffer(VaryingKind::TessCoord, 0, kTessCoordFormat, sizeof(uint32_t)));
          break;
        case IndexBuffer:
          set_input(input.address, view, whole_buffer(VaryingKind::IndexBuffer, 0, word_format, word_size));
          break;
        case PrimitiveId:
          // Only pairs that involve the evaluation stage get this buffer; otherwise the descriptor
          // stays disabled, as the table was initialised.
          if (consumer_->stage == ProgramStage::TessEvaluation || producer_.stage == ProgramStage::TessEvaluation)
            set_input(input.address, view, whole_buffer(VaryingKind::PrimitiveId, 0, word_format, word_size));
          break;
        default: return;
      }
    }
  }

  void gles_varying_place_tree(const gles_varying& output, const gles_varying* input) {
    std::vector<const gles_symbol*> leaves = gles_symbol_location_leaves(*output.symbol);
    std::vector<const gles_symbol*> read =
        input ? gles_symbol_location_leaves(*input->symbol) : std::vector<const gles_symbol*>();
    const bool per_view = output.variable->per_view;
    for (uint32_t i = 0; i < leaves.size(); ++i) {
      // Leaves are paired by position. Where the reader has fewer of them, the rest are placed as
      // unread.
      const gles_symbol* reader = i < read.size() ? read[i] : nullptr;
      gpu::Attribute attribute;
      for (unsigned view = 0; view < layout_.view_count; ++view) {
        // An output that is not per view is placed once, in view 0, and the same descriptor is
        // then repeated for the input of each view. Placing it again would append it to the buffer
        // a second time.
        if (view == 0 || per_view) {
          attribute = gles_varying_place(output, i, *leaves[i], reader, view);
          layout_.outputs.descriptors[output.address + i + view * output.variable->location_count] = attribute;
        }
        if (reader) set_input(input->address + i, view, attribute);
      }
    }
  }

  // The order of the tests matters. Position and point size for the rasterizer go to their own
  // buffers even when captured; any other captured leaf uses the transform feedback descriptor on
  // both sides, so the consumer reads it from there at word size.
  gpu::Attribute gles_varying_place(const gles_varying& output, uint32_t index, const gles_symbol& leaf,
                                    const gles_symbol* reader, unsigned view) {
    const BuiltinVariable id = output.symbol->builtin_id;
    if (id == Position && feeds_rasterizer()) return gles_varying_place_position(view);
    if (id == PointSize && feeds_rasterizer())
      return whole_buffer(VaryingKind::PointSize, view, gles_varying_float_format(1, kHalfSizeShift), sizeof(uint16_t));
    if (captures_.contains(output.address + index) || !leaf.is_numeric())
      return gles_varying_place_other(output, index);

    const VaryingKind kind = output.variable->per_view ? VaryingKind::PerView : kind_of(id);
    if (kind == VaryingKind::TessLevels) {
      gpu::Attribute level = whole_buffer(kind, 0, gles_varying_float_format(1, kWordSizeShift), kTessLevelsSize);
      // Each level is one float in a shared record, placed whether or not it is read: inner level
      // 1 lands at 16 + 4 = 20.
      return level.set(gpu::Attribute::kOffset,
                       (id == TessLevelInner ? kInnerLevelsOffset : 0) + index * sizeof(float));
    }
    // A control shader reads its own outputs back.
    if (producer_.stage == ProgramStage::TessControl)
      return append(kind, view, leaf, std::min(gles_symbol_component_shift(leaf), kWordSizeShift));
    // Captured leaves have been dealt with above, so an unread one ends up disabled and takes no
    // room.
    if (!reader) return gles_varying_place_other(output, index);
    return append(kind, view, leaf, narrowed_size_shift(leaf, *reader));
  }

  // What no buffer of the pair holds: the descriptor of transform feedback where that captures it, else none.
  gpu::Attribute gles_varying_place_other(const gles_varying& output, uint32_t index) const {
    auto captured = captures_.find(output.address + index);
    return captured != captures_.end() ? captured->second : gpu::Attribute::disabled();
  }

  gpu::Attribute gles_varying_place_position(unsigned view) {
    return whole_buffer(VaryingKind::Position, view, gpu::format_code(gpu::FormatIndex::Position),
                        sizeof(gpu::Position));
  }

  const gles_linked_program& program_;
  const gles_stage_record& producer_;
  const gles_stage_record* const consumer_;
  // Const because the reader map is keyed by pointers to these elements.
  const std::vector<gles_varying> outputs_;
  std::map<uint32_t, gpu::Attribute> captures_;  // By output address.
  gles_varying_buffers* buffers_ = nullptr;      // The list that the layout's tables share.
  gles_varying_layout layout_;
};

}  // namespace

uint32_t gles_varying_float_format(unsigned count, unsigned size_shift) {
  // Anything narrower than a word is stored as half floats.
  return gpu::format_code(gles_plain_format::floats(size_shift < kWordSizeShift, count));
}

Result gles_link_layout_varyings(cmem_heap& heap, const gles_linked_program& program, const gles_stage_record& producer,
                                 const gles_stage_record* consumer, gles_varying_layout& layout) {
  // Clearing first means that the caller gets an empty layout if building fails.
  layout = {};
  return LayoutBuilder(program, producer, consumer).build(heap, layout);
}

}  // namespace quor
