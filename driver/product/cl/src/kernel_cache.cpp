#include "cl/kernel_cache.h"

#include <array>
#include <cstring>
#include <mutex>

#include "cl/kernel.h"
#include "cl/program.h"

namespace quor {
namespace {

struct CacheEntry {
  qcl_program* program = nullptr;  // Null for a free entry. The kernel's reference keeps it.
  qcl_kernel* kernel = nullptr;    // Holds a reference.
  std::array<char, kKernelCacheNameSize> name{};
  bool in_use = false;
  bool purged = false;  // In use while its program was purged: it goes when it is given back.
};

struct KernelCache {
  std::mutex mutex;
  std::array<CacheEntry, kKernelCacheEntries> entries;
};

KernelCache& the_cache() {
  static KernelCache cache;
  return cache;
}

bool names_match(const CacheEntry& entry, const char* name) {
  return std::strncmp(entry.name.data(), name, kKernelCacheNameSize) == 0;
}

// Takes the entry's kernel out of the cache; the caller releases it, outside the lock.
qcl_kernel* clear(CacheEntry& entry) {
  qcl_kernel* kernel = entry.kernel;
  entry = {};
  return kernel;
}

}  // namespace

qcl_kernel* qcl_kernel_cache_take(qcl_program& program, const char* name, qcl_status& status) {
  KernelCache& cache = the_cache();
  {
    std::scoped_lock lock(cache.mutex);
    for (CacheEntry& entry : cache.entries) {
      if (entry.program != &program || entry.in_use || !names_match(entry, name)) continue;
      entry.in_use = true;
      qcl_retain(*entry.kernel);
      status = QCL_SUCCESS;
      return entry.kernel;
    }
  }
  qcl_kernel* kernel = qcl_kernel_create(program, name, status);
  if (!kernel) return nullptr;
  std::scoped_lock lock(cache.mutex);
  // A program without a live family would keep the entry for good.
  if (program.launch_families.load(std::memory_order_acquire) == 0) return kernel;
  for (CacheEntry& entry : cache.entries) {
    if (entry.program) continue;
    entry.program = &program;
    entry.kernel = kernel;
    std::strncpy(entry.name.data(), name, kKernelCacheNameSize - 1);
    entry.in_use = true;
    qcl_retain(*kernel);
    break;
  }
  return kernel;
}

void qcl_kernel_cache_give_back(qcl_kernel* kernel) {
  if (!kernel) return;
  KernelCache& cache = the_cache();
  qcl_kernel* dropped = nullptr;
  {
    std::scoped_lock lock(cache.mutex);
    for (CacheEntry& entry : cache.entries) {
      if (entry.kernel != kernel || !entry.in_use) continue;
      entry.in_use = false;
      if (entry.purged) dropped = clear(entry);
      break;
    }
  }
  qcl_release(dropped);
  qcl_release(kernel);
}

void qcl_kernel_cache_family_begin(qcl_program& program) {
  program.launch_families.fetch_add(1, std::memory_order_acq_rel);
}

void qcl_kernel_cache_family_end(qcl_program& program) {
  if (program.launch_families.fetch_sub(1, std::memory_order_acq_rel) == 1) qcl_kernel_cache_drop_program(program);
}

void qcl_kernel_cache_drop_program(qcl_program& program) {
  KernelCache& cache = the_cache();
  std::array<qcl_kernel*, kKernelCacheEntries> dropped{};
  {
    std::scoped_lock lock(cache.mutex);
    for (size_t at = 0; at < cache.entries.size(); ++at) {
      CacheEntry& entry = cache.entries[at];
      if (entry.program != &program) continue;
      if (entry.in_use)
        entry.purged = true;
      else
        dropped[at] = clear(entry);
    }
  }
  // Outside the lock: the last kernel of a program releases the program, which may purge again.
  for (qcl_kernel* kernel : dropped) qcl_release(kernel);
}

}  // namespace quor
