// Seen in place of the sanitizer's own header by everything built on LLVM, in a build with AddressSanitizer.
//
// LLVM's headers poison memory when they are compiled with AddressSanitizer: the rest of a new allocator slab, and a
// node handed back to a recycler. The libLLVM we link is built without it, so it hands that memory out again without
// unpoisoning it, and our code would be stopped on reading an instruction that is live. The inline allocators in our
// code therefore keep no more account of poisoning than the library's copies do; all other checks stay on.

#pragma once

#include_next <sanitizer/asan_interface.h>

#define __asan_poison_memory_region(Address, Size) ((void)(Address), (void)(Size))
#define __asan_unpoison_memory_region(Address, Size) ((void)(Address), (void)(Size))
