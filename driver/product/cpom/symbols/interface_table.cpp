/*
 * Resolves resource names such as "lights[2].color" to symbols and locations, and enumerates the
 * resources of an interface table with their names, offsets and indices. Lookup goes down from a
 * path, taking one identifier or subscript at a time and adding up the locations it passes.
 * Enumeration goes the other way: EntryWalker descends through the symbols, builds the names and
 * hands the leaves to a visitor, which ends the walk by returning true. The queries by index or
 * name are small visitors on that walk. Counting and walking must agree on what a resource is,
 * because whole subtrees are skipped by their count.
 */
#include "cpom/interface_table.h"

#include <algorithm>
#include <charconv>

namespace quor {
namespace {

// Ends the name of an array leaf in enumeration, and is accepted in lookups by name, so both sides
// have to use the same text.
constexpr std::string_view kFirstElement = "[0]";

// ---- Lookup

bool is_nameless_block(const gles_symbol& symbol) {
  // The members of such a block are named without a prefix, so lookup has to search inside it.
  return symbol.kind == VariableKind::Block && !symbol.named_instance;
}

// Stops before the first '.' or '[' and leaves that separator in the path: "light[2].pos" gives
// "light" and leaves "[2].pos". Without a separator the whole path is taken and nothing is left.
std::string_view take_identifier(std::string_view& path) {
  std::string_view identifier = path.substr(0, path.find_first_of(".["));
  path.remove_prefix(identifier.size());
  return identifier;
}

// "[12]", without sign, blanks or a leading zero.
std::optional<uint32_t> take_subscript(std::string_view& path) {
  // The path must start with '['. A ']' that is found then lies at 1 or later, so path[1] can be
  // read. A leading zero passes only when the bracket closes right after it: "[0]" has it at 2,
  // "[01]" at 3 and fails.
  size_t close = path.find(']');
  if (close == std::string_view::npos || (path[1] == '0' && close != 2)) return std::nullopt;
  uint32_t index;
  auto [end, error] = std::from_chars(path.data() + 1, path.data() + close, index);
  // The number has to reach up to the bracket, which rejects "[1x]"; "[]", a minus sign and a
  // value too large for 32 bits give an error. The path is left as it was on failure.
  if (error != std::errc() || end != path.data() + close) return std::nullopt;
  path.remove_prefix(close + 1);
  return index;
}

// Moves the match to a member of what it denotes.
bool enter_member(gles_symbol_match& match, const gles_symbol& parent, std::string_view name) {
  // Members lie one after the other, so a member's location is the sum of the counts before it.
  // With counts 1, 4 and 2, the third member is at 5 past its parent.
  uint32_t location = match.relative_location;
  for (const gles_symbol* member : parent.members) {
    if (member->name == name) {
      // The top-level symbol is kept, since entry_of adds the relative location to that symbol's
      // own location.
      match = {member, match.top_level, location};
      return true;
    }
    location += member->location_count;
  }
  return false;
}

// Without `flat`, a nameless block is searched for a member of that name and its own name does not
// match. With `flat`, each entry is compared by its own name. The first match wins, and for a
// member of a nameless block the top level is still the block.
std::optional<gles_symbol_match> gles_symbol_table_find_name(std::span<gles_symbol* const> symbols,
                                                             std::string_view name, bool flat) {
  for (const gles_symbol* symbol : symbols) {
    gles_symbol_match match{symbol, symbol, 0};
    if (is_nameless_block(*symbol) && !flat ? enter_member(match, *symbol, name) : symbol->name == name) return match;
  }
  return std::nullopt;
}

// ---- Enumeration

bool is_in_buffer(InterfaceKind kind) {
  return kind == InterfaceKind::UniformBlocks || kind == InterfaceKind::StorageBlocks;
}

// Of a storage block, whose members are its table's top-level variables.
bool is_buffer_variable(InterfaceKind kind) { return kind == InterfaceKind::StorageBlocks; }

// The top-level array of a buffer variable is enumerated with its first element only.
uint32_t entered_elements(const gles_symbol& array, bool is_top_level_buffer_variable) {
  // This applies to the outermost array alone; arrays further inside are entered element by
  // element.
  return is_top_level_buffer_variable ? 1 : array.array_size;
}

// An array of plain values counts once whatever its length. For struct { float a; vec4 b[3]; }
// s[2] the element has 2 resources and the whole has 4. EntryWalker::visit has to yield exactly
// this number, or the indices after a skipped subtree would shift.
uint32_t count_resources(const gles_symbol& symbol, bool is_top_level_buffer_variable) {
  if (symbol.has_members()) {
    uint32_t count = 0;
    for (const gles_symbol* member : symbol.members) count += count_resources(*member, false);
    return count;
  }
  if (!gles_symbol_is_array_of_aggregates(symbol)) return 1;
  return entered_elements(symbol, is_top_level_buffer_variable) * count_resources(*symbol.element, false);
}

// Goes over the resources of a table in order, building their names. A subtree whose resources all lie before the
// first wanted index is passed over by its count.
class EntryWalker {
 public:
  // Keeps references to the table and the visitor, so both must outlive the walker.
  EntryWalker(const gles_interface_table& table, uint32_t from, const gles_interface_visitor& visit)
      : table_(table), from_(from), visit_(visit) {}

