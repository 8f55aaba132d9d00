// Declares the overloads of a built-in function when a shader first names it.
#include "compiler/shader/essl/builtins/functions.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "compiler/shader/essl/builtins/function_table.h"
#include "cutils/bits.h"

namespace quor::essl {
namespace {

using Family = essl_builtin_function_table::Family;

bool is_offered(const essl_language_context& language, const BuiltinGroup& group) {
  return group.versions.has_any(language.version) && (group.stages & stage_bit(language.stage)) &&
         language._essl_extension_enabled(effective_extension(language, group.extension));
}

// One overload of a record: the scalar and the size that its letters stand for, and whether it takes a bias.
struct OverloadShape {
  TexelScalar scalar;
  unsigned size;
  bool with_bias;
};

// A record stands for at most three scalars, four sizes and a bias.
using OverloadShapes = std::array<OverloadShape, 3 * kMaxVectorSize * 2>;

// The overloads of a record, in their order; `count` becomes how many there are.
OverloadShapes shapes_of(const Compilation& compilation, const BuiltinRecord& record, size_t& count) {
  auto any_parameter = [&](auto test) { return std::ranges::any_of(record.parameters, test); };
  bool vectors = any_parameter([](const TypeCode& code) { return code.size == TypeCode::kAnyVectorSize; });
  bool sized = vectors || any_parameter([](const TypeCode& code) { return code.size == TypeCode::kAnySize; });
  bool any_scalar = any_parameter([](const TypeCode& code) { return code.any_scalar; });
  bool integers = any_parameter([](const TypeCode& code) { return code.any_scalar && code.kind == TypeKind::Int; });
  bool bias = record.optional_bias && compilation.is_stage(ShaderKind::Fragment);

  OverloadShapes shapes;
  count = 0;
  for (TexelScalar scalar : {TexelScalar::Float, TexelScalar::Int, TexelScalar::Uint}) {
    if (scalar == TexelScalar::Float ? integers : !any_scalar) continue;
    for (unsigned size = vectors ? 2 : 1; size <= (sized ? kMaxVectorSize : 1); ++size) {
      shapes[count++] = {scalar, size, false};
      if (bias) shapes[count++] = {scalar, size, true};
    }
  }
  return shapes;
}

// Makes the overload of one shape of a record.
class OverloadMaker {
 public:
  OverloadMaker(Compilation& compilation, const OverloadShape& shape)
      : compilation_(compilation), types_(compilation.types), shape_(shape) {}

  essl_symbol* make(const Family& family) const {
    constexpr TypeCode kBias = {TypeKind::Float};
    const BuiltinRecord& record = *family.record;
    size_t count = std::ranges::find(record.parameters, TypeKind::Void, &TypeCode::kind) - record.parameters.begin();
    std::span<essl_member> parameters = compilation_.arena.make_array<essl_member>(count + shape_.with_bias);
    for (size_t index = 0; index < parameters.size(); ++index) {
      const TypeCode& code = index < count ? record.parameters[index] : kBias;
      parameters[index].type = type_of(code);
      parameters[index].qualifiers.direction = code.direction;
    }
    essl_symbol* overload =
        _essl_symbol_new_builtin_function(compilation_.arena, record.name, type_of(record.result), record.operation);
    overload->extension = effective_extension(compilation_.language, family.group->extension);
    overload->parameters = parameters;
    return overload;
  }

 private:
  const essl_type* type_of(const TypeCode& code) const {
    auto resolve = [&](uint8_t size) {
      return size == TypeCode::kAnySize || size == TypeCode::kAnyVectorSize ? shape_.size : size;
    };
    if (code.kind < TypeKind::Float || code.kind > TypeKind::Bool) {
      auto form =
          static_cast<TypeKind>(to_underlying(code.kind) + (code.any_scalar ? to_underlying(shape_.scalar) : 0));
      return types_.with_qualifiers(types_._essl_type_basic(form), code.qualifiers);
    }
    bool integer_form = code.any_scalar && shape_.scalar != TexelScalar::Float;
    bool is_unsigned = code.any_scalar ? shape_.scalar == TexelScalar::Uint : code.is_unsigned;
    const essl_type* vector = types_._essl_type_store_get_basic(
        integer_form ? TypeKind::Int : code.kind, resolve(code.size), PrecisionClass::Bits32, is_unsigned);
    if (code.columns) return types_._essl_type_new_matrix(vector, resolve(code.columns));
    return code.array_length ? types_._essl_type_new_array(vector, code.array_length) : vector;
  }

