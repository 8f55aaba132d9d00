// Reads the sections at the head of a serialised module: the context's settings and options.
#include "compiler/shader/lir/serial/settings_reader.h"

#include <set>

namespace quor::lir::serial {

namespace {

// Calls `read(key)` for each item of an object. When that returns false the value, one token, is skipped.
template <typename Read>
void read_object(TokenReader& reader, Read read) {
  // The form is Open, then Key, Colon and value with a Comma between items, then Close. `read`
  // must take the whole value when it returns true and leave it untouched when it returns false.
  reader.tokens({Open});
  reader.separated_until(Close, [&] {
    const std::string_view key = reader.text(Key);
    reader.tokens({Colon});
    // A number or text goes with its token, so one take() skips it. A list or an object spans many
    // tokens and is not skipped this way, so a key with such a value needs a branch of its own.
    if (!read(key)) reader.take();
  });
}

// The type of the member that the table points to selects the reader's `field` overload: booleans
// for kMathKeys and kOutputStageKeys, uint32_t for kElementKeys.
template <typename Record, typename Table>
bool read_member(TokenReader& reader, std::string_view key, const Table& table, Record& record) {
  for (const auto& [name, member] : table) {
    if (name != key) continue;
    reader.field(record.*member);
    return true;
  }
  return false;
}

template <typename T, typename Read>
const T* read_list(TokenReader& reader, size_t count, Read read) {
  // Each item takes at least one byte, so a count beyond the bytes left cannot be honest. Checking
  // it first keeps a corrupt count from causing a huge allocation.
  require(count <= reader.bytes_left());
  const std::span<T> items = reader.arena.make_array<T>(count);
  size_t next = 0;
  reader.tokens({Open});
  reader.separated_until(Close, [&] {
    // The array has a fixed size, so an item too many is refused before it is written. A list with
    // fewer items than `count` is accepted, and the rest stay as make_array left them.
    require(next < count);
    read(items[next++]);
  });
  return items.data();
}

// A boolean compile option. False when the key names none.
bool cmpbep_deser_key_option(TokenReader& reader, std::string_view key, Context& context) {
  for (const BooleanOption& option : boolean_options()) {
    if (option.name != key) continue;
    reader.field(context.options.*option.member);
    return true;
  }
  return false;
}

bool read_context_item(TokenReader& reader, std::string_view key, Context& context) {
  for (const auto& [name, stage] : kStageKeys) {
    if (name != key) continue;
    cmpbep_context_stage_flag_set(context, stage, reader.boolean());
    return true;
  }
  if (cmpbep_deser_key_option(reader, key, context)) return true;
  if (key == "late_expansion") {
    reader.field(context.late_expansion);
  } else if (key == "optimization_level") {
    reader.field(context.options.optimization_level);
  } else if (key == "backend") {
    // The value is a Key token, not a Name. Any text but "spirv" selects Essl.
    context.input_kind = reader.text(Key) == "spirv" ? InputKind::Spirv : InputKind::Essl;
  } else {
    return read_member(reader, key, kMathKeys, context.options);
  }
  return true;
}

bool read_target_item(TokenReader& reader, std::string_view key, Context& context) {
  if (key == "kind") {
    // The search starts at the second entry, so "unknown_shader" is not matched. The index is
    // still taken from the start of the table: "fragment_shader" gives 2. A name that is not found
    // leaves the kind as it was.
    const auto* name = std::find(kShaderKindNames + 1, std::end(kShaderKindNames), reader.text(Key));
    if (name != std::end(kShaderKindNames)) context.target.kind = static_cast<ShaderKind>(name - kShaderKindNames);
  } else if (key == "hw_rev") {
    reader.field(context.options.gpu_id);
    // This works from the gpu_id read on the line before, so the order of the two matters.
    gpu::cmpbep_hw_init_features(context.options.features, context.options.gpu_id, nullptr);
  } else {
    return false;
  }
  return true;
}

bool read_structured_buffer_item(TokenReader& reader, std::string_view key, cmpbep_structured_buffer_info& info) {
  using Element = cmpbep_structured_buffer_info::Element;
  const auto read_field = [&](auto& value) { reader.field(value); };
  // A count is also the length of its list, so it may not change once the list is set. A later
  // count fails this test, falls through to read_member, matches nothing there and is skipped as
  // an unknown key.
  if (key == "nb_input_buffers" && !info.per_instance) {
    reader.field(info.buffer_count);
  } else if (key == "nb_input_structured_buffer_elements" && !info.elements) {
    reader.field(info.element_count);
  } else if (key == "input_structured_buffer_elements") {
    // The list is sized by the count read so far, so the stream must give
    // nb_input_structured_buffer_elements first.
    info.elements = read_list<Element>(reader, info.element_count, [&](Element& element) {
      read_object(reader, [&](std::string_view field) { return read_member(reader, field, kElementKeys, element); });
    });
  } else if (key == "per_instance_buffer") {
    info.per_instance = read_list<bool>(reader, info.buffer_count, read_field);
  } else if (key == "attribute_location_to_buffer_element") {
    // The length is the constant kLocations here, so no count has to come before it.
    info.attribute_map = read_list<uint32_t>(reader, info.kLocations, read_field);
  } else {
    return read_member(reader, key, kOutputStageKeys, info);
  }
  return true;
}

}  // namespace

void read_settings(TokenReader& reader, Context& context) {
  std::set<std::string_view> seen;
  // Stops at the first token that is not a Section and leaves it unread for the caller.
  while (reader.at(Section)) {
    const std::string_view section = reader.text(Section);
    // A section may appear once. Keys within a section are not checked for repeats; for a plain
    // option the last value stands.
    require(seen.insert(section).second);
    if (section == "context") {
      read_object(reader, [&](std::string_view key) { return read_context_item(reader, key, context); });
    } else if (section == "target") {
      read_object(reader, [&](std::string_view key) { return read_target_item(reader, key, context); });
    } else {
      // An unknown section is an error, whereas an unknown key inside a section is skipped.
      require(section == "structured_buffer");
      auto* info = context.arena.make<cmpbep_structured_buffer_info>();
      // The module must exist already. It points to the record before the record is filled, so a
      // Malformed thrown further on leaves it partly read.
      context.module->structured_buffers = info;
      read_object(reader, [&](std::string_view key) { return read_structured_buffer_item(reader, key, *info); });
    }
  }
}

}  // namespace quor::lir::serial