  void walk() {
    for (const gles_symbol* variable : table_.entries) {
      if (variable->active_stages && visit_variable(*variable)) return;
    }
  }

 private:
  bool visit_variable(const gles_symbol& variable) {
    // Done before any name is built, which makes reaching a high index cheap.
    if (skipped(gles_symbol_leaf_count(variable, table_.interface_kind))) return false;
    // Has to be set before visit, which compares symbols with it to recognise a top-level buffer
    // variable.
    top_level_ = &variable;
    const gles_symbol& type = gles_symbol_strip_arrays(variable);
    if (type.kind == VariableKind::Block) return visit_block(variable, type);
    Extension name(name_, variable.name);
    // The extra subscript stands for the per-vertex dimension; lookup drops it again without
    // stepping into an element. It needs no undoing of its own, since `name` restores the length
    // from before the variable.
    if (variable.per_vertex && !type.has_members()) name_ += kFirstElement;
    return visit(variable, 0, variable.location);
  }

  // The members of an array of blocks are enumerated once.
  bool visit_block(const gles_symbol& variable, const gles_symbol& block) {
    Extension prefix(name_, block.named_instance ? variable.name + "." : "");
    int32_t location = variable.location;
    for (const gles_symbol* member : block.members) {
      // In a buffer the member itself is the top level, elsewhere the variable that holds the
      // block. The count in the next condition depends on this, so the order matters.
      top_level_ = in_buffer() ? member : &variable;
      if (member->active_stages && !skipped(count_resources(*member, is_top_level_buffer_variable(*member)))) {
        Extension name(name_, member->name);
        if (visit(*member, member->offset, location)) return true;
      }
      // Inactive and skipped members still take up their locations, so this runs for them too.
      location += member->location_count;
    }
    return false;
  }

  bool visit(const gles_symbol& symbol, uint32_t offset, int32_t location) {
    if (symbol.has_members()) {
      for (const gles_symbol* member : symbol.members) {
        if (!skipped(count_resources(*member, false))) {
          Extension name(name_, "." + member->name);
          // A member's offset is relative to its struct, so offsets add up on the way down, as
          // locations do.
          if (visit(*member, offset + member->offset, location)) return true;
        }
        location += member->location_count;
      }
      return false;
    }
    if (gles_symbol_is_array_of_aggregates(symbol)) {
      const gles_symbol& element = *symbol.element;
      const uint32_t per_element = count_resources(element, false);
      for (uint32_t i = 0; i < entered_elements(symbol, is_top_level_buffer_variable(symbol)); ++i) {
        if (skipped(per_element)) continue;
        Extension name(name_, "[" + std::to_string(i) + "]");
        // For an array at offset 16 and location 4, with a stride of 32 and 3 locations per
        // element, element 2 is at offset 80 and location 10.
        if (visit(element, offset + i * symbol.array_stride, location + i * element.location_count)) return true;
      }
      return false;
    }
    Extension name(name_, symbol.is_array() ? kFirstElement : std::string_view());
    // Variables in buffers have no location, and they report the stages that use them rather than
    // those in which they are active.
    gles_interface_entry entry{&symbol, top_level_, offset, in_buffer() ? kNoLocation : location,
                               in_buffer() ? symbol.used_stages : symbol.active_stages};
    // The name is only lent to the visitor: the buffer changes as soon as the walk goes on, so a
    // visitor that wants to keep it must copy it.
    return visit_(entry, name_, index_++);
  }

