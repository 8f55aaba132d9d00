// The record types of the timeline. A record's id is its row.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor {

// A format is "@t" for the time and the thread, then a letter for each argument: p a pointer, I 32 bits, L 64 bits,
// s a string.
// clang-format off
#define CINSTR_TL_RECORDS(RECORD) \
  RECORD(NewCtx, "CINSTR_TL_NEW_CTX", "New context", "@tp", "ctx") \
  RECORD(AttribCtxApiType, "CINSTR_TL_ATTRIB_CTX_API_TYPE", "TL attrib ctx api_type", "@tpI", "ctx,api_type") \
  RECORD(AttribCtxApiVersion, "CINSTR_TL_ATTRIB_CTX_API_VERSION", "TL attrib ctx api_version", "@tpI", "ctx,api_version") \
  RECORD(AttribCtxCtxNr, "CINSTR_TL_ATTRIB_CTX_CTX_NR", "TL attrib ctx ctx_nr", "@tpI", "ctx,ctx_nr") \
  RECORD(RetCtxCtx, "CINSTR_TL_RET_CTX_CTX", "TL context retains context", "@tpp", "ctx1,ctx2") \
  RECORD(NewLpu, "CINSTR_TL_NEW_LPU", "New processing unit", "@tp", "lpu") \
  RECORD(AttribLpuLpuNr, "CINSTR_TL_ATTRIB_LPU_LPU_NR", "TL attrib lpu lpu_nr", "@tpI", "lpu,lpu_nr") \
  RECORD(LifelinkLpuCtx, "CINSTR_TL_LIFELINK_LPU_CTX", "TL processing unit lives as long as context", "@tpp", "lpu,ctx") \
  RECORD(NewQueue, "CINSTR_TL_NEW_QUEUE", "New queue", "@tp", "queue") \
  RECORD(AttribQueueDeviceName, "CINSTR_TL_ATTRIB_QUEUE_DEVICE_NAME", "TL attrib queue device_name", "@tps", "queue,device_name") \
  RECORD(RetQueueCtx, "CINSTR_TL_RET_QUEUE_CTX", "TL queue retains context", "@tpp", "queue,ctx") \
  RECORD(NewCommand, "CINSTR_TL_NEW_COMMAND", "New command", "@tp", "command") \
  RECORD(AttribCommandApiName, "CINSTR_TL_ATTRIB_COMMAND_API_NAME", "TL attrib command api_name", "@tpI", "command,api_name") \
  RECORD(RetCommandQueue, "CINSTR_TL_RET_COMMAND_QUEUE", "TL command retains queue", "@tpp", "command,queue") \
  RECORD(NewClosure, "CINSTR_TL_NEW_CLOSURE", "New closure", "@tp", "closure") \
  RECORD(NewEvent, "CINSTR_TL_NEW_EVENT", "New event", "@tp", "event") \
  RECORD(DepCommandEvent, "CINSTR_TL_DEP_COMMAND_EVENT", "TL event depends on command", "@tpp", "command,event") \
  RECORD(RetEventCtx, "CINSTR_TL_RET_EVENT_CTX", "TL event retains context", "@tpp", "event,ctx") \
  RECORD(DepEventCommand, "CINSTR_TL_DEP_EVENT_COMMAND", "TL commands depends on event", "@tppI", "event,command,implicit_dependency") \
  RECORD(RetClosureCommand, "CINSTR_TL_RET_CLOSURE_COMMAND", "TL closure retains command", "@tpp", "closure,command") \
  RECORD(NewAtom, "CINSTR_TL_NEW_ATOM", "New atom", "@tpIII", "atom,atom_nr,atom_type,atom_subtype") \
  RECORD(RetClosureAtom, "CINSTR_TL_RET_CLOSURE_ATOM", "TL closure retains atom", "@tpp", "closure,atom") \
  RECORD(RetAtomCtx, "CINSTR_TL_RET_ATOM_CTX", "TL atom retains context", "@tpp", "atom,ctx") \
  RECORD(RetClosureLpu, "CINSTR_TL_RET_CLOSURE_LPU", "TL closure retains processing unit", "@tpp", "closure,lpu") \
  RECORD(DelCtx, "CINSTR_TL_DEL_CTX", "Deleted context", "@tp", "ctx") \
  RECORD(DelQueue, "CINSTR_TL_DEL_QUEUE", "Deleted queue", "@tp", "queue") \
  RECORD(DelCommand, "CINSTR_TL_DEL_COMMAND", "Deleted command", "@tp", "command") \
  RECORD(DelEvent, "CINSTR_TL_DEL_EVENT", "Deleted event", "@tp", "event") \
  RECORD(NretClosureAtom, "CINSTR_TL_NRET_CLOSURE_ATOM", "TL closure releases atom", "@tpp", "closure,atom") \
  RECORD(DelAtom, "CINSTR_TL_DEL_ATOM", "Deleted atom", "@tp", "atom") \
  RECORD(NretAtomCtx, "CINSTR_TL_NRET_ATOM_CTX", "TL atom releases context", "@tpp", "atom,ctx") \
  RECORD(NretClosureLpu, "CINSTR_TL_NRET_CLOSURE_LPU", "TL closure releases processing unit", "@tpp", "closure,lpu") \
  RECORD(NretClosureCommand, "CINSTR_TL_NRET_CLOSURE_COMMAND", "TL closure releases command", "@tpp", "closure,command") \
  RECORD(NewKernel, "CINSTR_TL_NEW_KERNEL", "New kernel", "@tp", "kernel") \
  RECORD(AttribKernelName, "CINSTR_TL_ATTRIB_KERNEL_NAME", "TL attrib kernel name", "@tps", "kernel,name") \
  RECORD(DelKernel, "CINSTR_TL_DEL_KERNEL", "Deleted kernel", "@tp", "kernel") \
  RECORD(AttribThreadApiName, "CINSTR_TL_ATTRIB_THREAD_API_NAME", "", "@tI", "api_name") \
  RECORD(BlockQueue, "CINSTR_TL_BLOCK_QUEUE", "TL thread blocked until queued commands are finished", "@tp", "queue") \
  RECORD(NblockQueue, "CINSTR_TL_NBLOCK_QUEUE", "TL thread unblocked", "@tp", "queue") \
  RECORD(AttribClosureTimestamps, "CINSTR_TL_ATTRIB_CLOSURE_TIMESTAMPS", "TL attrib closure timestamps", "@tpLL", "closure,timestamp_start,timestamp_end") \
  RECORD(RetClosureKernel, "CINSTR_TL_RET_CLOSURE_KERNEL", "TL closure retains kernel", "@tpp", "closure,kernel") \
  RECORD(Enum, "CINSTR_TL_ENUM", "Timeline value", "sIs", "arg_name,enum_value,enum_name") \
  RECORD(ProcessAttrib, "CINSTR_PROCESS_ATTRIB", "Process attributes", "I", "process_id")