  Compilation& compilation_;
  essl_type_store& types_;
  const OverloadShape& shape_;
};

}  // namespace

// Where the making of a chain stands: the records that the shader is offered, and the next overload to make.
struct essl_pending_overloads {
  std::span<const Family> families;
  size_t family = 0;
  size_t shape = 0;
};

namespace {

// The next overload of the chain, or null when every one has been made.
essl_symbol* make_next(Compilation& compilation, essl_pending_overloads& pending) {
  for (; pending.family < pending.families.size(); ++pending.family, pending.shape = 0) {
    const Family& family = pending.families[pending.family];
    size_t count = 0;
    const OverloadShapes shapes = shapes_of(compilation, *family.record, count);
    if (pending.shape < count) return OverloadMaker(compilation, shapes[pending.shape++]).make(family);
  }
  return nullptr;
}

// Every record of the full table by name, and in the order of the full table under one name; and where each name's
// records lie among them. Made once for the process, as a shader's table keeps those that it is offered in this order.
struct FamiliesByName {
  FamiliesByName() {
    for (const BuiltinGroup& group : builtin_groups()) {
      for (const BuiltinRecord& record : group.records) families.push_back({&group, &record});
    }
    std::ranges::stable_sort(families, {}, [](const Family& family) { return family.record->name; });
    for (auto first = families.begin(); first != families.end();) {
      const std::string_view name = first->record->name;
      const auto last =
          std::find_if(first, families.end(), [&](const Family& family) { return family.record->name != name; });
      of_name.emplace(name, std::span<const Family>(first, last));
      first = last;
    }
  }

  std::vector<Family> families;
  std::unordered_map<std::string_view, std::span<const Family>> of_name;
};

const FamiliesByName& families_by_name() {
  static const FamiliesByName families;
  return families;
}

size_t group_index(const BuiltinGroup& group) { return &group - builtin_groups().data(); }

}  // namespace

std::span<const Family> essl_builtin_function_table::named(std::string_view name) {
  const auto& of_name = families_by_name().of_name;
  const auto found = of_name.find(name);
  return found == of_name.end() ? std::span<const Family>() : found->second;
}

bool essl_builtin_function_table::offers(const Family& family) const {
  return offered_groups_[group_index(*family.group)];
}

essl_builtin_function_table _essl_build_builtin_function_table(const essl_language_context& language) {
  std::vector<bool> offered;
  offered.reserve(builtin_groups().size());
  for (const BuiltinGroup& group : builtin_groups()) offered.push_back(is_offered(language, group));
  return essl_builtin_function_table(std::move(offered));
}

essl_symbol* _essl_declare_builtin_overloads(Compilation& compilation, const essl_builtin_function_table& table,
                                             std::string_view name) {
  std::vector<Family> offered;
  for (const Family& family : table.named(name)) {
    if (table.offers(family)) offered.push_back(family);
  }
  auto* pending = compilation.arena.make<essl_pending_overloads>(
      essl_pending_overloads{.families = compilation.arena.copy_array<Family>(offered)});
  essl_symbol* first = make_next(compilation, *pending);
  if (first) first->pending_overloads = pending;
  return first;
}

essl_symbol* _essl_next_overload(Compilation& compilation, essl_symbol* overload) {
  if (overload->next_overload || !overload->pending_overloads) return overload->next_overload;
  essl_pending_overloads* pending = std::exchange(overload->pending_overloads, nullptr);
  overload->next_overload = make_next(compilation, *pending);
  if (overload->next_overload) overload->next_overload->pending_overloads = pending;
  return overload->next_overload;
}

void _essl_complete_overloads(Compilation& compilation, essl_symbol* first) {
  for (essl_symbol* overload = first; overload; overload = _essl_next_overload(compilation, overload)) {
  }
}

}  // namespace quor::essl
