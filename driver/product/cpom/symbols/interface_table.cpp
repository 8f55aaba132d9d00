#include "cpom/interface_table.h"

#include <algorithm>
#include <charconv>

namespace quor {
namespace {

constexpr std::string_view kFirstElement = "[0]";

// ---- Lookup

bool is_nameless_block(const gles_symbol& symbol) {
  return symbol.kind == VariableKind::Block && !symbol.named_instance;
}

std::string_view take_identifier(std::string_view& path) {
  std::string_view identifier = path.substr(0, path.find_first_of(".["));
  path.remove_prefix(identifier.size());
  return identifier;
}

// "[12]", without sign, blanks or a leading zero.
std::optional<uint32_t> take_subscript(std::string_view& path) {
  size_t close = path.find(']');
  if (close == std::string_view::npos || (path[1] == '0' && close != 2)) return std::nullopt;
  uint32_t index;
  auto [end, error] = std::from_chars(path.data() + 1, path.data() + close, index);
  if (error != std::errc() || end != path.data() + close) return std::nullopt;
  path.remove_prefix(close + 1);
  return index;
}

// Moves the match to a member of what it denotes.
bool enter_member(gles_symbol_match& match, const gles_symbol& parent, std::string_view name) {
  uint32_t location = match.relative_location;
  for (const gles_symbol* member : parent.members) {
    if (member->name == name) {
      match = {member, match.top_level, location};
      return true;
    }
    location += member->location_count;
  }
  return false;
}

std::optional<gles_symbol_match> gles_symbol_table_find_name(std::span<gles_symbol* const> symbols,
                                                             std::string_view name) {
  for (const gles_symbol* symbol : symbols) {
    gles_symbol_match match{symbol, symbol, 0};
    if (is_nameless_block(*symbol) ? enter_member(match, *symbol, name) : symbol->name == name) return match;
  }
  return std::nullopt;
}

// ---- Enumeration

class ResourceLister {
 public:
  explicit ResourceLister(gles_interface_table& table) : table_(table) {}

  void list_variable(const gles_symbol& variable) {
    top_level_ = &variable;
    const gles_symbol& type = gles_symbol_strip_arrays(variable);
    if (type.kind == VariableKind::Block) return list_block(variable, type);
    bool per_vertex = variable.per_vertex && !type.has_members();
    list(variable, per_vertex ? variable.name + kFirstElement.data() : variable.name, type.counter_offset,
         variable.location);
  }

 private:
  // The members of an array of blocks are listed once.
  void list_block(const gles_symbol& variable, const gles_symbol& block) {
    std::string prefix = block.named_instance ? variable.name + "." : "";
    int32_t location = variable.location;
    for (const gles_symbol* member : block.members) {
      top_level_ = in_buffer() ? member : &variable;
      if (member->active_stages) list(*member, prefix + member->name, member->offset, location);
      location += member->location_count;
    }
  }

  void list(const gles_symbol& symbol, const std::string& name, uint32_t offset, int32_t location) {
    if (symbol.has_members()) {
      for (const gles_symbol* member : symbol.members) {
        list(*member, name + "." + member->name, offset + member->offset, location);
        location += member->location_count;
      }
    } else if (symbol.is_array() && (symbol.element->is_array() || symbol.element->has_members())) {
      for (uint32_t i = 0; i < listed_elements(symbol); ++i) {
        list(*symbol.element, name + "[" + std::to_string(i) + "]", offset + i * symbol.array_stride,
             location + i * symbol.element->location_count);
      }
    } else {
      table_.resources.push_back({symbol.is_array() ? name + kFirstElement.data() : name, &symbol, top_level_, offset,
                                  in_buffer() ? kNoLocation : location,
                                  in_buffer() ? symbol.used_stages : symbol.active_stages});
    }
  }

  uint32_t listed_elements(const gles_symbol& array) const {
    bool only_first = table_.interface_kind == InterfaceKind::StorageBlocks && &array == top_level_;
    return only_first ? 1 : array.array_size;
  }

  bool in_buffer() const {
    return table_.interface_kind == InterfaceKind::UniformBlocks ||
           table_.interface_kind == InterfaceKind::StorageBlocks;
  }

  gles_interface_table& table_;
  const gles_symbol* top_level_ = nullptr;
};

}  // namespace

std::optional<gles_symbol_match> gles_symbol_table_lookup(std::span<gles_symbol* const> symbols,
                                                          std::string_view path) {
  std::optional<gles_symbol_match> match = gles_symbol_table_find_name(symbols, take_identifier(path));
  if (match && match->symbol->per_vertex && path.starts_with(kFirstElement)) path.remove_prefix(kFirstElement.size());
  while (match && !path.empty()) {
    const gles_symbol& current = *match->symbol;
    if (path.front() == '[') {
      std::optional<uint32_t> index = take_subscript(path);
      if (!index || !current.is_array() || *index >= current.array_size) return std::nullopt;
      match->symbol = current.element;
      match->relative_location += *index * current.element->location_count;
    } else {
      if (path.front() != '.') return std::nullopt;
      path.remove_prefix(1);
      const gles_symbol& parent = gles_symbol_is_block(current) ? gles_symbol_strip_arrays(current) : current;
      if (!enter_member(*match, parent, take_identifier(path))) return std::nullopt;
    }
  }
  return match;
}

namespace {

const gles_location_entry* entry_of(const gles_interface_table& table, const gles_symbol_match& match) {
  if (match.top_level->location == kNoLocation) return nullptr;
  size_t index = match.top_level->location + match.relative_location;
  return index < table.location_map.size() ? &table.location_map[index] : nullptr;
}

}  // namespace

const gles_location_entry* gles_program_find_symbol(const gles_interface_table& table, std::string_view path) {
  std::optional<gles_symbol_match> match = gles_symbol_table_lookup(table.entries, path);
  return match ? entry_of(table, *match) : nullptr;
}

int32_t gles_program_get_location(const gles_interface_table& table, std::string_view path) {
  std::optional<gles_symbol_match> match = gles_symbol_table_lookup(table.entries, path);
  if (!match || path.starts_with("gl_") || !match->top_level->active_stages) return kNoLocation;
  if (gles_symbol_strip_arrays(*match->symbol).has_members()) return kNoLocation;
  const gles_location_entry* entry = entry_of(table, *match);
  return entry ? gles_location_entry_value(*entry) : kNoLocation;
}

void gles_symbol_table_count(gles_interface_table& table) {
  ResourceLister lister(table);
  for (const gles_symbol* entry : table.entries) {
    if (entry->active_stages) lister.list_variable(*entry);
  }
}

std::optional<uint32_t> gles_interface_table_index_of(const gles_interface_table& table, std::string_view name) {
  auto found = std::ranges::find_if(table.resources, [name](const gles_resource& resource) {
    if (!resource.name.starts_with(name)) return false;
    std::string_view rest = std::string_view(resource.name).substr(name.size());
    return rest.empty() || rest == kFirstElement;
  });
  if (found == table.resources.end()) return std::nullopt;
  return found - table.resources.begin();
}

void gles_location_entry_set_stage(gles_location_entry& entry, ProgramStage stage, gles_stage_location location) {
  entry.stages |= stage;
  entry.in_stage[stage] = location;
}

size_t gles_interface_table_max_name_length(const gles_interface_table& table) {
  size_t longest = 0;
  for (const gles_resource& resource : table.resources) longest = std::max(longest, resource.name.size());
  return longest;
}

}  // namespace quor
