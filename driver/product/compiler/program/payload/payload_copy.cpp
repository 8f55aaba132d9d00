// The copy of a function's payload that a clone takes, record by record:
//
//   EBIN  rloc, epta, entrypoint_name, dbug, grel, vlkn, objc
//    |- BFRE  spdb, spdc, spdv, pdsc
//    |   `- SPDf  rt_index, size, type, return_addr
//    `- FNMD  tvar, pilot_name, late_codegen, ret_labels
//
// Each routine copies its record whole and then gives every string, array and sub-record of it a buffer of its own in
// the pool, so that a change to the clone never shows in the original.

#include "compiler/program/payload.h"

using namespace llvm;

namespace quor {
namespace {

// Null stays null.
template <typename Record>
Record* copyRecord(LinearMemoryPool& pool, const Record* source) {
  return source ? pool.create<Record>(*source) : nullptr;
}

// An empty array is null in the copy.
template <typename Element>
Element* copyArray(LinearMemoryPool& pool, const Element* source, size_t count) {
  Element* copy = pool.createArray<Element>(count);
  std::copy_n(source, count, copy);
  return copy;
}

cmpbe_chunk_STRI copyString(LinearMemoryPool& pool, const cmpbe_chunk_STRI& source) {
  return pool.copyString(toStringRef(source));
}

// Code and debug data are raw bytes: the copy is exactly as long, without a terminator.
template <typename Block>
Block copyBytes(LinearMemoryPool& pool, const Block& source) {
  return {source.size, copyArray(pool, source.data, source.size)};
}

cmpbe_chunk_EPTA copyEntryPointPair(LinearMemoryPool& pool, const cmpbe_chunk_EPTA& source) {
  return {copyString(pool, source.sym_lhs_name), source.sym_lhs_offset, copyString(pool, source.sym_rhs_name),
          source.sym_rhs_offset};
}

// Takes a fresh record from the pool and fills it with `copy`; null stays null.
template <typename Record>
Record* copySubRecord(LinearMemoryPool& pool, const Record* source,
                      void (*copy)(Record&, const Record&, LinearMemoryPool&)) {
  if (!source) return nullptr;
  Record* destination = pool.create<Record>();
  copy(*destination, *source, pool);
  return destination;
}

}  // namespace

void cmpbe_chunk_copy_EBIN(cmpbe_chunk_EBIN& destination, const cmpbe_chunk_EBIN& source, LinearMemoryPool& pool) {
  destination = source;
  destination.rloc = copyArray(pool, source.rloc, source.nof_rloc);
  destination.epta = pool.createArray<cmpbe_chunk_EPTA>(source.nof_epta);
  for (uint32_t i = 0; i < source.nof_epta; ++i) destination.epta[i] = copyEntryPointPair(pool, source.epta[i]);
  if (source.entrypoint_name) destination.entrypoint_name = pool.create(copyString(pool, *source.entrypoint_name));
  if (source.dbug) destination.dbug = pool.create(copyBytes(pool, *source.dbug));
  if (source.grel) {
    const cmpbe_chunk_GREL& relocations = *source.grel;
    destination.grel = pool.create(
        cmpbe_chunk_GREL{relocations.nof_global_relo, copyArray(pool, relocations.relo, relocations.nof_global_relo)});
  }
  destination.bfre = copySubRecord(pool, source.bfre, cmpbe_chunk_copy_BFRE);
  destination.vlkn = copyRecord(pool, source.vlkn);
  destination.objc = copyBytes(pool, source.objc);
  destination.fnmd = copySubRecord(pool, source.fnmd, cmpbe_chunk_copy_FNMD);
}

void cmpbe_chunk_copy_BFRE(cmpbe_chunk_BFRE& destination, const cmpbe_chunk_BFRE& source, LinearMemoryPool& pool) {
  destination = source;
  destination.spdb = copyRecord(pool, source.spdb);
  destination.spdc = copyRecord(pool, source.spdc);
  destination.spdf = copySubRecord(pool, source.spdf, cmpbe_chunk_copy_SPDf);
  destination.spdv = copyRecord(pool, source.spdv);
  destination.pdsc = copyRecord(pool, source.pdsc);
}

void cmpbe_chunk_copy_SPDf(cmpbe_chunk_SPDf& destination, const cmpbe_chunk_SPDf& source, LinearMemoryPool& pool) {
  destination = source;
  destination.rt_index = copyArray(pool, source.rt_index, source.rt_count);
  destination.size = copyArray(pool, source.size, source.rt_count);
  destination.type = copyArray(pool, source.type, source.rt_count);
  destination.return_addr = copyArray(pool, source.return_addr, source.rt_count);
}

void cmpbe_chunk_copy_FNMD(cmpbe_chunk_FNMD& destination, const cmpbe_chunk_FNMD& source, LinearMemoryPool& pool) {
  destination = source;
  destination.tvar = copyArray(pool, source.tvar, source.nof_tvar);
  destination.pilot_name = copyString(pool, source.pilot_name);
  destination.late_codegen = copyString(pool, source.late_codegen);
  destination.ret_labels = pool.createArray<cmpbe_chunk_STRI>(source.nof_rt);
  for (uint32_t i = 0; i < source.nof_rt; ++i) destination.ret_labels[i] = copyString(pool, source.ret_labels[i]);
}

}  // namespace quor
