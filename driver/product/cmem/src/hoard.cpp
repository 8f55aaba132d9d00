// Providers, clients and regions.

#include "cmem/src/hoard.h"

#include <algorithm>

#include "cmem/src/backing.h"

namespace quor {
namespace {

constexpr uint64_t kAlwaysKeptBytes = 16 * kMiB;
constexpr uint64_t kKeptShare = 8;
constexpr uint64_t kTrimSteps = 16;
// Reclaimable bytes younger than this many purge rounds are not trimmed while the driver is busy.
constexpr uint32_t kRecentRounds = 2;
constexpr uint64_t kLargestRegion = uint64_t{1} << 48;

bool is_imported(const cmem_region& region) { return region.provider->kind == BackingKind::Imported; }
cmem_hoard& hoard_of(const cmem_region& region) { return *region.provider->hoard; }

// A reserve of one page or less goes to list 0, and five pages go to list 3, which holds more than
// four and up to eight. The last list takes whatever is larger.
unsigned cache_list_of(uint64_t reserve) {
  return std::min(std::max(ceil_log2(reserve), kPageSizeLog2) - kPageSizeLog2,
                  cmem_hoard_provider::kCacheListCount - 1);
}

// Charge and discharge must see the same client and committed size, so both fields may change only
// between a discharge and the next charge. Imported memory is not counted.
void charge(const cmem_region& region) {
  if (region.client && region.client->channel && !is_imported(region)) {
    cutils_memusage_add(*region.client->channel, region.committed);
  }
}

void discharge(const cmem_region& region) {
  if (region.client && region.client->channel && !is_imported(region)) {
    cutils_memusage_sub(*region.client->channel, region.committed);
  }
}

// Sole place that changes a region's reclaimable bytes, which keeps the list, the round stamp and
// the total in step. A change between two nonzero amounts keeps the region's place and its round.
// The total relies on unsigned wraparound: going from 4096 to 0 adds 0 - 4096, which subtracts
// 4096.
void set_reclaimable(cmem_region& region, uint64_t bytes) {
  cmem_hoard& hoard = hoard_of(region);
  if (region.reclaimable == 0 && bytes != 0) {
    hoard.reclaimable.push_back(region);
    region.reclaimable_round = hoard.purge_rounds;
  }
  if (region.reclaimable != 0 && bytes == 0) hoard.reclaimable.remove(region);
  hoard.reclaimable_bytes += bytes - std::exchange(region.reclaimable, bytes);
}

// Lists are kept in ascending order of reserve, which take_from_cache relies on to stop early.
// Among equal sizes the newest comes first and is reused first.
void add_to_cache(cmem_region& region) {
  auto& list = region.provider->cache[cache_list_of(region.reserve)];
  auto larger =
      std::find_if(list.begin(), list.end(), [&](cmem_region& other) { return other.reserve >= region.reserve; });
  if (larger == list.end())
    list.push_back(region);
  else
    list.insert_before(*larger, region);
}

void remove_from_cache(cmem_region& region) { region.provider->cache[cache_list_of(region.reserve)].remove(region); }

cmem_region* take_from_cache(cmem_hoard_provider& provider, uint64_t committed, uint64_t reserve) {
  // A cached region may be at most twice the request, so 64 KiB never ties up more than 128 KiB.
  // An imported provider has a single region, which is accepted whatever its excess.
  uint64_t largest = provider.kind == BackingKind::Imported ? kLargestRegion : 2 * reserve;
  for (unsigned list = cache_list_of(reserve); list <= cache_list_of(largest); ++list) {
    for (cmem_region& region : provider.cache[list]) {
      if (region.reserve > largest) return nullptr;
      // A region with too little committed is skipped, not grown.
      if (region.reserve < reserve || region.committed < committed) continue;
      remove_from_cache(region);
      return &region;
    }
  }
  return nullptr;
}

cmem_region* add_region(cmem_hoard_provider& provider, uint64_t committed, uint64_t reserve) {
  auto* region = cmem_hoard_record_new<cmem_region>(*provider.hoard);
  if (!region) return nullptr;
  *region = {.reserve = reserve, .committed = committed, .provider = &provider};
  provider.hoard->regions.push_back(*region);
  return region;
}

void remove_region(cmem_region& region) {
  hoard_of(region).regions.remove(region);
  cmem_hoard_record_free(hoard_of(region), &region);
}

Result allocate_memory(cmem_region& region) {
  return cmem_backing_of(region).allocate(*hoard_of(region).context, region, region.provider->flags);
}

// The caller holds the hoard's lock. The new region has no client yet, but it is not on the
// reclaimable list either, so the trim below cannot take it.
cmem_region* create_region(cmem_hoard_provider& provider, uint64_t committed, uint64_t reserve) {
  cmem_hoard& hoard = *provider.hoard;
  cmem_region* region = add_region(provider, committed, reserve);
  if (!region) return nullptr;
  if (failed(allocate_memory(*region))) {
    // On failure, mappings and reclaimable memory are given up without a limit, and the allocation
    // is tried once more before the request fails.
    cmem_hoard_drop_mappings(hoard, kUnlimitedBudget);
    cmem_hoard_shrink(hoard, kUnlimitedBudget);
    if (failed(allocate_memory(*region))) {
      remove_region(*region);
      return nullptr;
    }
  }
  hoard.committed_bytes += region->committed;
  cmem_hoard_trim_excess(hoard);
  return region;
}

// The region is in no cache list.
void destroy_region(cmem_region& region) {
  cmem_hoard& hoard = hoard_of(region);
  // Windows and aliases go before the memory they refer to.
  cmem_region_close_windows(region, true);
  cmem_region_break_aliases(region);
  discharge(region);
  set_reclaimable(region, 0);
  // Imported memory is not freed here; just its record goes.
  if (!is_imported(region)) {
    hoard.committed_bytes -= region.committed;
    if (failed(cmem_backing_of(region).free(*hoard.context, region))) {
      // The kernel still has the memory, so the record moves to the unfreed list for a later
      // attempt. Its bytes have already left committed_bytes.
      hoard.regions.remove(region);
      return hoard.unfreed.push_back(region);
    }
  }
  remove_region(region);
}

// A free that fails leaves the memory where it was, so offering it again can free nothing twice.
void free_unfreed(cmem_hoard& hoard) {
  for (cmem_region& region : hoard.unfreed) {
    if (failed(cmem_backing_of(region).free(*hoard.context, region))) continue;
    hoard.unfreed.remove(region);
    cmem_hoard_record_free(hoard, &region);
  }
}

Result read_back_committed(cmem_region& region) {
  uint64_t committed;
  TRY(cmem_backing_of(region).query(*hoard_of(region).context, region, committed));
  if (committed == region.committed) return Result::Ok;
  // Set before the committed size, so that the reclaimable amount is worked out from matching
  // values and freshly faulted memory does not look unused.
  region.used = committed;
  cmem_region_set_committed(region, committed);
  return Result::Ok;
}

cmem_hoard_provider* add_provider(cmem_hoard& hoard, BackingKind kind, Flags<MemFlag> flags) {
  auto* provider = cmem_hoard_record_new<cmem_hoard_provider>(hoard);
  if (!provider) return nullptr;
  *provider = {.hoard = &hoard, .kind = kind, .flags = flags};
  hoard.providers.push_back(*provider);
  return provider;
}

void destroy_provider(cmem_hoard_provider& provider) {
  // Regions are destroyed first because they reach the hoard through their provider. Regions still
  // held by a client are not in these lists.
  for (auto& list : provider.cache) {
    while (cmem_region* region = list.pop_front()) destroy_region(*region);
  }
  provider.hoard->providers.remove(provider);
  cmem_hoard_record_free(*provider.hoard, &provider);
}

Flags<MemFlag> provider_flags(Flags<MemFlag> flags) { return flags & (MemFlag::KernelMask | MemFlag::OwnProvider); }

}  // namespace

// Wakes the purge thread when there is something to purge. purge_posted lets one post stand for
// many unlocks, and the exchange runs only if the other conditions hold, so the flag is not set
// without a post.
HoardLock::~HoardLock() {
  bool has_work = hoard_.reclaimable_bytes != 0 || hoard_.idle_window_bytes != 0;
  if (has_work && hoard_.purge_running && !std::exchange(hoard_.purge_posted, true)) hoard_.purge_wanted.post();
}

void* cmem_hoard_record_alloc(cmem_hoard& hoard, size_t size) {
  // The size is kept in the 8 bytes before the record, so that freeing can subtract the same
  // amount. Records start out zeroed and can count on 8-byte alignment only.
  auto* header = static_cast<uint64_t*>(std::calloc(1, sizeof(uint64_t) + size));
  if (!header) return nullptr;
  cutils_memusage_add(*hoard.context->channel(MemChannel::CmemHoard), *header = size);
  return header + 1;
}

void cmem_hoard_record_free(cmem_hoard& hoard, void* record) {
  uint64_t* header = static_cast<uint64_t*>(record) - 1;
  cutils_memusage_sub(*hoard.context->channel(MemChannel::CmemHoard), *header);
  std::free(header);
}

void cmem_hoard_init(cctx_context& context, cmem_hoard& hoard) {
  hoard.context = &context;
  // This provider is part of the hoard and is not in its provider list, so destroy_provider is
  // never applied to it.
  hoard.default_provider = {.hoard = &hoard, .kind = BackingKind::Host};
}

void cmem_hoard_term(cmem_hoard& hoard) {
  HoardLock lock(hoard);
  while (cmem_region* region = hoard.regions.front()) {
    // A region without a client is in a cache list and must leave it first, as destroy_region
    // requires.
    if (!region->client) remove_from_cache(*region);
    destroy_region(*region);
  }
  // What the kernel still refuses goes when the device file is closed.
  free_unfreed(hoard);
  while (cmem_region* region = hoard.unfreed.pop_front()) cmem_hoard_record_free(hoard, region);
  while (cmem_alias_record* alias = hoard.aliases.pop_front()) cmem_hoard_record_free(hoard, alias);
  while (cmem_hoard_provider* provider = hoard.providers.front()) destroy_provider(*provider);
  cutils_ptrdict_term(hoard.providers_by_key);
}

cmem_hoard_provider* cmem_hoard_find_provider(cmem_hoard& hoard, BackingKind kind, Flags<MemFlag> flags) {
  if (kind == BackingKind::Host) return cmem_hoard_default_provider(hoard);
  flags = provider_flags(flags);
  // Requests that differ only in flags dropped by provider_flags share a provider. Kind 2 with
  // flag bits 0x5 gives the key 0x200000005.
  uintptr_t key = uintptr_t{to_underlying(kind)} << 32 | flags.bits();

  HoardLock lock(hoard);
  auto* provider = cutils_ptrdict_find<cmem_hoard_provider>(hoard.providers_by_key, key);
  if (provider) return provider;
  provider = add_provider(hoard, kind, flags);
  if (!provider || !failed(cutils_ptrdict_insert(hoard.providers_by_key, key, provider))) return provider;
  // A provider that is not in the dictionary could not be found again, so it is not kept.
  destroy_provider(*provider);
  return nullptr;
}

// Imported providers stay out of the dictionary, so importing the same memory twice gives two
// providers. A null address gives nullptr.
cmem_hoard_provider* cmem_hoard_import_provider(cmem_hoard& hoard, Flags<MemFlag> flags, base_mem_handle memory,
                                                uint64_t size) {
  HoardLock lock(hoard);
  cmem_hoard_provider* provider =
      memory.address() ? add_provider(hoard, BackingKind::Imported, provider_flags(flags)) : nullptr;
  if (!provider) return nullptr;
  cmem_region* region = add_region(*provider, size, size);
  if (!region) {
    destroy_provider(*provider);
    return nullptr;
  }
  region->handle = memory;
  region->address = memory.address();
  // The region waits in the cache, where the first cmem_region_get finds it. A second get fails
  // until it is put back, because nothing is created for this kind.
  add_to_cache(*region);
  return provider;
}

cmem_client_ptr cmem_hoard_client_create(cmem_hoard_provider* provider, MemChannel channel) {
  if (!provider) return nullptr;
  cmem_hoard& hoard = *provider->hoard;
  HoardLock lock(hoard);
  auto* client = cmem_hoard_record_new<cmem_hoard_client>(hoard);
  if (!client) return nullptr;
  // What the GPU writes or the CPU caches must not share a cache line with its neighbours.
  bool needs_own_lines = provider->flags.has_any(MemFlag::GpuWrite | MemFlag::CpuCached);
  *client = {provider, hoard.context->channel(channel),
             needs_own_lines ? cmem_backing_of(provider->kind).alignment_log2 : 0};
  ++provider->client_count;
  return cmem_client_ptr(client);
}

void cmem_hoard_client_destroy(cmem_hoard_client* client) {
  cmem_hoard_provider& provider = *client->provider;
  HoardLock lock(*provider.hoard);
  cmem_hoard_record_free(*provider.hoard, client);
  // Other providers stay until the hoard ends, so their cached regions can serve later clients. An
  // imported one ends with its last client, whose region must have been put back by then, since
  // destroy_provider looks only in the cache.
  if (--provider.client_count == 0 && provider.kind == BackingKind::Imported) destroy_provider(provider);
}

void cmem_client_deleter::operator()(cmem_hoard_client* client) const { cmem_hoard_client_destroy(client); }

cmem_region* cmem_region_get(cmem_hoard_client& client, uint64_t committed, uint64_t reserve) {
  if (reserve > kLargestRegion) return nullptr;
  reserve = std::max(reserve, kPageSize);
  cmem_hoard_provider& provider = *client.provider;
  HoardLock lock(*provider.hoard);
  // Tells the purge side that the driver is active.
  provider.hoard->idle_rounds = 0;

  cmem_region* region = take_from_cache(provider, committed, reserve);
  if (!region && provider.kind != BackingKind::Imported) region = create_region(provider, committed, reserve);
  if (!region) return nullptr;
  region->client = &client;
  // The whole commit counts as used, so the update below takes a cached region off the reclaimable
  // list.
  region->used = region->committed;
  cmem_region_update_reclaimable(*region);
  charge(*region);
  return region;
}

void cmem_region_put(cmem_region& region) {
  HoardLock lock(hoard_of(region));
  // Faults can change the commit unseen, so the real figure is read before the region is cached.
  // If the query fails, the last known figure stands.
  if (region.provider->flags.has(MemFlag::GrowOnFault) && !is_imported(region)) read_back_committed(region);
  // With nothing committed there is nothing worth caching.
  if (region.committed == 0) return destroy_region(region);

  // Has to come before the client is cleared, or the bytes would stay charged to its channel.
  discharge(region);
  cmem_region_close_windows(region, is_imported(region));
  region.client = nullptr;
  region.used = 0;
  cmem_region_update_reclaimable(region);
  add_to_cache(region);
}

Result cmem_region_refresh(cmem_region& region, uint64_t& used) {
  HoardLock lock(hoard_of(region));
  Result result = read_back_committed(region);
  used = region.used;
  return result;
}

void cmem_region_set_committed(cmem_region& region, uint64_t committed) {
  if (!is_imported(region)) hoard_of(region).committed_bytes += committed - region.committed;
  discharge(region);
  region.committed = committed;
  charge(region);
  cmem_region_update_reclaimable(region);
}

// Imported memory is never reclaimable, and neither is a region in use that has alias references
// or grows on fault. Otherwise 64 KiB committed with 20 KiB used gives 44 KiB; the min avoids
// wrapping when used exceeds committed.
void cmem_region_update_reclaimable(cmem_region& region) {
  bool may_need_more = region.alias_references != 0 || region.provider->flags.has(MemFlag::GrowOnFault);
  bool is_pinned = is_imported(region) || (region.client && may_need_more);
  set_reclaimable(region, is_pinned ? 0 : region.committed - std::min(region.used, region.committed));
}

namespace {

// Regions that became reclaimable in the last `kept_rounds` purge rounds stay; the list is in the order in which they
// became reclaimable, so the walk ends at the first of them.
void shrink_older(cmem_hoard& hoard, uint64_t budget, uint32_t kept_rounds) {
  free_unfreed(hoard);
  for (uint64_t seen = 0; cmem_region* region = hoard.reclaimable.front();) {
    // With purge_rounds at 10 and two kept rounds, regions stamped 9 or 10 stay and one stamped 8
    // goes. Zero kept rounds never stops the walk.
    if (hoard.purge_rounds - region->reclaimable_round < kept_rounds) return;
    // Counted up front, before the amount is cleared. At least one region is handled even for a
    // budget of 0, and the last one may overshoot.
    seen += region->reclaimable;
    if (region->client) {
      uint64_t size = region->used;
      if (!failed(cmem_backing_of(*region).commit(*hoard.context, *region, size)))
        cmem_region_set_committed(*region, size);
      // Takes the region off the list whatever commit did; otherwise a failure would bring the
      // same front() back forever.
      set_reclaimable(*region, 0);
    } else {
      remove_from_cache(*region);
      destroy_region(*region);
    }
    if (seen >= budget) return;
  }
}

}  // namespace

void cmem_hoard_shrink(cmem_hoard& hoard, uint64_t budget) { shrink_older(hoard, budget, 0); }

// Trims gently, a sixteenth of the excess at a time. With 256 MiB committed, an eighth is 32 MiB
// and trimming starts at 48 MiB reclaimable; at 64 MiB the budget is (64 - 32) / 16 = 2 MiB.
void cmem_hoard_trim_excess(cmem_hoard& hoard) {
  uint64_t kept = hoard.committed_bytes / kKeptShare;
  if (hoard.reclaimable_bytes >= kept + kAlwaysKeptBytes)
    shrink_older(hoard, (hoard.reclaimable_bytes - kept) / kTrimSteps, kRecentRounds);
}

}  // namespace quor
