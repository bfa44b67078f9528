/*
 * Replaces the global operator new and delete, so that plain, array, nothrow and aligned
 * allocations pass through one retry loop. The throwing and nothrow forms differ only in what they
 * make of a failure there. An alignment of 0 marks a plain request. The memory comes from malloc
 * or aligned_alloc, and free accepts both, so the delete forms can ignore size and alignment.
 */
#include "support/refused_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/memory_faults.h"

namespace refused_memory {

namespace {

std::atomic<uint64_t> runs {0};  // counted up by any thread that runs the handler

// nullptr only when refused and no handler is set; a handler that returns
// lets the allocation be tried again, as the library's operator new does.
void* allocate(std::size_t size, std::size_t alignment) {
    // malloc(0) may return nullptr, which the loop would take for a refusal.
    if (size == 0) size = 1;
    for (;;) {
        if (!platform::memory_faults::refused()) {
            // aligned_alloc gets a multiple of the alignment: 20 bytes at alignment 16 become (20
            // + 15) / 16 * 16 = 32.
            void* p = alignment == 0 ? std::malloc(size)
                                     : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
            if (p != nullptr) return p;
        }
        // Read again on each turn, because a handler may install another or clear itself, which
        // ends the loop.
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) return nullptr;
        // Counted before the call, so a handler that leaves by throwing is counted too.
        ++runs;
        handler();
    }
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* p = allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    // A handler may throw std::bad_alloc; leaving a noexcept function that way would end the
    // process.
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

uint64_t handler_runs() { return runs.load(); }
void reset() { runs = 0; }

}  // namespace refused_memory

using refused_memory::allocate_or_null;
using refused_memory::allocate_or_throw;

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size, 0); }
// An align_val_t holds a power of two, so it cannot be mistaken for the 0 of the plain forms.
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, static_cast<std::size_t>(a));
}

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
