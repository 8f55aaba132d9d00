/*
 * Keeps the GPU memory of one context: it makes allocations, gives them addresses and maps them
 * into the GPU's address space. A request becomes an `Allocation` of one or more pieces, and `add`
 * either places it at once in a zone or, for same-address memory, parks it in `unmapped_` under a
 * cookie until `map` finds a host address for it. `place` enters it in `allocations_` and
 * `by_start_`, and `release` undoes that. The calls from outside take `mutex_`, and the helpers
 * that touch the tables expect it held. `charge` keeps the context's total and the machine's in
 * step.
 */
#include "simulator/kernel/memory_manager.h"

#include <sys/mman.h>

#include <span>

#include "cutils/scope_guard.h"
#include "simulator/kernel/machine.h"

namespace quor::sim {
namespace {

// Same-address memory lies wherever the host maps it. These zones lie where the host maps nothing that it could collide
// with, and all code lies in one 4 GiB window, since blend shaders and calls have 32-bit addresses.
constexpr uint64_t kFirstCookie = 0x40000;
constexpr uint64_t kCookieRange = kGiB;
constexpr uint64_t kExecutableWindow = 0x1000'0000'0000;
constexpr uint64_t kWindowSize = 4 * kGiB;
constexpr uint64_t kDataZone = 0x1100'0000'0000;
constexpr uint64_t kDataZoneSize = 1024 * kGiB;
constexpr uint64_t kMaxPages = 64 * kGiB / kPageSize;

// A page count passed here is held to 64 GiB before it is multiplied, so neither a size in bytes
// nor the sum of two of them can wrap around.
uint64_t bytes_of(uint64_t pages) {
  require(pages <= kMaxPages, ENOMEM);
  return pages * kPageSize;
}

Flags<MemFlag> requested_flags(uint64_t word) {
  require(word <= to_underlying(MemFlag::KernelMask));
  auto flags = Flags<MemFlag>::from_bits(word);
  require(flags.has_any(MemFlag::GpuReadWrite));
  return flags;
}

Flags<Access> rights_of(Flags<MemFlag> flags) {
  return Flags<Access>()
      .set(Access::Read, flags.has(MemFlag::GpuRead))
      .set(Access::Write, flags.has(MemFlag::GpuWrite))
      .set(Access::Execute, flags.has(MemFlag::GpuExecute));
}

void require_protection_allowed(Flags<MemFlag> flags, int protection) {
  require(!(protection & PROT_READ) || flags.has(MemFlag::CpuRead), EPERM);
  require(!(protection & PROT_WRITE) || flags.has(MemFlag::CpuWrite), EPERM);
}

std::shared_ptr<Pages> pages_of_import(const gpu::MemImport::In& request, Flags<MemFlag> flags) {
  require(request.external_handle != 0, EFAULT);
  if (request.type == gpu::ImportType::DmaBuf) {
    return import_dma_buf(*reinterpret_cast<const int*>(request.external_handle), flags.has(MemFlag::GpuWrite));
  }
  require(request.type == gpu::ImportType::UserBuffer);
  const auto& buffer = *reinterpret_cast<const gpu::UserBuffer*>(request.external_handle);
  require(buffer.address != 0 && buffer.length != 0);
  // A buffer need not start on a page. With 4 KiB pages, 0x20 bytes at 0x1ff0 make 0xff0 + 0x20 =
  // 0x1010, so two pages are taken from 0x1000 on.
  uint64_t size = bytes_of(pages_of(buffer.address % kPageSize + buffer.length));
  auto* start = reinterpret_cast<uint8_t*>(align_down(buffer.address, kPageSize));
  // This fails unless the whole range is mapped.
  require(msync(start, size, MS_ASYNC) == 0, EFAULT);
  return std::make_shared<Pages>(-1, 0, start, size);
}

}  // namespace

MemoryManager::MemoryManager() : cookies_(kFirstCookie, kCookieRange), data_zone_(kDataZone, kDataZoneSize) {}

MemoryManager::~MemoryManager() { machine().committed_bytes -= charged_; }

void MemoryManager::charge(Allocation& allocation, uint64_t bytes) {
  // Wraps around when the charge shrinks, which the unsigned sums below undo: from 12288 to 4096
  // the change is 2^64 - 8192, and adding it takes 8192 away. Only growth is checked against the
  // limit, so giving memory back works even when the limit has since been lowered.
  uint64_t change = bytes - allocation.charged;
  require(bytes <= allocation.charged || charged_ + change <= machine().read_settings().memory_limit, ENOMEM);
  allocation.charged = bytes;
  charged_ += change;
  machine().committed_bytes += change;
}

MemoryManager::Allocation& MemoryManager::at(uint64_t address) {
  auto found = by_start_.find(address);
  require(found != by_start_.end());
  return *found->second;
}

std::pair<uint64_t, MemoryManager::Allocation&> MemoryManager::containing(uint64_t address) {
  // The last allocation that starts at or before the address is the only one that can hold it.
  // With starts 0x1000 and 0x5000, 0x5800 finds the second, and the size then decides whether it
  // lies inside.
  auto after = allocations_.upper_bound(address);
  require(after != allocations_.begin());
  auto& [start, allocation] = *std::prev(after);
  require(address - start < allocation.size);
  return {address - start, allocation};
}

gpu::MappedMemory MemoryManager::add(Allocation allocation) {
  // The caller may have charged the allocation already, so a refusal here must take that back. The
  // guard is dismissed before the allocation is moved away, since it refers to it.
  ScopeGuard refund([&] { charge(allocation, 0); });
  bool by_cookie = allocation.flags.has(MemFlag::SameAddress);
  bool is_code = allocation.flags.has(MemFlag::GpuExecute);
  // Code needs a zone of its own, which exists only after `init_executable_zone`, and cannot be
  // same-address memory.
  require(!is_code || (executable_zone_ && !by_cookie));
  if (!by_cookie) allocation.zone = is_code ? &*executable_zone_ : &data_zone_;
  std::optional<uint64_t> address =
      by_cookie ? cookies_.allocate(kPageSize) : allocation.zone->allocate(allocation.size);
  require(address.has_value(), ENOMEM);
  refund.dismiss();

  gpu::MappedMemory result{allocation.flags.bits(), *address, allocation.size / kPageSize};
  if (by_cookie)
    unmapped_.emplace(*address, std::move(allocation));
  else
    place(std::move(allocation), *address);
  return result;
}

void MemoryManager::place(Allocation allocation, uint64_t address) {
  for (const Piece& piece : allocation.pieces) {
    // Native memory starts with as much as was charged for it; imported and aliased pieces count
    // as committed in full.
    uint64_t committed = allocation.origin == Origin::Native ? allocation.charged : piece.size;
    auto region = std::make_shared<Region>(address + piece.position, piece.size, piece.pages->host + piece.offset,
                                           rights_of(allocation.flags), committed, allocation.growth, piece.pages);
    if (!allocation.first_region) allocation.first_region = region;
    space_.map(std::move(region));
  }
  auto placed = allocations_.emplace(address, std::move(allocation)).first;
  by_start_.emplace(address, &placed->second);
}

void MemoryManager::release(uint64_t address) {
  Allocation& allocation = at(address);
  space_.unmap(address, allocation.size);
  if (allocation.zone) allocation.zone->free(address, allocation.size);
  charge(allocation, 0);
  by_start_.erase(address);
  allocations_.erase(address);
}

gpu::MemAlloc::Out MemoryManager::allocate_locked(const gpu::MemAlloc::In& request) {
  Allocation allocation{Origin::Native, requested_flags(request.flags), bytes_of(request.virtual_pages)};
  require(request.virtual_pages != 0 && request.committed_pages <= request.virtual_pages);
  require(!allocation.flags.has(MemFlag::GpuExecute | MemFlag::GpuWrite));
  if (allocation.flags.has(MemFlag::GrowOnFault))
    allocation.growth = bytes_of(std::max<uint64_t>(request.growth_pages, 1));
  allocation.pieces = {{0, pool_.allocate(allocation.size), 0, allocation.size}};
  charge(allocation, bytes_of(request.committed_pages));
  gpu::MappedMemory added = add(std::move(allocation));
  return {added.flags, added.address};
}

gpu::MemAlloc::Out MemoryManager::allocate(const gpu::MemAlloc::In& request) {
  std::lock_guard lock(mutex_);
  return allocate_locked(request);
}

gpu::MappedMemory MemoryManager::import(const gpu::MemImport::In& request) {
  Flags<MemFlag> flags = requested_flags(request.flags);
  require(!flags.has_any(MemFlag::GpuExecute | MemFlag::GrowOnFault));
  std::shared_ptr<Pages> pages = pages_of_import(request, flags);
  std::lock_guard lock(mutex_);
  // The extra pages add address space with nothing behind it: 3 imported pages and 1 extra give a
  // size of 4, while `query` reports 3 as committed.
  return add({Origin::Imported, flags, pages->size + bytes_of(request.extra_pages), {{0, pages, 0, pages->size}}});
}

gpu::MappedMemory MemoryManager::alias(const gpu::MemAlias::In& request) {
  require(request.pieces != 0 && request.piece_count != 0 && request.piece_count <= kMaxPages &&
          request.stride_pages != 0);
  uint64_t stride = bytes_of(request.stride_pages);
  // Both factors are at most `kMaxPages` by now, so their product does not wrap before `bytes_of`
  // checks it.
  Allocation alias{Origin::Alias, requested_flags(request.flags).without(MemFlag::GrowOnFault),
                   bytes_of(request.stride_pages * request.piece_count)};
  alias.flags.set(MemFlag::NeedsMapping, alias.flags.has(MemFlag::SameAddress));

  std::lock_guard lock(mutex_);
  for (const auto& piece : std::span(reinterpret_cast<const gpu::AliasPiece*>(request.pieces), request.piece_count)) {
    uint64_t size = bytes_of(piece.pages);
    bool is_hole = piece.handle == gpu::kWriteSinkHandle;
    // A piece may be shorter than the stride, which leaves the rest of its slot unmapped. An alias
    // cannot be built from another alias, so the one piece at the front of the source holds all
    // its pages.
    require(size != 0 && size <= stride && (is_hole || at(piece.handle).origin != Origin::Alias));
    std::shared_ptr<Pages> pages = is_hole ? pool_.allocate(size) : at(piece.handle).pieces.front().pages;
    uint64_t offset = is_hole ? 0 : bytes_of(piece.first_page);
    require(offset + size <= pages->size);
    // With a stride of 4 pages, the third piece starts at page 8, whatever the sizes of those
    // before it.
    alias.pieces.push_back({alias.pieces.size() * stride, pages, offset, size});
  }
  return add(std::move(alias));
}

void MemoryManager::free(uint64_t address_or_cookie) {
  std::lock_guard lock(mutex_);
  if (auto unmapped = unmapped_.extract(address_or_cookie)) {
    charge(unmapped.mapped(), 0);
    return cookies_.free(address_or_cookie, kPageSize);
  }
  // Same-address memory has no zone once placed. It is released when its host mapping goes, by the
  // callback that `map_cookie` returns.
  require(at(address_or_cookie).zone != nullptr);
  release(address_or_cookie);
}

DeviceMapping MemoryManager::map_cookie(uint64_t cookie, uint64_t size, int protection) {
  Allocation& allocation = unmapped_.at(cookie);
  require(size == allocation.size);
  require_protection_allowed(allocation.flags, protection);
  // Reserves the whole range first, so that the pieces keep their distances and whatever lies
  // between them stays inaccessible. The address that the host picks becomes the GPU address too.
  auto* address = static_cast<uint8_t*>(
      checked(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)));
  ScopeGuard unmap([&] { munmap(address, size); });
  for (const Piece& piece : allocation.pieces) {
    if (piece.pages->fd >= 0) piece.pages->map(address + piece.position, piece.offset, piece.size, protection);
  }
  unmap.dismiss();

