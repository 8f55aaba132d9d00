// The kernel driver's memory requests.

#include <sys/mman.h>

#include "base/src/request.h"
#include "osu/sync.h"

namespace quor {
namespace {

using Handle = base_mem_handle;

Flags<MemFlag> flags_from_kernel(uint64_t word) { return Flags<MemFlag>::from_bits(word); }

// Built from the flags that the kernel returns, which may differ from those asked for. Either kind
// of system coherency makes the handle coherent.
Handle describe(Flags<MemFlag> flags) {
  return Handle()
      .set(Handle::kValid, true)
      .set(Handle::kMappable, true)
      .set(Handle::kSameAddress, flags.has(MemFlag::SameAddress))
      .set(Handle::kCpuRead, flags.has(MemFlag::CpuRead))
      .set(Handle::kCpuWrite, flags.has(MemFlag::CpuWrite))
      .set(Handle::kCoherent, flags.has_any(MemFlag::CoherentSystem | MemFlag::CoherentSystemRequired));
}

// `offset` tells the kernel driver what to map: a cookie, or an address inside an allocation.
// `rights` supplies only the protection; with neither right the pages are mapped but cannot be
// accessed.
void* map_device(const base_context& context, Handle rights, uint64_t offset, uint64_t pages) {
  int protection = (rights.get(Handle::kCpuRead) ? PROT_READ : 0) | (rights.get(Handle::kCpuWrite) ? PROT_WRITE : 0);
  void* mapping = osup_device_mmap(pages * kPageSize, protection, context.fd, offset);
  return mapping == MAP_FAILED ? nullptr : mapping;
}

// Address and flags share one word, so the address must have no bits where the flags lie. Address
// zero gives the empty handle, by which the allocating functions report failure.
Handle at_address(Handle description, uint64_t address) {
  return address ? Handle::from_bits(description.bits | address) : Handle();
}

// Mapping a cookie gives the memory its address.
Handle at_cookie(const base_context& context, Handle description, Handle rights, uint64_t cookie, uint64_t pages) {
  void* mapping = map_device(context, rights, cookie, pages);
  // Without a mapping nobody else would hold the cookie, so the memory behind it is given back
  // here. The null address then turns the result into the empty handle.
  if (!mapping) send_request(context, gpu::MemFree{.address = cookie});
  // kMappedHere makes base_mem_free unmap the memory instead of sending MemFree.
  return at_address(description.with(Handle::kMappedHere, true), address_of(mapping));
}

Handle allocate_protected(base_context& context, Flags<MemFlag> flags) {
  // The import takes a pointer to the descriptor, so both must live until it returns. This
  // function's own descriptor is closed afterwards, whether or not the import worked.
  UniqueFd memory(osup_protected_memory_fd());
  int fd = memory.get();
  return memory ? base_mem_import(context, gpu::ImportType::DmaBuf, &fd, flags, 0, nullptr) : Handle();
}

// `value` is written only on success.
Result query(base_context& context, Handle handle, gpu::MemQuery::What what, uint64_t& value) {
  gpu::MemQuery request{.in = {handle.address(), what}};
  TRY(send_request(context, request));
  value = request.value;
  return Result::Ok;
}

Result synchronise(base_context& context, Handle handle, const void* start, uint64_t size,
                   gpu::SyncDirection direction) {
  return send_request(
      context,
      gpu::MemSync{
          .address = handle.address(), .cpu_address = address_of(start), .size = size, .direction = direction});
}

}  // namespace

Handle base_mem_alloc(base_context& context, uint64_t virtual_pages, uint64_t committed_pages, uint64_t growth_pages,
                      Flags<MemFlag> flags) {
  // Protected memory comes from a separate source and is imported, so the page counts are not used
  // for it.
  if (flags.has(MemFlag::Protected)) return allocate_protected(context, flags);
  flags = (flags & MemFlag::KernelMask).without(MemFlag::NeedsMapping);
  // The GPU has to read the code that it executes, so the one right brings the other.
  if (flags.has(MemFlag::GpuExecute)) flags.set(MemFlag::GpuRead);
  gpu::MemAlloc request{.in = {virtual_pages, committed_pages, growth_pages, flags.bits()}};
  if (failed(send_request(context, request))) return {};

  Handle description = describe(flags_from_kernel(request.out.flags));
  // Without SameAddress the kernel has already chosen the GPU address. With it, the returned
  // address is a cookie, and the CPU mapping made from that fixes the address for both sides.
  if (!description.get(Handle::kSameAddress)) return at_address(description, request.out.address);
  return at_cookie(context, description, description, request.out.address, virtual_pages);
}

// What `external_handle` points to depends on `type`; for DmaBuf it is an int holding the
// descriptor. `virtual_pages` may be null, and is filled in before the mapping, so it can be set
// even when the returned handle is empty.
Handle base_mem_import(base_context& context, gpu::ImportType type, const void* external_handle, Flags<MemFlag> flags,
                       uint32_t extra_pages, uint64_t* virtual_pages) {
  gpu::MemImport request{.in = {flags.bits(), address_of(external_handle), type, extra_pages}};
  if (failed(send_request(context, request))) return {};
  const gpu::MappedMemory& imported = request.out;
  if (virtual_pages) *virtual_pages = imported.virtual_pages;

  flags = flags_from_kernel(imported.flags);
  Handle description = describe(flags).set(Handle::kImported, true);
  // Either flag means that the address is still a cookie. Here NeedsMapping alone is enough,
  // whereas base_mem_alloc goes by SameAddress.
  if (!flags.has_any(MemFlag::SameAddress | MemFlag::NeedsMapping)) return at_address(description, imported.address);
  return at_cookie(context, description, description, imported.address, imported.virtual_pages);
}

Handle base_mem_alias(base_context& context, Flags<MemFlag> flags, uint64_t stride_pages,
                      std::span<const gpu::AliasPiece> pieces, uint64_t& virtual_pages) {
  gpu::MemAlias request{.in = {flags.bits(), stride_pages, pieces.size(), address_of(pieces.data())}};
  if (failed(send_request(context, request))) return {};
  virtual_pages = request.out.virtual_pages;

  flags = flags_from_kernel(request.out.flags);
  // An alias is valid but not marked as mappable, so base_mem_map returns null for it. The rights
  // from the kernel's flags are used for the cookie's mapping alone and do not show in the handle.
  Handle description = Handle().set(Handle::kValid, true);
  if (!flags.has(MemFlag::NeedsMapping)) return at_address(description, request.out.address);
  return at_cookie(context, description, describe(flags), request.out.address, virtual_pages);
}

// `pages` matters only for memory mapped by at_cookie, and must then be the full size of that
// mapping: unmapping is what releases it, and a smaller count would leave the rest in place.
Result base_mem_free(base_context& context, Handle handle, uint64_t pages) {
  if (!handle.get(Handle::kMappedHere)) return send_request(context, gpu::MemFree{.address = handle.address()});
  bool unmapped = osup_device_munmap(reinterpret_cast<void*>(handle.address()), pages * kPageSize) == 0;
  return unmapped ? Result::Ok : result_of_errno();
}

void* base_mem_map(base_context& context, Handle handle, uint64_t first_page, uint64_t pages) {
  if (pages == 0 || !handle.get(Handle::kMappable)) return nullptr;
  if (!handle.get(Handle::kImported) || first_page == 0) {
    // Other memory can be mapped from any page, by adding the page's distance to the address.
    return map_device(context, handle, handle.address() + first_page * kPageSize, pages);
  }
  // Imported memory can be mapped from its start only.
  auto* whole = static_cast<uint8_t*>(map_device(context, handle, handle.address(), first_page + pages));
  if (!whole) return nullptr;
  // The unwanted front is dropped again. For `first_page` 2 and `pages` 3, five pages are mapped,
  // two are unmapped, and the result points at the third. The caller later unmaps just its three
  // pages.
  base_mem_unmap(whole, first_page);
  return whole + first_page * kPageSize;
}

void base_mem_unmap(void* mapping, uint64_t pages) { osup_device_munmap(mapping, pages * kPageSize); }

Result base_mem_commit(base_context& context, Handle handle, uint64_t pages) {
  Result result = send_request(context, gpu::MemCommit{.address = handle.address(), .pages = pages});
  // Narrows the errors to two: running out of memory becomes Failure, and anything else, Busy
  // included, becomes BadInput.
  return !failed(result) ? result : result == Result::OutOfMemory ? Result::Failure : Result::BadInput;
}

Result base_mem_query_commit(base_context& context, Handle handle, uint64_t& pages) {
  return query(context, handle, gpu::MemQuery::What::CommittedPages, pages);
}

Result base_mem_query_flags(base_context& context, Handle handle, Flags<MemFlag>& flags) {
  // Stays unset until the query succeeds; TRY returns before it could be read.
  uint64_t word;
  TRY(query(context, handle, gpu::MemQuery::What::Flags, word));
  flags = flags_from_kernel(word);
  return Result::Ok;
}

Result base_mem_flags_change(base_context& context, Handle handle, Flags<MemFlag> flags, Flags<MemFlag> mask) {
  return send_request(context,
                      gpu::MemFlagsChange{.address = handle.address(), .flags = flags.bits(), .mask = mask.bits()});
}

// `cpu_address` is where the range starts in the CPU's mapping, while the handle names the
// allocation that it belongs to.
Result base_mem_sync_to_gpu(base_context& context, Handle handle, const void* cpu_address, uint64_t size) {
  return synchronise(context, handle, cpu_address, size, gpu::SyncDirection::ToGpu);
}

Result base_mem_sync_to_cpu(base_context& context, Handle handle, const void* cpu_address, uint64_t size) {
  return synchronise(context, handle, cpu_address, size, gpu::SyncDirection::ToCpu);
}

Result base_mem_jit_init(base_context& context, uint64_t virtual_pages, uint8_t max_allocations, uint8_t trim_level,
                         uint8_t memory_group, uint64_t physical_page_limit) {
  return send_request(context, gpu::MemJitInit{.virtual_pages = virtual_pages,
                                               .max_allocations = max_allocations,
                                               .trim_level = trim_level,
                                               .memory_group = memory_group,
                                               .physical_page_limit = physical_page_limit});
}

Result base_mem_exec_init(base_context& context, uint64_t virtual_pages) {
  return send_request(context, gpu::MemExecInit{.virtual_pages = virtual_pages});
}

Result base_mem_profile_add(base_context& context, std::string_view text) {
  // The length travels with the pointer, so the text needs no terminator.
  return send_request(context, gpu::MemProfileAdd{.text = address_of(text.data()), .length = uint32_t(text.size())});
}

// The kernel gets a pointer to the caller's array, which must stay in place until the call
// returns.
Result base_sticky_resource_map(base_context& context, std::span<const uint64_t> addresses) {
  return send_request(context,
                      gpu::StickyResourceMap{.count = addresses.size(), .handles = address_of(addresses.data())});
}

Result base_sticky_resource_unmap(base_context& context, std::span<const uint64_t> addresses) {
  return send_request(context,
                      gpu::StickyResourceUnmap{.count = addresses.size(), .handles = address_of(addresses.data())});
}

}  // namespace quor
