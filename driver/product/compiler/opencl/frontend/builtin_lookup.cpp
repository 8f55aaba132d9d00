// Declares a built-in function when semantic analysis first fails to find its name: each overload's types, built from
// its type strings with their address spaces.

#include "compiler/opencl/frontend/builtin_lookup.h"

#include <clang/AST/ASTContext.h>
#include <clang/AST/Attr.h>
#include <clang/AST/Decl.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Sema/IdentifierResolver.h>
#include <clang/Sema/Lookup.h>
#include <clang/Sema/Scope.h>
#include <clang/Sema/Sema.h>

#include <algorithm>
#include <cstring>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/frontend/extension_use.h"

namespace quor {
namespace {

// Turns a failed ordinary name lookup into function declarations. LookupUnqualified asks the name
// matchers for a callback, and the callback offers the name's overload records to the installed
// hook, clcc_builtin_declare. The hook parses the record's type strings, builds an implicit
// function and adds it to the translation unit, from which LookupUnqualified then reads the
// functions back into its result. The hook must therefore be installed, and Sema attached, before
// the first lookup.
constexpr size_t kNameBufferBytes = 100;  // A longer name is matched on its first 99 characters.
constexpr const char* kParameterNameFormat = "a%u";

// The numbers of the address spaces in the type strings, and the language's spaces that they stand for.
struct TypeStringSpace {
  unsigned number;
  clang::LangAS space;
};

constexpr TypeStringSpace kTypeStringSpaces[] = {
    {1, clang::LangAS::opencl_global},  {2, clang::LangAS::opencl_local},   {3, clang::LangAS::opencl_constant},
    {4, clang::LangAS::opencl_private}, {5, clang::LangAS::opencl_generic},
};

// The language address space of a type string's number; none for a number without a space.
clang::LangAS language_address_space(unsigned number) {
  for (const TypeStringSpace& known : kTypeStringSpaces) {
    if (known.number == number) return known.space;
  }
  return clang::LangAS::Default;
}

clang::QualType with_address_space(clang::ASTContext& context, clang::QualType type, unsigned number) {
  clang::LangAS space = language_address_space(number);
  // Number 0, or any other number outside the table, leaves the type without an address space
  // qualifier.
  return space == clang::LangAS::Default ? type : context.getAddrSpaceQualType(type, space);
}

clang::QualType find_type(clang::ASTContext& context, llvm::StringRef name) {
  clang::IdentifierInfo& identifier = context.Idents.get(name);
  // The lookup is in the translation unit's own declarations, so a typedef inside a function
  // cannot change what a type string means.
  for (clang::NamedDecl* decl : context.getTranslationUnitDecl()->lookup(&identifier)) {
    auto* type_name = llvm::dyn_cast<clang::TypedefNameDecl>(decl);
    if (!type_name) continue;
    // A structure keeps its typedef's name (ndrange_t); anything else is its underlying type (uchar4 a vector).
    clang::QualType underlying = type_name->getUnderlyingType();
    return underlying->isStructureType() ? context.getTypedefType(type_name) : underlying;
  }
  return {};
}

void add_attributes(clang::ASTContext& context, clang::FunctionDecl& function, const clcc_builtin_overload& overload) {
  // OpenCL C accepts several functions of one name only if they are overloadable; without this the
  // second overload would clash with the first.
  function.addAttr(clang::OverloadableAttr::CreateImplicit(context));
  if (overload.extension) {
    // For "cl_khr_fp16" the annotation reads "opencl_extension:cl_khr_fp16". The check in
    // extension_use.cpp strips the same marker to learn what a call requires, so both sides must
    // share the constant.
    std::string marker = std::string(kClccExtensionMarker) + overload.extension;
    function.addAttr(clang::AnnotateAttr::CreateImplicit(context, marker, nullptr, 0));
  }
  if (overload.has(clcc_builtin_flag::kConst)) function.addAttr(clang::ConstAttr::CreateImplicit(context));
  if (overload.has(clcc_builtin_flag::kPure)) function.addAttr(clang::PureAttr::CreateImplicit(context));
  if (overload.has(clcc_builtin_flag::kConvergent)) function.addAttr(clang::ConvergentAttr::CreateImplicit(context));
}

}  // namespace

// Reads the prefixes from left to right, then builds the type from the pointed-to type outwards.
// "%*%1!Cuchar4" gives spaces {0, 1}, one pointer level and const: uchar4 becomes global and const
// through the last number, 1, and the pointer around it takes spaces[0], which is 0 and so adds no
// qualifier.
clang::QualType clcc_builtin_parse_type(clang::ASTContext& context, llvm::StringRef text) {
  llvm::SmallVector<unsigned, 4> spaces;
  unsigned current_space = 0;
  unsigned pointers = 0;
  bool is_const = false;
  bool is_volatile = false;
  while (!text.empty()) {
    if (text.consume_front("%")) {
      // When digits fill the rest of the text, find_first_not_of returns npos; the minimum turns
      // that into the remaining length.
      size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
      current_space = 0;  // No digit: no address space.
      if (digits) text.substr(0, digits).getAsInteger(10, current_space);
      // A zero is stored too, because the pointer loop picks a space by its position in the list.
      spaces.push_back(current_space);
      text = text.drop_front(digits);
    } else if (text.consume_front("*")) {
      ++pointers;
    } else if (text.consume_front("!")) {
      if (text.consume_front("C")) {
        is_const = true;
      } else if (text.consume_front("V")) {
        is_volatile = true;
      } else if (!text.empty() && llvm::StringRef("BRW").contains(text.front())) {
        text = text.drop_front();
      }
    } else {
      break;
    }
  }
  clang::QualType type = find_type(context, text);
  // An unknown name ends the parse here, since the qualifiers and pointers below need a real type
  // to wrap.
  if (type.isNull()) return type;
  // The address space, const and volatile go on before any pointer is built, so they qualify the
  // pointed-to type and not the pointer.
  type = with_address_space(context, type, current_space);
  if (is_const) type.addConst();
  if (is_volatile) type.addVolatile();
  for (unsigned level = 0; level < pointers; ++level) {
    type = context.getPointerType(type);
    if (level < spaces.size()) type = with_address_space(context, type, spaces[level]);
  }
  return type;
}

void clcc_builtin_declare(CLCC_BUILTIN_CALLBACK_PARAMETERS, const char* name, const clcc_builtin_overload* overload) {
  uint32_t version = context.getLangOpts().OpenCLVersion;
  // The sign is tested first: a minimum of -1 would become 4294967295 as unsigned and rule out
  // every version. A minimum of 200 drops the overload in a compile for 120.
  if (overload->minimum_version() > 0 && uint32_t(overload->minimum_version()) > version) return;
  // Only extensions that have a macro can drop an overload here. One marked "invalid" has none, so
  // it is still declared, can win overload resolution, and gets its error from the check of calls.
  if (overload->extension && clcc_is_macro_extension(overload->extension) &&
      !extensions.is_supported(overload->extension, version))
    return;
  // All types are resolved before the function is created, so a record with an unknown type leaves
  // no partial declaration behind.
  clang::QualType result = clcc_builtin_parse_type(context, overload->return_type);
  if (result.isNull()) return;
  llvm::SmallVector<clang::QualType, kClccBuiltinMaxParameters> parameters;
  // The count field has four bits and could say 15, but the record's array holds
  // kClccBuiltinMaxParameters strings; the tables must keep the count within that.
  for (unsigned index = 0; index < overload->parameter_count(); ++index) {
    clang::QualType type = clcc_builtin_parse_type(context, overload->parameters[index]);
    if (type.isNull()) return;
    parameters.push_back(type);
  }
  clang::FunctionProtoType::ExtProtoInfo prototype;
  prototype.Variadic = overload->has(clcc_builtin_flag::kVariadic);
  clang::QualType function_type = context.getFunctionType(result, parameters, prototype);

  clang::TranslationUnitDecl* unit = context.getTranslationUnitDecl();
  clang::IdentifierInfo& identifier = preprocessor.getIdentifierTable().get(name);
  auto* function = clang::FunctionDecl::Create(context, unit, {}, {}, clang::DeclarationName(&identifier),
                                               function_type, nullptr, clang::SC_None, false, false, true);
  add_attributes(context, *function, *overload);
  llvm::SmallVector<clang::ParmVarDecl*, kClccBuiltinMaxParameters> parameter_decls;
  for (unsigned index = 0; index < parameters.size(); ++index) {
    char parameter_name[16];
    // Parameters are named a0, a1 and so on; even a ten-digit index fits the 16 bytes with its
    // terminator.
    std::snprintf(parameter_name, sizeof parameter_name, kParameterNameFormat, index);
    parameter_decls.push_back(clang::ParmVarDecl::Create(context, function, {}, {}, &context.Idents.get(parameter_name),
                                                         parameters[index], nullptr, clang::SC_None, nullptr));
  }
  function->setParams(parameter_decls);
  // The extension check skips callees that are not implicit, so without this mark calls of the
  // overload would go unchecked.
  function->setImplicit();
  // This makes the function visible to the translation unit lookup with which LookupUnqualified
  // collects its result.
  unit->addDecl(function);
  // The failed lookup may have started deep inside a function body. Registering the function in
  // the outermost scope and in the identifier resolver lets later ordinary lookups find it from
  // anywhere, without coming back here to declare it again.
  clang::Scope* unit_scope = scope;
  while (unit_scope && unit_scope->getParent()) unit_scope = unit_scope->getParent();
  if (unit_scope) unit_scope->AddDecl(function);
  resolver.AddDecl(function);
}

clcc_builtin_resolver::clcc_builtin_resolver(uint32_t kind, uint32_t address_bits,
                                             const clcc_extension_table& extensions)
    : extensions_(extensions) {
  // For any other device the pointer stays null, and LookupUnqualified skips it.
  if (kind == CLCC_DEVICE_KIND_GPU && address_bits == 64) second_matcher_ = clcc_builtin_match_64;
}

bool clcc_builtin_resolver::LookupUnqualified(clang::LookupResult& result, clang::Scope* scope) {
  // Redeclaration lookups are refused so that a source declaring its own function of this name
  // does not pull in the built-in. Tags, members and other kinds of name are left alone too.
  if (!sema_ || result.getLookupKind() != clang::Sema::LookupOrdinaryName || result.isForRedeclaration()) return false;
  clang::IdentifierInfo* identifier = result.getLookupName().getAsIdentifierInfo();
  if (!identifier) return false;
  char name[kNameBufferBytes] = {};
  // strncpy adds no terminator when it fills its limit; the zeroed buffer's last byte, which is
  // not written, supplies it.
  std::strncpy(name, identifier->getNameStart(), kNameBufferBytes - 1);
  bool found = false;
  // There is no early exit: a name in both tables gets the overloads of both.
  for (auto matcher : {clcc_builtin_match, second_matcher_}) {
    clcc_builtin_callback callback = matcher ? matcher(name) : nullptr;
    if (!callback) continue;
    callback(extensions_, sema_->getASTContext(), sema_->getPreprocessor(), scope, sema_->IdResolver);
    found = true;
  }
  // A callback having run does not mean that anything was declared, as the hook may have turned
  // down every overload; the final test for an empty result covers that case.
  if (!found) return false;
  for (clang::NamedDecl* decl : sema_->getASTContext().getTranslationUnitDecl()->lookup(identifier)) {
    if (llvm::isa<clang::FunctionDecl>(decl)) result.addDecl(decl);
  }
  // Must follow the last addDecl: it settles whether the result is a single function or an
  // overload set.
  result.resolveKind();
  return !result.empty();
}

std::unique_ptr<clcc_builtin_resolver> clcc_builtin_lookup_create(uint32_t kind, uint32_t address_bits,
                                                                  const clcc_extension_table& extensions) {
  // The hook goes in before the resolver exists, because clcc_builtin_offer silently drops records
  // while no hook is set.
  clcc_builtin_set_declare_hook(clcc_builtin_declare);
  return std::make_unique<clcc_builtin_resolver>(kind, address_bits, extensions);
}

}  // namespace quor