  // Whether the next `count` resources all come before the first wanted one; if so, they are counted.
  bool skipped(uint32_t count) {
    // With 5 wanted and the index at 2, a subtree of 3 covers 2 to 4 and is skipped, while one of
    // 4 contains the wanted resource and is entered. As leaves are tested too, the first one
    // visited has exactly the index `from`.
    if (index_ + count > from_) return false;
    index_ += count;
    return true;
  }

  bool in_buffer() const { return is_in_buffer(table_.interface_kind); }
  bool is_top_level_buffer_variable(const gles_symbol& symbol) const {
    return is_buffer_variable(table_.interface_kind) && &symbol == top_level_;
  }

  // Appends to the name for as long as it lives.
  class Extension {
   public:
    Extension(std::string& name, std::string_view text) : name_(name), size_(name.size()) { name_ += text; }
    // Scopes nest, so cutting back to the old length removes this text and whatever was added
    // after it, on early returns as well.
    ~Extension() { name_.resize(size_); }

   private:
    std::string& name_;
    size_t size_;
  };

  const gles_interface_table& table_;
  const uint32_t from_;
  const gles_interface_visitor& visit_;
  const gles_symbol* top_level_ = nullptr;
  std::string name_;
  uint32_t index_ = 0;
};

}  // namespace

// The path is a copy of the caller's view, so consuming it here leaves the caller's own intact.
std::optional<gles_symbol_match> gles_symbol_table_lookup(std::span<gles_symbol* const> symbols, std::string_view path,
                                                          bool flat) {
  std::optional<gles_symbol_match> match = gles_symbol_table_find_name(symbols, take_identifier(path), flat);
  if (match && match->symbol->per_vertex && path.starts_with(kFirstElement)) path.remove_prefix(kFirstElement.size());
  while (match && !path.empty()) {
    const gles_symbol& current = *match->symbol;
    if (path.front() == '[') {
      std::optional<uint32_t> index = take_subscript(path);
      // An index equal to the array size is already out of range, and a subscript on something
      // that is no array fails.
      if (!index || !current.is_array() || *index >= current.array_size) return std::nullopt;
      match->symbol = current.element;
      // For a[2][3] with one location per value, "a[1][2]" adds 1 * 3 and then 2 * 1, which gives
      // 5.
      match->relative_location += *index * current.element->location_count;
    } else {
      if (path.front() != '.') return std::nullopt;
      path.remove_prefix(1);
      // An array of blocks may be entered without a subscript, which matches the names that the
      // walk builds for its members.
      const gles_symbol& parent = gles_symbol_is_block(current) ? gles_symbol_strip_arrays(current) : current;
      if (!enter_member(*match, parent, take_identifier(path))) return std::nullopt;
    }
  }
  return match;
}

namespace {

// Null if the top-level symbol has no location or the sum falls outside the map. The pointer is
// into the map, so it is valid only while the map is unchanged.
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

// Matches nameless blocks by their block name, unlike gles_program_find_symbol, which looks for
// their members.
const gles_location_entry* gles_interface_table_find_symbol(const gles_interface_table& table, std::string_view path) {
  std::optional<gles_symbol_match> match = gles_symbol_table_lookup(table.entries, path, true);
  return match ? entry_of(table, *match) : nullptr;
}

// A path that stops at something other than an active leaf, such as a whole struct, has no
// location, nor has a name that starts with "gl_".
int32_t gles_program_get_location(const gles_interface_table& table, std::string_view path, uint32_t location_limit) {
  std::optional<gles_symbol_match> match = gles_symbol_table_lookup(table.entries, path);
  if (!match || path.starts_with("gl_") || !gles_symbol_is_active_leaf(*match->symbol)) return kNoLocation;
  const gles_location_entry* entry = entry_of(table, *match);
  // The distance from the start of the map is the entry's index, so entries at or past the limit
  // are hidden.
  if (!entry || static_cast<size_t>(entry - table.location_map.data()) >= location_limit) return kNoLocation;
  return gles_location_entry_value(*entry);
}

// An array of blocks counts its active members once, whatever its size, as visit_block does. Both
// must apply the same rule, since the walk skips variables by this count.
uint32_t gles_symbol_leaf_count(const gles_symbol& symbol, InterfaceKind kind) {
  const gles_symbol& type = gles_symbol_strip_arrays(symbol);
  if (type.kind != VariableKind::Block) return count_resources(symbol, false);
  uint32_t count = 0;
  for (const gles_symbol* member : type.members) {
    if (member->active_stages) count += count_resources(*member, is_buffer_variable(kind));
  }
  return count;
}

// Starts from zero, so it can be run again after the entries change.
void gles_symbol_table_count(gles_interface_table& table) {
  table.active_entry_count = table.active_leaf_count = table.user_entry_count = 0;
  for (const gles_symbol* entry : table.entries) {
    if (!entry->active_stages) continue;
    ++table.active_entry_count;
    table.active_leaf_count += gles_symbol_leaf_count(*entry, table.interface_kind);
    if (!entry->is_builtin()) ++table.user_entry_count;
  }
}

void gles_interface_table_walk(const gles_interface_table& table, uint32_t from, const gles_interface_visitor& visit) {
  EntryWalker(table, from, visit).walk();
}

// The walk starts at the wanted index, so the first call is the answer and ends it. Past the last
// resource there is no call: the result is empty and `name_length` is left unwritten. The length
// has no terminator in it.
std::optional<gles_interface_entry> gles_interface_table_entry_at(const gles_interface_table& table, uint32_t index,
                                                                  size_t* name_length) {
  std::optional<gles_interface_entry> found;
  gles_interface_table_walk(table, index, [&](const gles_interface_entry& entry, std::string_view name, uint32_t) {
    found = entry;
    if (name_length) *name_length = name.size();
    return true;
  });
  return found;
}

const gles_symbol* gles_interface_table_name_at(const gles_interface_table& table, uint32_t index, std::string& name) {
  const gles_symbol* found = nullptr;
  gles_interface_table_walk(table, index, [&](const gles_interface_entry& entry, std::string_view path, uint32_t) {
    found = entry.symbol;
    name = path;
    return true;
  });
  return found;
}

// kNoLocation stands both for an index out of range and for a variable in a buffer.
int32_t gles_interface_table_location_of_index(const gles_interface_table& table, uint32_t index) {
  std::optional<gles_interface_entry> entry = gles_interface_table_entry_at(table, index);
  return entry ? entry->location_index : kNoLocation;
}

const gles_symbol* gles_interface_table_top_level_of(const gles_interface_table& table, uint32_t index) {
  if (table.interface_kind != InterfaceKind::StorageBlocks) return nullptr;
  std::optional<gles_interface_entry> entry = gles_interface_table_entry_at(table, index);
  return entry ? entry->top_level : nullptr;
}

// An array may be asked for as "a" or "a[0]", both of which find the resource "a[0]". "ab" also
// starts with "a", but its rest "b" is rejected and the search goes on.
std::optional<uint32_t> gles_interface_table_index_of(const gles_interface_table& table, std::string_view name) {
  std::optional<uint32_t> found;
  gles_interface_table_walk(table, 0, [&](const gles_interface_entry&, std::string_view path, uint32_t index) {
    if (!path.starts_with(name)) return false;
    std::string_view rest = path.substr(name.size());
    if (rest.empty() || rest == kFirstElement) found = index;
    return found.has_value();
  });
  return found;
}

// Stores the address of the record, which therefore must outlive the entry.
void gles_location_entry_set_stage(gles_location_entry& entry, ProgramStage stage, const gles_stage_location& record) {
  entry.stages |= stage;
  entry.in_stage[stage] = &record;
}

size_t gles_interface_table_max_name_length(const gles_interface_table& table) {
  size_t longest = 0;
  gles_interface_table_walk(table, 0, [&longest](const gles_interface_entry&, std::string_view name, uint32_t) {
    longest = std::max(longest, name.size());
    return false;
  });
  return longest;
}

}  // namespace quor
