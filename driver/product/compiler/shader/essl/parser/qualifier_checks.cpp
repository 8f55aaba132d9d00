// Which qualifiers suit which declarations.

#include "compiler/shader/essl/parser/parser.h"

namespace quor::essl {
namespace {

using Group = LayoutGroup;
using enum ErrorCode;

// InOut is a storage of its own and isn't covered here. Where it is allowed, it must be named as
// well.
constexpr Flags<Storage> kInOrOut = Storage::In | Storage::Out;

// Pairs a storage with the error for its use in a function. Inputs, uniforms or buffers, and
// outputs have different codes.
struct LocalStorageRule {
  Storage storage;
  ErrorCode code;
  const char* message;
};

constexpr LocalStorageRule kNotInFunctions[] = {
    {Storage::Attribute, S0045, "Attribute declared inside a function"},
    {Storage::In, S0045, "Input variable declared inside a function"},
    {Storage::Uniform, S0046, "Uniform variable declared inside a function"},
    {Storage::Buffer, S0046, "Buffer variable declared inside a function"},
    {Storage::Varying, S0047, "Varying declared inside a function"},
    {Storage::Out, S0047, "Output variable declared inside a function"},
    {Storage::InOut, S0047, "Output variable declared inside a function"},
};

// The groups that only a layout declaration may have.
struct StandaloneRule {
  // One rule may cover several groups, and any one of them is enough to trigger it.
  LayoutGroups groups;
  // A whole message, reported as it stands by check_layout_groups.
  const char* on_variable;
  // Only the end of a message: check_block_qualifiers puts it after "Interface blocks cannot
  // have".
  const char* on_block;
};

// Tried in order, so a declaration that breaks several rules gets the message of the first. Offset
// and Yuv are left out because some variables may have them, so they are checked separately.
constexpr StandaloneRule kStandaloneRules[] = {
    {Group::EarlyFragmentTests,
     "'early_fragment_tests' layout qualifier is only allowed for standalone interface qualifier 'in'",
     "'early_fragment_tests' qualifier"},
    {Group::LocalSize,
     "Local size layout qualifier is only allowed in compute shader for standalone interface qualifier 'in'",
     "local size qualifier"},
    {kPrimitiveGroups, "Primitive mode layout qualifiers are only allowed for standalone interface qualifier 'in'",
     "primitive mode qualifiers"},
    {Group::VertexSpacing, "Vertex spacing layout qualifiers are only allowed for standalone interface qualifier 'in'",
     "vertex spacing qualifiers"},
    {Group::Ordering, "Ordering layout qualifiers are only allowed for standalone interface qualifier 'in'",
     "ordering qualifiers"},
    {Group::PointMode, "'point_mode' layout qualifier is only allowed for standalone interface qualifier 'in'",
     "'point_mode' qualifier"},
    {Group::BlendSupport, "Blend support layout qualifier is only allowed for standalone interface qualifier 'out'",
     "blend qualifiers"},
    {Group::NumViews, "'num_views' layout qualifier is only allowed for standalone interface qualifier 'in'",
     "'num_views' qualifier"},
    {Group::Invocations, "'invocations' layout qualifier is only allowed for standalone interface qualifier 'in'",
     "'invocations' qualifier"},
    {Group::Vertices | Group::MaxVertices,
     "Vertex count layout qualifiers are only allowed for standalone interface qualifier 'out'",
     "vertex count qualifiers"},
};

// Both ends are included. The test is by enum value, so the formats of one scalar type must stay
// next to each other in ImageFormat, and a new one must go between first and last.
struct FormatRange {
  ImageFormat first;
  ImageFormat last;
  const char* scalar_name;
};

// By TexelScalar.
constexpr FormatRange kFormatsOfImage[] = {{ImageFormat::Rgba32f, ImageFormat::Rgba8Snorm, "floating-point"},
                                           {ImageFormat::Rgba32i, ImageFormat::Rgba8i, "integer"},
                                           {ImageFormat::Rgba32ui, ImageFormat::Rgba8ui, "unsigned integer"}};

// By Auxiliary.
constexpr const char* kAuxiliaryInParameter[] = {nullptr, "Qualifier 'centroid' not allowed in parameter declaration",
                                                 "Qualifier 'patch' not allowed in parameter declaration",
                                                 "Qualifier 'sample' not allowed in parameter declaration"};

// None would come out as "sample", so callers test for it first.
const char* auxiliary_name(Auxiliary auxiliary) {
  return auxiliary == Auxiliary::Centroid ? "centroid" : auxiliary == Auxiliary::Patch ? "patch" : "sample";
}

// False for an empty set. Const counts like any other bit: const with in makes 2 and gives true,
// in alone makes 1 and gives false.
bool has_several(Flags<Storage> storage) { return std::popcount(storage.bits()) > 1; }

}  // namespace

// Judges storage by the kind of declaration alone, without the type. The first broken rule ends
// the check, so the order of the tests decides which message the user sees.
void essl_parser::check_storage(DeclarationKind kind, const ParsedQualifiers& qualifiers) const {
  Flags<Storage> storage = qualifiers.storage;
  if (kind == DeclarationKind::Parameter) {
    if (storage.has_any(kPixelLocalStorage | Storage::Shared | Storage::Buffer)) {
      reject(L0001, "Storage qualifier not allowed in parameter declaration");
    }
    if (qualifiers.invariant) reject(L0001, "Qualifier 'invariant' not allowed in parameter declaration");
    // The test for None is needed, as its entry in the table is null.
    if (qualifiers.auxiliary != Auxiliary::None)
      reject(L0001, kAuxiliaryInParameter[static_cast<size_t>(qualifiers.auxiliary)]);
    // Const may be combined with a direction: const in leaves one bit once Const is taken out.
    // Inout is one storage, not In with Out, so it passes too.
    if (has_several(storage.without(Storage::Const))) reject(L0001, "Multiple variable qualifiers specified");
    return;
  }

  // Version 100 uses attribute and varying instead. This comes before the test of InOut below, so
  // that version 100 gets the message about the version.
  if (language_.is_es100() && storage.has_any(kInOrOut | Storage::InOut)) {
    reject(L0001, "Storage qualifier not allowed in GLSL ES version 100");
  }
  // With this extension a fragment output may be declared inout, to read what the framebuffer
  // already holds.
  if (storage.has(Storage::InOut) && !language_._essl_extension_enabled(Extension::FramebufferFetchV2)) {
    reject(L0001, "Parameter qualifier only allowed in parameter declarations");
  }
  // Unlike for parameters, Const counts here, so const uniform has two bits and is rejected. After
  // this, at most one storage is left.
  if (has_several(storage)) reject(L0001, "Multiple variable qualifiers specified");
  // Members may leave out the storage or name one of these four. The return matters: a member
  // named buffer at global scope would otherwise be rejected by the test for variables outside a
  // block.
  if (kind == DeclarationKind::BlockMember) {
    if (storage.without(kInOrOut | Storage::Uniform | Storage::Buffer))
      reject(L0001, "Illegal qualifier for an interface block member");
    return;
  }
  if (storage.has_any(kPixelLocalStorage))
    reject(L0001, "Local storage qualifiers can be used only for interface blocks");
  // Buffer variables in functions are left to the table below, which has a different code for
  // them.
  if (at_global_scope() && storage.has(Storage::Buffer))
    reject(L0001, "Buffer variable declared outside buffer storage block");
  for (const LocalStorageRule& rule : kNotInFunctions) {
    // At most one storage is left by now, so no more than one rule can match.
    if (!at_global_scope() && storage.has(rule.storage)) reject(rule.code, rule.message);
  }
}

// `storage` includes that of an enclosing block.
void essl_parser::check_layout_groups(DeclarationKind kind, const ParsedQualifiers& qualifiers,
                                      Flags<Storage> storage) const {
  LayoutGroups seen = qualifiers.seen;
  for (const StandaloneRule& rule : kStandaloneRules) {
    if (seen.has_any(rule.groups)) reject(S0060, rule.on_variable);
  }
  if (qualifiers.yuv) {
    if (!compilation_.is_stage(ShaderKind::Fragment))
      reject(L0001, "The 'yuv' layout qualifier can only be used in fragment shaders");
    if (!storage.has(Storage::Out)) reject(L0001, "Only 'out' variables can be qualified with the 'yuv' layout");
    // The set must be exactly Yuv. A location beside it makes two bits, so the comparison fails
    // and the variable is rejected.
    if (seen != Group::Yuv)
      reject(L0001, "'out' variables qualified with 'yuv' may not have multiple layout qualifiers");
  }
  // Looks only at storage written on the declaration itself. A member that takes Buffer from its
  // block is caught further down, with the message for block members.
  if (seen.has(Group::Location) && qualifiers.storage.has(Storage::Buffer)) {
    reject(L0001, "Unexpected location qualifier for storage buffer");
  }
  bool may_bind = storage.has(Storage::In) && language_.pragmas.use_input_structured_buffer;
  // Parameters are left out because in and out only give their direction. A parameter with a
  // binding skips this test and is rejected below as a non-interface variable.
  if (storage.has_any(kInOrOut) && kind != DeclarationKind::Parameter &&
      (seen.has_any(kBlockLayoutGroups) || (seen.has(Group::Binding) && !may_bind))) {
    reject(L0001, "Unexpected qualifier on input/output variable");
  }

  if (kind == DeclarationKind::StructMember) {
    // EitherFormat must pass, as the type isn't known yet. If the member turns out not to be an
    // image, check_qualifiers_of_type reports it.
    if (seen.without({Group::Binding, Group::ImageFormat, Group::EitherFormat}))
      reject(L0001, "Unexpected layout qualifier on struct member");
    if (storage) reject(L0001, "Unexpected storage qualifier for struct member");
    // A member takes its interpolation and invariance from the variable that holds the struct.
    if (qualifiers.interpolation != Interpolation::None || qualifiers.invariant || qualifiers.precise)
      reject(L0001, "Only precision qualifiers are allowed on struct members");
  } else if (kind != DeclarationKind::BlockMember && seen &&
             (kind == DeclarationKind::Parameter || !storage.has_any(kInterfaceStorage | Storage::InOut))) {
    // Parameters get here with any layout qualifier, other variables only if their storage isn't
    // part of an interface, such as a constant or a plain local.
    reject(L0001, "Unexpected layout qualifier on non-interface variable");
  }
  // For a block member the storage of the block counts, so centroid needs no in of its own inside
  // an in block.
  if (qualifiers.auxiliary != Auxiliary::None && !storage.has_any(kInOrOut)) {
    reject(L0001, "'%s' qualifier can be used only with 'in' and 'out' qualifiers",
           auxiliary_name(qualifiers.auxiliary));
  }

  if (kind != DeclarationKind::BlockMember) return;
  // Packing and binding belong to the block as a whole. Matrix order is not in this list, so a
  // member of a uniform or buffer block may choose its own.
  if (seen.has_any(Group::Packing | Group::Binding))
    reject(L0001, "Unexpected layout qualifier for an interface block member");
  // Members of pixel-local blocks are rejected here as well, since their storage is neither In nor
  // Out.
  if (seen.has(Group::Location) && !storage.has_any(kInOrOut)) {
    reject(L0001, "Unexpected 'location' qualifier for an interface block member");
  }
  // Only pixel-local blocks give their members a format. The message names the kind of block, and
  // anything but uniform and buffer is called io.
  if (seen.has_any(kFormatGroups) && !storage.has_any(kPixelLocalStorage)) {
    reject(S0060, "Format qualifiers are not allowed for %s block members",
           storage.has(Storage::Uniform)  ? "uniform"
           : storage.has(Storage::Buffer) ? "storage"
                                          : "io");
  }
}

void essl_parser::check_qualifiers_of_type(DeclarationKind kind, ParsedQualifiers& qualifiers,
                                           const essl_type& type) const {
  // EitherFormat is replaced by the group that the type calls for, so the tests below see only one
  // meaning. The set in qualifiers is left as it was.
  LayoutGroups seen = qualifiers.seen.without(Group::EitherFormat);
  if (qualifiers.seen.has(Group::EitherFormat))
    seen |= _essl_kind_is_image(type.kind) ? Group::ImageFormat : Group::PixelLocalFormat;
  if (_essl_kind_is_image(type.kind)) {
    // Waits until here because a repeated format matters only for images.
    if (qualifiers.duplicate_image_format) reject(S0060, "Duplicate image format qualifier");
    if (seen.without({Group::Location, Group::Binding, Group::ImageFormat}))
      reject(S0060, "Invalid layout qualifier for image type");
  } else if (seen.has(Group::ImageFormat)) {
    // Reached only through names that are image formats and nothing else, since a name with both
    // meanings became PixelLocalFormat above.
    reject(S0060, "Image format qualifiers can't be used for non-image types");
  }
  // Reported without ending the parse, unlike the other tests here, so the ones below still run.
  if (seen.has_any(kBlockLayoutGroups | Group::PixelLocalFormat) && kind != DeclarationKind::BlockMember) {
    error(S0060, "Interface block layout qualifiers can't be used for non-block declarations");
  }
  // Arrays are stripped first, so an array of structs is rejected like a single struct.
  if (qualifiers.precision != Precision::None && type.without_arrays().is(TypeKind::Struct)) {
    reject(S0028, "Structure can't have a precision qualifier");
  }
  if (qualifiers.precision != Precision::None && type.is(TypeKind::Bool)) {
    reject(S0028, "Boolean variable can't have a precision qualifier");
  }
  // Leaving the precision out is fine. Only an explicit lower one is rejected.
  if (qualifiers.precision != Precision::None && qualifiers.precision != Precision::High &&
      type.is(TypeKind::AtomicUint)) {
    reject(S0028, "'atomic_uint' type requires 'highp' precision qualifier.");
  }
  if (kind == DeclarationKind::StructMember && seen.has(Group::Binding) && !type.is_opaque()) {
    reject(L0001, "Inside structures, 'binding' qualifier can be used only for samplers and image variables.");
  }
  if (seen.has(Group::Offset) && !type.is(TypeKind::AtomicUint)) {
    reject(S0060, "'offset' layout qualifier is only allowed for 'atomic_uint' type");
  }
  // Parameters are skipped, so an image parameter needs no format. A struct member is checked
  // without regard to storage, because it can't have any of its own.
  if (_essl_kind_is_image(type.kind) &&
      (kind == DeclarationKind::StructMember || qualifiers.storage.has(Storage::Uniform))) {
    check_image_format(qualifiers, type);
  }
}

void essl_parser::check_image_format(const ParsedQualifiers& qualifiers, const essl_type& image) const {
  using enum ImageFormat;
  ImageFormat format = qualifiers.image_format;
  // Comes first so that a missing format gets its own message and not the one about a wrong
  // format.
  if (format == None) reject(S0001, "Image must specify a format layout qualifier.");
  // The scalar type is used as an index, so the table must keep the order of TexelScalar.
  const FormatRange& range = kFormatsOfImage[static_cast<size_t>(image.opaque().scalar)];
  // This exception skips the range test whatever the scalar type of the image, but not the test of
  // memory qualifiers below.
  bool is_internal =
      format == R8 && image.is(TypeKind::Image2D) && language_._essl_extension_enabled(Extension::Internal);
  if ((format < range.first || format > range.last) && !is_internal) {
    reject(S0060, "Invalid format qualifier used with %s image type", range.scalar_name);
  }
  // Only these three formats may be both read and written through one image. With any other, the
  // image must give up one of the two, or both.
  bool is_single_word = format == R32f || format == R32i || format == R32ui;
  if (!is_single_word && !qualifiers.memory.has_any(TypeQualifier::ReadOnly | TypeQualifier::WriteOnly)) {
    reject(S0001, "Image has to be qualified as 'readonly', 'writeonly' or both.");
  }
}

// Splits blocks into three kinds: pixel-local, uniform or buffer, and input or output. The first
// two return early, so what follows them applies only to the last.
void essl_parser::check_block_qualifiers(const ParsedQualifiers& qualifiers) const {
  Flags<Storage> storage = qualifiers.storage;
  LayoutGroups seen = qualifiers.seen;
  if (has_several(storage)) reject(L0001, "Multiple interface block qualifiers specified");
  for (const StandaloneRule& rule : kStandaloneRules) {
    if (seen.has_any(rule.groups)) reject(L0001, "Interface blocks cannot have %s", rule.on_block);
  }
  // Offset and Yuv are missing from the table because variables may have them, so blocks need
  // tests of their own.
  if (seen.has(Group::Offset)) reject(L0001, "Interface blocks cannot have 'offset' qualifier");
  if (seen.has(Group::Yuv)) reject(L0001, "Interface blocks cannot have 'yuv' qualifier");

  if (storage.has_any(kPixelLocalStorage)) {
    // Only names that are purely image formats are rejected. Pixel-local formats and names with
    // both meanings pass, and the return below keeps them from the general ban on formats.
    if (seen.has(Group::ImageFormat))
      reject(S0060, "Image format layout qualifiers are illegal for local storage blocks");
    if (seen.has(Group::Location)) reject(S0060, "Local storage blocks cannot have 'location' qualifier");
    return;
  }
  if (seen.has_any(kFormatGroups)) reject(S0060, "Format qualifiers are illegal for this type of interface block");
  if (!storage.has_any(kInOrOut)) {
    if (seen.has(Group::Location)) {
      reject(L0001, storage.has(Storage::Uniform) ? "Uniform blocks cannot have 'location' qualifier"
                                                  : "Storage blocks cannot have 'location' qualifier");
    }
    if (qualifiers.auxiliary != Auxiliary::None) {
      reject(L0001, "'%s' qualifier can be used only with 'in' and 'out' qualifiers",
             auxiliary_name(qualifiers.auxiliary));
    }
    // Packing, matrix order and binding have not been rejected by now, so uniform and buffer
    // blocks may have them.
    return;
  }
  // Several storages were ruled out at the start, so if it isn't In it must be Out.
  const char* keyword = storage.has(Storage::In) ? "in" : "out";
  if (!language_._essl_extension_enabled(Extension::IoBlocks))
    reject(L0001, "Invalid qualifier '%s' for interface block", keyword);
  if (seen.has_any(kBlockLayoutGroups | Group::Binding)) {
    reject(L0001, "Uniform/buffer storage qualifiers are not allowed for input/output blocks");
  }
  // Comes last, so that only a block that passed all the checks above causes the warning.
  report_._essl_extension_warn_used(Extension::IoBlocks, position(),
                                    "Extension '%s' used, '%s' interface block declared", keyword);
}

}  // namespace quor::essl