// clang-format on

enum class RecordType : uint32_t {
// Keeps only the name in front of the comma and drops the four strings. Without explicit values
// the enumerators count up from 0: NewCtx is 0, AttribCtxApiType is 1 and RetCtxCtx, the fifth
// entry, is 4.
#define CINSTR_TL_ENUMERATOR(type, ...) type,
  // The enum and the table below expand the same list, so an enumerator is also the index of its
  // row. TimelineEncoder writes the enumerator as the 32-bit id in front of a record, and
  // write_metadata numbers the rows by counting. A new entry in the middle shifts the ids after
  // it, which a reader can follow as long as it takes them from the metadata.
  CINSTR_TL_RECORDS(CINSTR_TL_ENUMERATOR)
#undef CINSTR_TL_ENUMERATOR
};

// One row describes one record type to the reader of the stream. write_metadata sends the four
// strings after the row's id, and record() in writers.cpp compares the format with the types of
// its arguments at compile time.
struct cinstr_tl_record_row {
  // The order must match the order of the strings in RECORD, because the rows are filled by
  // position. As the four have the same type, the compiler would accept two that are swapped. The
  // format fixes the bytes of a record: "@tpI" stands for 8 bytes of time, 4 of thread, 8 of
  // pointer and 4 of number, 24 in all where pointers have 64 bits, and the id adds 4 more. The
  // argument names are separated by commas and leave out the time and the thread.
  std::string_view name, description, format, argument_names;
};

// Being constexpr, the table can be read inside a static_assert, and its std::size gives the
// record count that the metadata announces. Enum and ProcessAttrib have formats without "@t", so
// they cannot pass through record(), which puts a time and a thread into what it writes;
// write_metadata writes them directly.
inline constexpr cinstr_tl_record_row cinstr_tl_record_table[] = {
#define CINSTR_TL_ROW(type, ...) {__VA_ARGS__},
    CINSTR_TL_RECORDS(CINSTR_TL_ROW)
#undef CINSTR_TL_ROW
};

}  // namespace quor