  auto gpu_address = reinterpret_cast<uint64_t>(address);
  place(std::move(unmapped_.extract(cookie).mapped()), gpu_address);
  cookies_.free(cookie, kPageSize);
  // Holds only a weak pointer, since the mapping may outlive the manager; there is then nothing
  // left to release.
  return {address, [weak = weak_from_this(), gpu_address] {
            if (std::shared_ptr<MemoryManager> self = weak.lock()) {
              std::lock_guard lock(self->mutex_);
              self->release(gpu_address);
            }
          }};
}

DeviceMapping MemoryManager::map(uint64_t address_or_cookie, uint64_t size, int protection) {
  std::lock_guard lock(mutex_);
  if (unmapped_.contains(address_or_cookie)) return map_cookie(address_or_cookie, size, protection);
  auto [offset, allocation] = containing(address_or_cookie);
  require(allocation.origin == Origin::Native || (allocation.origin == Origin::Imported && offset == 0));
  require_protection_allowed(allocation.flags, protection);
  // Native and imported memory has a single piece, so an offset into the allocation is also one
  // into its pages.
  const Pages& pages = *allocation.pieces.front().pages;
  require(size <= allocation.size - offset);
  return {pages.map(nullptr, offset, size, protection)};
}

void MemoryManager::commit(uint64_t address, uint64_t pages) {
  std::lock_guard lock(mutex_);
  Allocation& allocation = at(address);
  uint64_t bytes = bytes_of(pages);
  require(allocation.origin == Origin::Native && bytes <= allocation.size);
  // Charged first, so that a refusal leaves the region as it was. When shrinking, the pages past
  // the new end are discarded: from 8 pages to 3, the last 5 go.
  charge(allocation, bytes);
  uint64_t before = allocation.first_region->committed.exchange(bytes);
  if (bytes < before) allocation.pieces.front().pages->discard(bytes, before - bytes);
}

