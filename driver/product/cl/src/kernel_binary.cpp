/*
 * Turns the container bytes of one compiled kernel into a qcl_binary that owns its GPU code and
 * the tables a launch needs. qcl_binary_load allocates the record, parses the bytes and hands them
 * to load, which first copies the uniform blocks, symbols, arguments, samplers and program-scope
 * values. It then uploads the code, patches addresses into it and builds the renderer state from
 * what the earlier steps stored. The order matters: symbols are checked against the block sizes,
 * patching needs the code's address, and the state needs the final counts. The record is reference
 * counted, and the last release frees the code with it.
 */
#include "cl/kernel_binary.h"

#include <cstring>
#include <new>

#include "cctx/opencl_module.h"
#include "cl/launch.h"
#include "cmem/heap.h"
#include "compiler/opencl/resource_codes.h"
#include "cutils/scope_guard.h"
#include "gpu/descriptors/shader_flags.h"
#include "gpu/isa/fixups.h"
#include "qbs2/chunk_values.h"

namespace quor {
namespace {

constexpr uint32_t kBlockUnit = 16;
// A power of two: the code is placed on a boundary of 1 << 7 = 128 bytes.
constexpr unsigned kCodeAlignmentLog2 = 7;
// The entry counts its push uniforms in slots of this size, while register locations are in bytes,
// so limits are converted with it: 3 slots hold bytes 0 to 23.
constexpr size_t kPushSlotSize = sizeof(uint64_t);
// Beyond the tables' reach: the GPU's indices are 16 bits, and a kernel has far fewer arguments.
constexpr uint32_t kMaxResourceSlot = 1023;

// The bytes of a value of the type, as a kernel argument holds it: a three-component vector takes four.
uint32_t type_size(const cmpbe_chunk_TYPE& type) {
  constexpr uint8_t kPaddedThree = 4;
  if (const cmpbe_chunk_TPGE* general = type.tpge) {
    // The scalar code is the base-2 logarithm of the byte size. A code of 2 means 4 bytes, so a
    // vector of three such scalars takes 4 * 4 = 16. A vector size of 0 counts as one component.
    const uint32_t component = 1u << static_cast<uint32_t>(general->scalar_size);
    const uint32_t count = general->vector_size == 3 ? kPaddedThree : std::max<uint32_t>(general->vector_size, 1);
    return component * count;
  }
  if (type.tpst) return type.tpst->stride;
  // Recurses into the element, so padding carries over: 4 elements of a padded 16-byte vector give
  // 64 bytes.
  if (type.tpar) return type.tpar->array_size * type_size(type.tpar->element_type);
  if (type.tppo) return 1u << static_cast<uint32_t>(type.tppo->scalar_size);
  if (type.tpqu) return 1u << static_cast<uint32_t>(type.tpqu->scalar_size);
  if (type.tppr) return 1u << static_cast<uint32_t>(type.tppr->scalar_size);
  if (type.tppw) return 1u << static_cast<uint32_t>(type.tppw->scalar_size);
  // A type with none of these descriptions has no size here. In copy_symbols its register copies
  // then get length 0.
  return 0;
}

// The alignment that a pointer to the type needs: a scalar or vector its own size, an array its element's, a
// structure its largest member's.
uint32_t type_alignment(const cmpbe_chunk_TYPE& type) {
  if (type.tpge) return type_size(type);
  if (type.tpar) return type_alignment(type.tpar->element_type);
  if (type.tpst) {
    // Starts at 1 so that a structure without members still has a valid alignment. Members are
    // measured recursively: one holding a 1-byte scalar and a 16-byte vector gives 16.
    uint32_t alignment = 1;
    for (const cmpbe_chunk_TPSE& member : type.tpst->members())
      alignment = std::max(alignment, type_alignment(member.type));
    return alignment;
  }
  if (type.tppo) return type_size(type);
  return 1;
}

// What a kernel parameter is and how the kernel may access it, worked out from its type alone.
// Both shape_of and resource_shape_of produce it, so copy_arguments treats uniforms and resources
// alike.
struct ArgumentShape {
  qcl_arg_kind kind;
  qcl_arg_access access;
};

// What a value argument of the type is; nullopt for a type that no argument of this runtime can have.
std::optional<ArgumentShape> shape_of(const cmpbe_chunk_TYPE& type) {
  using Space = cmpbe_chunk_TPPO_address_space;
  if (const cmpbe_chunk_TPPO* pointer = type.tppo) {
    switch (pointer->address_space) {
      case Space::Global: return ArgumentShape{qcl_arg_kind::Global, qcl_arg_access::ReadWrite};
      case Space::Constant: return ArgumentShape{qcl_arg_kind::Constant, qcl_arg_access::Read};
      case Space::Local: return ArgumentShape{qcl_arg_kind::Local, qcl_arg_access::ReadWrite};
      // A pointer to private memory cannot be handed in from outside the kernel, so copy_arguments
      // rejects the whole program.
      case Space::Private: return std::nullopt;
    }
  }
  if (type.tppr) return ArgumentShape{qcl_arg_kind::Pipe, qcl_arg_access::Read};
  if (type.tppw) return ArgumentShape{qcl_arg_kind::Pipe, qcl_arg_access::Write};
  if (type.tpqu) return ArgumentShape{qcl_arg_kind::Queue, qcl_arg_access::Write};
  if (type.tpge || type.tpst || type.tpar || type.tpma) return ArgumentShape{qcl_arg_kind::Value, qcl_arg_access::Read};
  return std::nullopt;
}

// Sizes are rounded up to whole 16-byte units, so a block of 20 bytes is recorded as 32. This has
// to run before copy_symbols, which checks each symbol's place against these rounded sizes.
Result copy_blocks(qcl_binary& binary, const cmpbe_chunk_CMMN& stage) {
  TRY(binary.block_sizes.reserve(stage.ubuf.count));
  for (uint32_t index = 0; index < stage.ubuf.count; ++index)
    TRY(binary.block_sizes.push_back(align_up(stage.ubuf.sizes[index], kBlockUnit)));
  return Result::Ok;
}

// Every uniform symbol, where its value lies, and the fast-access copies that the entry makes of it. The constants of
// the entry are kept apart.
qcl_status copy_symbols(qcl_binary& binary, const cmpbe_chunk_CMMN& stage, const cmpbe_chunk_EBIN& entry) {
  cmem_heap& heap = binary.device_context->opencl->heap;
  if (failed(binary.symbols.reserve(stage.suni.count))) return QCL_OUT_OF_HOST_MEMORY;
  for (const cmpbe_chunk_SYMB& symbol : stage.suni.symbols()) {
    qcl_binary_symbol record;
    record.copies = cmem_array<qcl_register_copy>(heap);
    record.size = type_size(symbol.type);
    // One address encodes both the block and the place within it: the quotient by the span is the
    // block, the remainder the byte offset. An address of two spans plus 16 is byte 16 of block 2.
    // A symbol without an address lies in no block and skips the range check.
    if (symbol.address != kNoSymbolAddress) {
      record.block = symbol.address / kUniformBufferSpan;
      record.offset = symbol.address % kUniformBufferSpan;
      // The sum is taken in 64 bits, since a large offset plus the size could wrap in 32 bits and
      // pass the check.
      if (record.block >= binary.block_sizes.size() ||
          uint64_t{record.offset} + record.size > binary.block_sizes[record.block])
        return QCL_INVALID_PROGRAM_EXECUTABLE;
      record.in_block = true;
    }
    // The result can be dropped because the reserve above made room for the whole table. No symbol
    // is skipped, so a position in binary.symbols equals the position in the uniform table;
    // register locations, arguments and launch symbols all index by it.
    static_cast<void>(binary.symbols.push_back(std::move(record)));
  }
  const uint32_t push_bytes = entry.fsha.nof_rmu * kPushSlotSize;
  for (const cmpbe_chunk_RLOC& place : entry.register_locations()) {
    // For a 32-bit constant the size field holds half of the value and is no length, so it is
    // exempt here and its real length is checked below.
    if (uint32_t{place.reg_offset} + place.size > push_bytes && place.sym_idx != kRlocConstant32)
      return QCL_INVALID_PROGRAM_EXECUTABLE;
    if (place.sym_idx == kRlocConstant16 || place.sym_idx == kRlocConstant32) {
      // A 16-bit constant is the offset field itself; a 32-bit one takes its high half from the size field.
      constexpr unsigned kHalfBits = 16;
      const bool wide = place.sym_idx == kRlocConstant32;
      // The shift binds tighter than the or: an offset field of 0x5678 and a size field of 0x1234
      // give 0x12345678.
      const uint32_t value = wide ? place.uni_offset | uint32_t{place.size} << kHalfBits : place.uni_offset;
      const uint16_t length = wide ? sizeof(uint32_t) : sizeof(uint16_t);
      if (uint32_t{place.reg_offset} + length > push_bytes) return QCL_INVALID_PROGRAM_EXECUTABLE;
      if (failed(binary.special_registers.push_back({value, place.reg_offset, length}))) return QCL_OUT_OF_HOST_MEMORY;
      continue;
    }
    // The index is checked only after the constants are handled, because their markers are no
    // positions in the symbol table.
    if (place.sym_idx >= binary.symbols.size()) return QCL_INVALID_PROGRAM_EXECUTABLE;
    qcl_binary_symbol& symbol = binary.symbols[place.sym_idx];
    // Whole slots are loaded, so a copy may name bytes beyond the value: they stay zero.
    const uint32_t length =
        place.uni_offset >= symbol.size ? 0 : std::min<uint32_t>(place.size, symbol.size - place.uni_offset);
    if (failed(symbol.copies.push_back({place.reg_offset, place.uni_offset, length}))) return QCL_OUT_OF_HOST_MEMORY;
  }
  return QCL_SUCCESS;
}

// Linear search in which the first match wins. The index is always written, and -1 stands for a
// missing name; load relies on that when it looks up launch symbols and ignores the returned
// pointer.
const cmpbe_chunk_SYMB* find_uniform(const cmpbe_chunk_CMMN& stage, std::string_view name, int32_t& index) {
  for (uint32_t at = 0; at < stage.suni.count; ++at) {
    if (stage.suni.symb[at].name.view() != name) continue;
    index = static_cast<int32_t>(at);
    return &stage.suni.symb[at];
  }
  index = -1;
  return nullptr;
}

// Images are searched before samplers, so an image wins if both tables hold the name.
const cmpbe_chunk_SYMB* find_resource(const cmpbe_chunk_CMMN& stage, std::string_view name) {
  for (const cmpbe_chunk_SSYM* table : {&stage.simg, &stage.ssmp})
    for (const cmpbe_chunk_SYMB& symbol : table->symbols())
      if (symbol.name.view() == name) return &symbol;
  return nullptr;
}

std::optional<ArgumentShape> resource_shape_of(const cmpbe_chunk_TYPE& type) {
  if (!type.tpsa) return std::nullopt;
  std::optional<clcc_resource_type> resource = clcc_resource_type_of(type.tpsa->kind);
  if (!resource) return std::nullopt;
  constexpr std::pair<clcc_resource_shape, qcl_arg_kind> kKinds[] = {
      {clcc_resource_shape::Sampler, qcl_arg_kind::Sampler},
      {clcc_resource_shape::Image1d, qcl_arg_kind::Image1d},
      {clcc_resource_shape::Image1dBuffer, qcl_arg_kind::Image1dBuffer},
      {clcc_resource_shape::Image1dArray, qcl_arg_kind::Image1dArray},
      {clcc_resource_shape::Image2d, qcl_arg_kind::Image2d},
      {clcc_resource_shape::Image2dArray, qcl_arg_kind::Image2dArray},
      {clcc_resource_shape::Image3d, qcl_arg_kind::Image3d},
  };
  for (auto [shape, kind] : kKinds)
    if (shape == resource->shape) return ArgumentShape{kind, static_cast<qcl_arg_access>(resource->access)};
  return std::nullopt;
}

// The entries of the tables that an image or sampler argument fills: a read-only image its texture and the
// attribute after it, a written image its attribute, a read-write one also the attribute after it.
void count_resource(qcl_resource_counts& counts, const qcl_binary_argument& argument) {
  if (argument.resource == qcl_binary_argument::kNoResource) return;
  const uint32_t next = argument.resource + 1;
  if (argument.kind == qcl_arg_kind::Sampler) {
    counts.samplers = std::max(counts.samplers, next);
    return;
  }
  if (argument.access == qcl_arg_access::Read) counts.textures = std::max(counts.textures, next);
  const bool two = argument.access != qcl_arg_access::Write;
  counts.attributes = std::max(counts.attributes, next + (two ? kClccImageReadAttributeOffset : 0));
}

// Each parameter of the kernel is a symbol of the code: a uniform, or an image or sampler whose address is its slot.
qcl_status copy_arguments(qcl_binary& binary, const cmpbe_chunk_CCOM& kernel) {
  if (failed(binary.arguments.reserve(kernel.kern.nof_kpar))) return QCL_OUT_OF_HOST_MEMORY;
  for (uint32_t index = 0; index < kernel.kern.nof_kpar; ++index) {
    const cmpbe_chunk_KPAR& parameter = kernel.kern.kpar[index];
    qcl_binary_argument argument;
    argument.used = parameter.flags == cmpbe_chunk_KPAR_flags::Used;
    const std::string_view name = parameter.uniform_name.view();
    if (const cmpbe_chunk_SYMB* symbol = find_uniform(kernel.cmmn, name, argument.symbol)) {
      std::optional<ArgumentShape> shape = shape_of(symbol->type);
      if (!shape) return QCL_INVALID_PROGRAM_EXECUTABLE;
      argument.kind = shape->kind;
      argument.access = shape->access;
      argument.size = type_size(symbol->type);
      // Only pointers get an alignment from here, namely that of the data they point to. A pointer
      // to a structure whose largest member needs 16 bytes gets 16.
      if (symbol->type.tppo)
        argument.alignment = std::max<uint32_t>(1, type_alignment(symbol->type.tppo->pointed_type));
    } else {
      const cmpbe_chunk_SYMB* resource = find_resource(kernel.cmmn, name);
      std::optional<ArgumentShape> shape = resource ? resource_shape_of(resource->type) : std::nullopt;
      if (!shape) return QCL_INVALID_PROGRAM_EXECUTABLE;
      argument.kind = shape->kind;
      argument.access = shape->access;
      argument.size = sizeof(uint64_t);
      // A resource without an address keeps no slot. The limit check below lets that case through
      // and count_resource leaves the counts alone for it.
      if (resource->address != kNoSymbolAddress) argument.resource = resource->address;
      // Limiting the slot here also keeps the later counts small: the highest slot, 1023, gives a
      // texture or sampler count of 1024, which fits the 16-bit casts in renderer_state.
      if (argument.resource != qcl_binary_argument::kNoResource && argument.resource > kMaxResourceSlot)
        return QCL_INVALID_PROGRAM_EXECUTABLE;
      count_resource(binary.resources, argument);
    }
    static_cast<void>(binary.arguments.push_back(argument));
  }
  return QCL_SUCCESS;
}

// The samplers of the source, which are no parameters: each holds its value.
qcl_status copy_constant_samplers(qcl_binary& binary, const cmpbe_chunk_CCOM& kernel) {
  for (const cmpbe_chunk_SYMB& symbol : kernel.cmmn.ssmp.symbols()) {
    // Sampler parameters share this table with the samplers of the source; what tells them apart
    // is the initial value. Entries without a value or a slot are passed over, not treated as
    // errors.
    if (!symbol.sini || symbol.sini->count == 0 || symbol.address == kNoSymbolAddress) continue;
    if (symbol.address > kMaxResourceSlot) return QCL_INVALID_PROGRAM_EXECUTABLE;
    if (failed(binary.constant_samplers.push_back({symbol.address, symbol.sini->values[0]})))
      return QCL_OUT_OF_HOST_MEMORY;
    // Raises the count that copy_arguments began, since both kinds of sampler live in one table. A
    // constant sampler in slot 2 needs at least 3 entries.
    binary.resources.samplers = std::max(binary.resources.samplers, symbol.address + 1);
  }
  return QCL_SUCCESS;
}

// The initial values of the program-scope structure that the code carries, and where among them pointers lie.
qcl_status copy_program_scope_values(qcl_binary& binary, const cmpbe_chunk_CMMN& stage) {
  const char* name = qcl_launch_symbol_name(qcl_launch_symbol::ProgramScopeInitialValues);
  for (const cmpbe_chunk_SYMB& symbol : stage.suni.symbols()) {
    if (symbol.name.view() != name || !symbol.sini) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(symbol.sini->values);
    // The count is in 32-bit words, so 4 words make 16 bytes. It is widened before multiplying to
    // keep a large count from wrapping.
    const uint64_t size = uint64_t{symbol.sini->count} * sizeof(uint32_t);
    if (failed(binary.program_scope_values.resize(size))) return QCL_OUT_OF_HOST_MEMORY;
    std::copy(bytes, bytes + size, binary.program_scope_values.data());
    for (const cmpbe_chunk_RELO& relocation : std::span(symbol.relo, symbol.nof_relo)) {
      if (relocation.kind != cmpbe_chunk_RELO_kind::InitialValuePointer) continue;
      // A pointer takes 8 bytes and must lie wholly inside the values: with 16 bytes of values,
      // the last accepted offset is 8.
      if (uint64_t{relocation.offset} + sizeof(uint64_t) > size) return QCL_INVALID_PROGRAM_EXECUTABLE;
      if (failed(binary.program_scope_pointers.push_back(relocation.offset))) return QCL_OUT_OF_HOST_MEMORY;
    }
    binary.has_program_scope_values = true;
  }
  return QCL_SUCCESS;
}

// Empty code is not an error: nothing is allocated, and binary.code stays unset, which the two
// patching steps below test for. Otherwise this sets the address that relocation adds and the size
// that bounds the symbol references.
Result qcl_code_upload(qcl_binary& binary, std::span<const uint8_t> code) {
  if (code.empty()) return Result::Ok;
  cmem_gpu_heap& heap = cmem_gpu_program_heap(*binary.device_context);
  TRY(cmem_gpu_upload(heap, binary.code, code.data(), code.size(), kCodeAlignmentLog2));
  binary.code_address = binary.code.address;
  binary.code_size = code.size();
  return Result::Ok;
}

// The code's references to its own address, once it is known.
qcl_status qcl_code_relocate_global(qcl_binary& binary, const cmpbe_chunk_EBIN& entry) {
  if (!entry.grel || !binary.code) return QCL_SUCCESS;
  cmem_mapping mapping;
  if (failed(cmem_gpu_map(binary.code, mapping))) return QCL_OUT_OF_HOST_MEMORY;
  ScopeGuard unmap([&] { cmem_mapping_unmap(mapping); });
  auto* bytes = mapping.data;
  const uint64_t size = entry.objc.size;
  for (uint32_t index = 0; index < entry.grel->nof_global_relo; ++index) {
    const cmpbe_chunk_RELO& relocation = entry.grel->relo[index];
    if (relocation.section_idx != 0) continue;
    // The parameter is unnamed and serves only to choose the word's width. The word goes through
    // memcpy because nothing here guarantees that its offset is aligned. False means that it would
    // reach past the code.
    auto add = [&]<typename Word>(Word) {
      if (uint64_t{relocation.offset} + sizeof(Word) > size) return false;
      Word word;
      std::memcpy(&word, bytes + relocation.offset, sizeof word);
      word = static_cast<Word>(word + binary.code_address);
      std::memcpy(bytes + relocation.offset, &word, sizeof word);
      return true;
    };
    bool applied = false;
    switch (relocation.kind) {
      case cmpbe_chunk_RELO_kind::Address32: applied = add(uint32_t{}); break;
      case cmpbe_chunk_RELO_kind::Address64: applied = add(uint64_t{}); break;
      case cmpbe_chunk_RELO_kind::None: applied = true; break;
      // Leaves applied false, so finding this kind among the code's relocations rejects the
      // program.
      case cmpbe_chunk_RELO_kind::InitialValuePointer: break;  // Only in initial values.
    }
    if (!applied) return QCL_INVALID_PROGRAM_EXECUTABLE;
  }
  // The patched bytes must be made visible to the GPU before the mapping is released by the guard,
  // which runs on return.
  cmem_mapping_sync_to_gpu(mapping);
  return QCL_SUCCESS;
}

// The places of the code that name a symbol only the loader knows: each takes the symbol's address.
qcl_status qcl_code_place_externals(qcl_binary& binary, const cmpbe_chunk_CMMN& stage,
                                    std::span<const qcl_external_symbol> externals) {
  // The mapping is made at the first symbol that has places to patch, so a kernel without such
  // symbols never maps its code. The flag tells the guard whether there is anything to sync and
  // unmap, on success and failure alike.
  cmem_mapping mapping;
  bool mapped = false;
  ScopeGuard unmap([&] {
    if (!mapped) return;
    cmem_mapping_sync_to_gpu(mapping);
    cmem_mapping_unmap(mapping);
  });
  for (const cmpbe_chunk_SYMB& symbol : stage.suni.symbols()) {
    if (symbol.nof_fixp == 0) continue;
    auto external = std::ranges::find_if(
        externals, [&](const qcl_external_symbol& candidate) { return symbol.name.view() == candidate.name; });
    // An external is demanded only for symbols that the code refers to. If the caller supplies
    // none of that name, the program is rejected rather than left with an unpatched reference.
    if (external == externals.end() || !binary.code) return QCL_INVALID_PROGRAM_EXECUTABLE;
    if (!mapped) {
      if (failed(cmem_gpu_map(binary.code, mapping))) return QCL_OUT_OF_HOST_MEMORY;
      mapped = true;
    }
    std::span<uint8_t> code(mapping.data, binary.code_size);
    for (const cmpbe_chunk_FIXP& place : std::span(symbol.fixp, symbol.nof_fixp)) {
      const auto kind = static_cast<gpu::isa::FixupKind>(place.kind);
      if (!gpu::isa::applySymbolReference(kind, code, place.offset, external->address, place.value, place.needs_high))
        return QCL_INVALID_PROGRAM_EXECUTABLE;
    }
  }
  return QCL_SUCCESS;
}

// Packs the descriptor from fields that load has already filled: the code address, block count,
// resource counts and whole-group flag. Called any earlier, it would record stale values. Without
// register preload information, no registers are preloaded.
gpu::RendererState renderer_state(const qcl_binary& binary, const cmpbe_chunk_EBIN& entry) {
  const uint16_t registers = entry.bfre && entry.bfre->spdc ? entry.bfre->spdc->preload_compute : 0;
  const gpu::PreloadWord preload = gpu::PreloadWord()
                                       .set(gpu::PreloadWord::kRegisters, registers)
                                       .set(gpu::PreloadWord::kPushUniformSlots, entry.fsha.nof_rmu);
  return gpu::RendererState()
      .set(gpu::RendererState::kShader, binary.code_address)
      .set(gpu::RendererState::kRegisterAllocation, gpu::allocation_for(entry.fsha.nof_reg))
      .set(gpu::RendererState::kPreload, preload.bits)
      .set(gpu::RendererState::kUniformBufferCount, static_cast<uint8_t>(binary.block_sizes.size()))
      .set(gpu::RendererState::kTextureCount, static_cast<uint16_t>(binary.resources.textures))
      .set(gpu::RendererState::kSamplerCount, static_cast<uint16_t>(binary.resources.samplers))
      .set(gpu::RendererState::kAttributeCount, static_cast<uint16_t>(binary.resources.attributes))
      .set(gpu::RendererState::kNeedsWholeGroup, binary.needs_whole_groups)
      .set(gpu::RendererState::kIeeeFloats, true);
}

qcl_status load(qcl_binary& binary, const cmpbe_chunk_QBS2& root, std::span<const qcl_external_symbol> externals) {
  const cmpbe_chunk_CCOM* kernel = root.ccom;
  if (!kernel || kernel->cmmn.nof_ebin == 0) return QCL_INVALID_PROGRAM_EXECUTABLE;
  const cmpbe_chunk_EBIN& entry = kernel->cmmn.ebin[0];
  constexpr uint32_t kMaxPushSlots = gpu::PreloadWord::kPushUniformSlots.max();
  // Checked before anything is copied, because both counts are later packed into bit fields of
  // limited width, the block count through an 8-bit cast.
  if (entry.fsha.nof_rmu > kMaxPushSlots || kernel->cmmn.ubuf.count > gpu::RendererState::kUniformBufferCount.max())
    return QCL_INVALID_PROGRAM_EXECUTABLE;
  if (failed(copy_blocks(binary, kernel->cmmn))) return QCL_OUT_OF_HOST_MEMORY;
  if (qcl_status status = copy_symbols(binary, kernel->cmmn, entry)) return status;
  if (qcl_status status = copy_arguments(binary, *kernel)) return status;
  if (qcl_status status = copy_constant_samplers(binary, *kernel)) return status;
  if (qcl_status status = copy_program_scope_values(binary, kernel->cmmn)) return status;
  binary.push_slots = entry.fsha.nof_rmu;
  binary.private_size = entry.fsha.tls_size;
  binary.local_size = kernel->kern.workgroup_local_size;
  binary.thread_limit = kernel->kern.thread_limit_hint;
  // Zero in the container means that there is no hint, so presence is derived from the value.
  binary.thread_limit_present = binary.thread_limit != 0;
  if (const cmpbe_chunk_KWGS* required = kernel->kern.workgroup_size) {
    binary.required_size_present = true;
    binary.required_size = {required->x, required->y, required->z};
  }
  const Flags<gpu::ShaderFlag> flags = Flags<gpu::ShaderFlag>::from_bits(entry.fsha.flags);
  // Use of workgroup local memory requires whole groups even if the shader flag is not set.
  binary.needs_whole_groups = binary.local_size != 0 || flags.has(gpu::ShaderFlag::NeedsWholeGroup);
  binary.uses_printf = flags.has(gpu::ShaderFlag::UsesPrintf);
  // Records where the launch finds each value it has to supply. A symbol that the kernel does not
  // use gets -1.
  for (size_t symbol = 0; symbol < kLaunchSymbolCount; ++symbol)
    find_uniform(kernel->cmmn, qcl_launch_symbol_name(static_cast<qcl_launch_symbol>(symbol)),
                 binary.launch_symbols[symbol]);
  // From here on the order is fixed: the upload yields the address, relocation adds it, externals
  // are patched into the same code, and the state takes the address last.
  if (failed(qcl_code_upload(binary, entry.code()))) return QCL_FAILURE;
  if (qcl_status status = qcl_code_relocate_global(binary, entry)) return status;
  if (qcl_status status = qcl_code_place_externals(binary, kernel->cmmn, externals)) return status;
  binary.state = renderer_state(binary, entry);
  return QCL_SUCCESS;
}

// Also serves a binary whose loading stopped halfway, hence the test for code. The GPU memory goes
// first because its handle lives in the record that is deleted next.
void qcl_kernel_program_destroy(qcl_binary* binary) {
  if (binary->code) cmem_gpu_free(binary->code);
  cmem_delete(binary);
}

}  // namespace

qcl_status qcl_binary_load(cctx_context& device_context, std::span<const uint8_t> bytes,
                           std::span<const qcl_external_symbol> externals, qcl_binary*& out) {
  // Cleared at once, so on failure the caller holds null and never a half-loaded binary.
  out = nullptr;
  cmem_heap& heap = device_context.opencl->heap;
  auto* binary = cmem_new<qcl_binary>(heap);
  if (!binary) return QCL_OUT_OF_HOST_MEMORY;
  binary->device_context = &device_context;
  binary->block_sizes = cmem_array<uint32_t>(heap);
  binary->symbols = cmem_array<qcl_binary_symbol>(heap);
  binary->arguments = cmem_array<qcl_binary_argument>(heap);
  binary->special_registers = cmem_array<qcl_special_register>(heap);
  binary->constant_samplers = cmem_array<qcl_constant_sampler>(heap);
  binary->program_scope_values = cmem_array<uint8_t>(heap);
  binary->program_scope_pointers = cmem_array<uint32_t>(heap);
  // Covers each way out before the dismissal: the return inside the try block, an error status and
  // an exception that is not caught here.
  ScopeGuard undo([&] { qcl_kernel_program_destroy(binary); });
  qcl_status status = QCL_SUCCESS;
  try {
    // The container lives only inside this block, so load has to copy whatever the binary keeps
    // instead of pointing into the chunks.
    Qbs2Container container;
    if (failed(container.read(bytes)) || !container.root()) return QCL_INVALID_PROGRAM_EXECUTABLE;
    status = load(*binary, *container.root(), externals);
  } catch (const std::bad_alloc&) {
    status = QCL_OUT_OF_HOST_MEMORY;
  }
  if (status) return status;
  undo.dismiss();
  out = binary;
  return QCL_SUCCESS;
}

void qcl_binary_release(qcl_binary* binary) {
  // fetch_sub returns the count before the decrement, so 1 marks the last reference.
  // Acquire-release ordering makes other threads' earlier use of the binary happen before its
  // destruction. Null is accepted and ignored.
  if (binary && binary->references.fetch_sub(1, std::memory_order_acq_rel) == 1) qcl_kernel_program_destroy(binary);
}

}  // namespace quor
