// Replaces every form of the global operator new/delete for the whole process: the
// executable's definitions take precedence over libstdc++'s in the shared libraries too.
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace orvell_bench {
namespace {
// Constant-initialised, so touching it from inside operator new needs no guard.
thread_local std::uint64_t allocations = 0;

void* allocate(std::size_t size) {
  // Counted before the attempt, so a failed allocation counts too, and retries after a handler add
  // nothing.
  ++allocations;
  // malloc(0) may return null, which the loop would take for exhausted memory.
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    // The handler has to free memory, install another handler, throw or end the process; if it
    // just returns, the loop tries again.
    handler();
  }
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  ++allocations;
  auto alignment = static_cast<std::size_t>(align);
  // Raises small alignments to pointer size: on a 64-bit platform 4 becomes 8.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  // Rounds up to a multiple of the alignment, as aligned_alloc requires: 100 bytes at alignment 64
  // become 128. Zero stays zero and is raised on the next line.
  size = (size + alignment - 1) / alignment * alignment;
  if (size == 0) size = alignment;
  for (;;) {
    if (void* p = std::aligned_alloc(alignment, size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
}  // namespace

// The count only grows and frees do not lower it, so a caller subtracts two readings taken on the
// same thread.
std::uint64_t thread_allocations() noexcept { return allocations; }
}  // namespace orvell_bench

using orvell_bench::allocate;
using orvell_bench::allocate_aligned;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms share the counting and handler loop, and turn bad_alloc or anything else a
// handler throws into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}

// Both malloc and aligned_alloc blocks are released with free, so every form below can ignore its
// size and alignment arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