uint64_t MemoryManager::query(const gpu::MemQuery::In& request) {
  std::lock_guard lock(mutex_);
  Allocation& allocation = at(request.address);
  if (request.what == gpu::MemQuery::What::Flags) return allocation.flags.bits();
  require(request.what == gpu::MemQuery::What::CommittedPages);
  return (allocation.origin == Origin::Alias ? allocation.size : allocation.first_region->committed.load()) / kPageSize;
}

void MemoryManager::change_flags(const gpu::MemFlagsChange& request) {
  constexpr Flags<MemFlag> kCoherency = MemFlag::CoherentSystem | MemFlag::CoherentLocal;
  std::lock_guard lock(mutex_);
  Allocation& allocation = at(request.address);
  // The mask is compared in 64 bits, so that its high bits are checked as well; only the two
  // coherency flags may change.
  require(allocation.origin == Origin::Imported && (request.mask & ~uint64_t{kCoherency.bits()}) == 0);
  allocation.flags =
      Flags<MemFlag>::from_bits((allocation.flags.bits() & ~request.mask) | (request.flags & request.mask));
}

void MemoryManager::synchronise(const gpu::MemSync& request) {
  std::lock_guard lock(mutex_);
  require(request.size <= at(request.address).size);
  require(request.direction == gpu::SyncDirection::ToGpu || request.direction == gpu::SyncDirection::ToCpu);
}

