// Declares the overloads of a built-in function when a shader first names it.
#include "compiler/shader/essl/builtins/functions.h"

#include <algorithm>
#include <unordered_map>

#include "compiler/shader/essl/builtins/function_table.h"
#include "cutils/bits.h"

namespace quor::essl {
namespace {

using Family = essl_builtin_function_table::Family;

bool is_offered(const essl_language_context& language, const BuiltinGroup& group) {
  return group.versions.has_any(language.version) && (group.stages & stage_bit(language.stage)) &&
         language._essl_extension_enabled(effective_extension(language, group.extension));
}

// Appends the overloads of records to a chain.
class OverloadMaker {
 public:
  explicit OverloadMaker(Compilation& compilation) : compilation_(compilation), types_(compilation.types) {}

  void add(const Family& family) {
    const BuiltinRecord& record = *family.record;
    auto any_parameter = [&](auto test) { return std::ranges::any_of(record.parameters, test); };
    bool vectors = any_parameter([](const TypeCode& code) { return code.size == TypeCode::kAnyVectorSize; });
    bool sized = vectors || any_parameter([](const TypeCode& code) { return code.size == TypeCode::kAnySize; });
    bool any_scalar = any_parameter([](const TypeCode& code) { return code.any_scalar; });
    bool integers = any_parameter([](const TypeCode& code) { return code.any_scalar && code.kind == TypeKind::Int; });
    size_t count = std::ranges::find(record.parameters, TypeKind::Void, &TypeCode::kind) - record.parameters.begin();

    for (TexelScalar scalar : {TexelScalar::Float, TexelScalar::Int, TexelScalar::Uint}) {
      if (scalar == TexelScalar::Float ? integers : !any_scalar) continue;
      scalar_ = scalar;
      for (size_ = vectors ? 2 : 1; size_ <= (sized ? kMaxVectorSize : 1); ++size_) {
        add_overload(family, count, false);
        if (record.optional_bias && compilation_.is_stage(ShaderKind::Fragment)) add_overload(family, count, true);
      }
    }
  }

  essl_symbol* first() const { return first_; }

 private:
  const essl_type* type_of(const TypeCode& code) const {
    auto resolve = [&](uint8_t size) {
      return size == TypeCode::kAnySize || size == TypeCode::kAnyVectorSize ? size_ : size;
    };
    if (code.kind < TypeKind::Float || code.kind > TypeKind::Bool) {
      auto form = static_cast<TypeKind>(to_underlying(code.kind) + (code.any_scalar ? to_underlying(scalar_) : 0));
      return types_.with_qualifiers(types_._essl_type_basic(form), code.qualifiers);
    }
    bool integer_form = code.any_scalar && scalar_ != TexelScalar::Float;
    bool is_unsigned = code.any_scalar ? scalar_ == TexelScalar::Uint : code.is_unsigned;
    const essl_type* vector = types_._essl_type_store_get_basic(
        integer_form ? TypeKind::Int : code.kind, resolve(code.size), PrecisionClass::Bits32, is_unsigned);
    if (code.columns) return types_._essl_type_new_matrix(vector, resolve(code.columns));
    return code.array_length ? types_._essl_type_new_array(vector, code.array_length) : vector;
  }

  void add_overload(const Family& family, size_t count, bool with_bias) {
    constexpr TypeCode kBias = {TypeKind::Float};
    const BuiltinRecord& record = *family.record;
    std::span<essl_member> parameters = compilation_.arena.make_array<essl_member>(count + with_bias);
    for (size_t index = 0; index < parameters.size(); ++index) {
      const TypeCode& code = index < count ? record.parameters[index] : kBias;
      parameters[index].type = type_of(code);
      parameters[index].qualifiers.direction = code.direction;
    }
    *link_ =
        _essl_symbol_new_builtin_function(compilation_.arena, record.name, type_of(record.result), record.operation);
    (*link_)->extension = effective_extension(compilation_.language, family.group->extension);
    (*link_)->parameters = parameters;
    link_ = &(*link_)->next_overload;
  }

  Compilation& compilation_;
  essl_type_store& types_;
  TexelScalar scalar_ = TexelScalar::Float;
  unsigned size_ = 1;
  essl_symbol* first_ = nullptr;
  essl_symbol** link_ = &first_;
};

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
  OverloadMaker maker(compilation);
  for (const Family& family : table.named(name)) {
    if (table.offers(family)) maker.add(family);
  }
  return maker.first();
}

}  // namespace quor::essl
