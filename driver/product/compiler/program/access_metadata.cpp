// The marks that memory accesses carry for alias analysis and for the clause dependency analysis.
#include "compiler/program/access_metadata.h"

#include <llvm/Analysis/ScopedNoAliasAA.h>
#include <llvm/IR/MDBuilder.h>

using namespace llvm;

namespace quor {
namespace {

// Attaches metadata to memory accesses and reads it back. A slot mark is an alias scope whose
// domain has one of these two names; the writer and the reader both take the name from here, so a
// mark for slot 7 is found for slot 7 and not for slot 6.
StringRef getOmitDomainName(bool forSlot7) { return forSlot7 ? "OmitDepSlot7" : "OmitDepSlot6"; }

}  // namespace

void copyAliasMetadata(Instruction& destination, const Instruction& source) {
  destination.setAAMetadata(source.getAAMetadata());
  // The alias metadata above is overwritten, but without a mark on the source the destination
  // keeps its own.
  if (MDNode* mark = source.getMetadata(LLVMContext::MD_invariant_load)) {
    destination.setMetadata(LLVMContext::MD_invariant_load, mark);
  }
}

MDNode* getAttributeAccessTag(LLVMContext& context, uint64_t offset, bool constant) {
  MDBuilder builder(context);
  MDNode* attribute = builder.createTBAANode("attr", builder.createTBAARoot("TBAA Attributes"));
  MDNode* base = builder.createTBAAStructTypeNode("attraccess", {{attribute, offset}});
  return builder.createTBAAStructTagNode(base, attribute, offset, constant);
}

void markOmitDependencySlot(Instruction& access, bool forSlot7) {
  MDBuilder builder(access.getContext());
  // The scope is new on each call, while the domain is uniqued by its name, which the reader
  // compares.
  MDNode* scope = builder.createAnonymousAliasScope(builder.createAliasScopeDomain(getOmitDomainName(forSlot7)));
  // Concatenation keeps the scopes that the access already has, and accepts null where it has
  // none.
  access.setMetadata(LLVMContext::MD_alias_scope, MDNode::concatenate(access.getMetadata(LLVMContext::MD_alias_scope),
                                                                      MDNode::get(access.getContext(), scope)));
}

bool hasOmitDependencySlotMark(const MDNode* scopes, bool forSlot7) {
  return scopes && any_of(scopes->operands(), [&](const MDOperand& scope) {
           const MDNode* domain = AliasScopeNode(cast<MDNode>(scope)).getDomain();
           // An anonymous domain refers to itself in operand 0, so the cast gives null and its
           // scope isn't taken for a mark.
           auto* name = domain ? dyn_cast<MDString>(domain->getOperand(0)) : nullptr;
           return name && name->getString() == getOmitDomainName(forSlot7);
         });
}

}  // namespace quor