void MemoryManager::set_sticky(uint64_t address, bool sticky) {
  std::lock_guard lock(mutex_);
  Allocation& allocation = containing(address).second;
  require(allocation.origin == Origin::Imported && (sticky || allocation.sticky_count != 0));
  allocation.sticky_count += sticky ? 1 : -1;
}

bool MemoryManager::is_imported(uint64_t address) {
  std::lock_guard lock(mutex_);
  // The low bits of the address are ignored, so one inside the first page matches while one in a
  // later page does not.
  auto found = by_start_.find(align_down(address, kPageSize));
  return found != by_start_.end() && found->second->origin == Origin::Imported;
}

void MemoryManager::init_executable_zone(uint64_t pages) {
  std::lock_guard lock(mutex_);
  require(!executable_zone_, EPERM);
  // The window's first page stays unmapped, so that no code has an address whose low half is 0.
  require(pages != 0 && bytes_of(pages) < kWindowSize);
  // The zone starts one page in and is smaller than the window by at least a page, so it reaches
  // the window's end at most.
  executable_zone_.emplace(kExecutableWindow + kPageSize, bytes_of(pages));
}

void MemoryManager::init_jit(const gpu::MemJitInit& request) {
  std::lock_guard lock(mutex_);
  require(max_jit_allocations_ == 0, EPERM);
  require(request.max_allocations != 0 && request.physical_page_limit <= request.virtual_pages);
  max_jit_allocations_ = request.max_allocations;
}

std::optional<uint64_t> MemoryManager::allocate_jit(const gpu::JitAllocation& request) {
  std::lock_guard lock(mutex_);
  require(max_jit_allocations_ != 0 && request.id != 0 && !jit_addresses_.contains(request.id));
  // Being full is no refusal: the caller gets no address and can try again after `free_jit`.
  if (jit_addresses_.size() == max_jit_allocations_) return std::nullopt;
  Flags<MemFlag> flags{MemFlag::CpuRead, MemFlag::GpuReadWrite, MemFlag::GrowOnFault};
  uint64_t address =
      allocate_locked({request.virtual_pages, request.committed_pages, request.growth_pages, flags.bits()}).address;
  // Entered only after the allocation succeeded, so a refusal leaves the id free.
  return jit_addresses_[request.id] = address;
}

void MemoryManager::free_jit(uint8_t id) {
  std::lock_guard lock(mutex_);
  auto found = jit_addresses_.extract(id);
  require(!found.empty());
  release(found.mapped());
}

}  // namespace quor::sim
