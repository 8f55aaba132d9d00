#include "compiler/opencl/frontend/builtin_lookup.h"

#include <clang/AST/ASTContext.h>
#include <clang/AST/Attr.h>
#include <clang/AST/Decl.h>
#include <clang/Sema/Lookup.h>
#include <clang/Sema/Scope.h>
#include <clang/Sema/Sema.h>

#include <algorithm>
#include <cstring>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/diagnostics.h"

namespace quor {
namespace {

constexpr size_t kNameBufferBytes = 100;  // A longer name is matched on its first 99 characters.
constexpr const char* kParameterNameFormat = "a%u";
// Before the extension that an overload requires, in an annotation that the use check reads.
constexpr const char* kExtensionMarker = "opencl_extension:";

// The language address space of a type string's number.
clang::LangAS language_address_space(unsigned number) {
  switch (number) {
    case 1: return clang::LangAS::opencl_global;
    case 2: return clang::LangAS::opencl_local;
    case 3: return clang::LangAS::opencl_constant;
    case 4: return clang::LangAS::opencl_private;
    case 5: return clang::LangAS::opencl_generic;
    default: return clang::LangAS::Default;
  }
}

clang::QualType with_address_space(clang::ASTContext& context, clang::QualType type, unsigned number) {
  clang::LangAS space = language_address_space(number);
  return space == clang::LangAS::Default ? type : context.getAddrSpaceQualType(type, space);
}

clang::QualType find_type(clang::ASTContext& context, llvm::StringRef name) {
  clang::IdentifierInfo& identifier = context.Idents.get(name);
  for (clang::NamedDecl* decl : context.getTranslationUnitDecl()->lookup(&identifier)) {
    if (auto* type_name = llvm::dyn_cast<clang::TypedefNameDecl>(decl)) return context.getTypedefType(type_name);
    if (auto* tag = llvm::dyn_cast<clang::TagDecl>(decl)) return context.getTagDeclType(tag);
  }
  return {};
}

}  // namespace

clang::QualType clcc_builtin_parse_type(clang::ASTContext& context, llvm::StringRef text) {
  llvm::SmallVector<unsigned, 4> spaces;
  unsigned current_space = 0;
  unsigned pointers = 0;
  bool is_const = false;
  bool is_volatile = false;
  while (!text.empty()) {
    if (text.consume_front("%")) {
      size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
      text.substr(0, digits).getAsInteger(10, current_space);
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
  if (type.isNull()) return type;
  type = with_address_space(context, type, current_space);
  if (is_const) type.addConst();
  if (is_volatile) type.addVolatile();
  for (unsigned level = 0; level < pointers; ++level) {
    type = context.getPointerType(type);
    if (level < spaces.size()) type = with_address_space(context, type, spaces[level]);
  }
  return type;
}

void clcc_builtin_declare(clcc_builtin_request& request, const char* name, const clcc_builtin_overload& overload) {
  if (overload.minimum_version > 0 && uint32_t(overload.minimum_version) > request.version) return;
  if (overload.extension && clcc_is_macro_extension(overload.extension) &&
      !request.extensions.is_supported(overload.extension, request.version))
    return;
  clang::ASTContext& context = request.context;
  clang::QualType result = clcc_builtin_parse_type(context, overload.return_type);
  if (result.isNull()) return;
  clang::Scope* unit_scope = request.scope;
  while (unit_scope && unit_scope->getParent()) unit_scope = unit_scope->getParent();

  llvm::SmallVector<clang::QualType, 8> parameters;
  for (unsigned index = 0; index < overload.parameter_count(); ++index) {
    clang::QualType type = clcc_builtin_parse_type(context, overload.parameter_types[index]);
    if (type.isNull()) return;
    parameters.push_back(type);
  }
  clang::FunctionProtoType::ExtProtoInfo prototype;
  prototype.Variadic = overload.flags & clcc_builtin_overload::Variadic;
  clang::QualType function_type = context.getFunctionType(result, parameters, prototype);

  clang::TranslationUnitDecl* unit = context.getTranslationUnitDecl();
  clang::IdentifierInfo& identifier = context.Idents.get(name);
  auto* function = clang::FunctionDecl::Create(context, unit, {}, {}, clang::DeclarationName(&identifier),
                                               function_type, nullptr, clang::SC_None, false, false, true);
  function->addAttr(clang::OverloadableAttr::CreateImplicit(context));
  if (overload.extension) {
    std::string marker = std::string(kExtensionMarker) + overload.extension;
    function->addAttr(clang::AnnotateAttr::CreateImplicit(context, marker, nullptr, 0));
  }
  if (overload.flags & clcc_builtin_overload::Const) function->addAttr(clang::ConstAttr::CreateImplicit(context));
  if (overload.flags & clcc_builtin_overload::Pure) function->addAttr(clang::PureAttr::CreateImplicit(context));
  if (overload.flags & clcc_builtin_overload::Convergent)
    function->addAttr(clang::ConvergentAttr::CreateImplicit(context));

  llvm::SmallVector<clang::ParmVarDecl*, 8> parameter_decls;
  for (unsigned index = 0; index < parameters.size(); ++index) {
    char parameter_name[16];
    std::snprintf(parameter_name, sizeof parameter_name, kParameterNameFormat, index);
    parameter_decls.push_back(clang::ParmVarDecl::Create(context, function, {}, {}, &context.Idents.get(parameter_name),
                                                         parameters[index], nullptr, clang::SC_None, nullptr));
  }
  function->setParams(parameter_decls);
  function->setImplicit();
  unit->addDecl(function);
  if (unit_scope) request.sema.PushOnScopeChains(function, unit_scope, false);
  request.result.addDecl(function);
}

clcc_builtin_routine clcc_builtin_match(const char*) { return nullptr; }

clcc_builtin_routine clcc_builtin_match_64(const char*) { return nullptr; }

clcc_builtin_resolver::clcc_builtin_resolver(uint32_t kind, uint32_t address_bits,
                                             const clcc_extension_table& extensions, uint32_t version)
    : extensions_(extensions), version_(version) {
  if (kind == CLCC_DEVICE_KIND_GPU && address_bits == 64) second_matcher_ = clcc_builtin_match_64;
}

bool clcc_builtin_resolver::LookupUnqualified(clang::LookupResult& result, clang::Scope* scope) {
  if (!sema_ || result.getLookupKind() != clang::Sema::LookupOrdinaryName || result.isForRedeclaration()) return false;
  clang::IdentifierInfo* identifier = result.getLookupName().getAsIdentifierInfo();
  if (!identifier) return false;
  char name[kNameBufferBytes] = {};
  std::strncpy(name, identifier->getNameStart(), kNameBufferBytes - 1);
  clcc_builtin_request request{extensions_, version_, sema_->getASTContext(), *sema_, scope, result};
  bool found = false;
  if (clcc_builtin_routine routine = clcc_builtin_match(name)) {
    routine(request);
    found = true;
  }
  if (second_matcher_) {
    if (clcc_builtin_routine routine = second_matcher_(name)) {
      routine(request);
      found = true;
    }
  }
  if (!found) {
    unresolved_.insert(name);
    return false;
  }
  result.resolveKind();
  return !result.empty();
}

void clcc_builtin_resolver::explain_unresolved(clcc_diag_consumer& diagnostics) const {
  for (const std::string& name : unresolved_) {
    std::string quoted = "'" + name + "'";
    bool reported =
        std::any_of(diagnostics.errors().begin(), diagnostics.errors().end(), [&](const std::string& error) {
          return error.find("declaration of function " + quoted) != std::string::npos ||
                 error.find("undeclared identifier " + quoted) != std::string::npos;
        });
    if (!reported) continue;
    diagnostics.emit(clcc_diag_level::Note,
                     "the OpenCL C built-in functions are not available yet, so " + quoted + " is not declared");
  }
}

}  // namespace quor
