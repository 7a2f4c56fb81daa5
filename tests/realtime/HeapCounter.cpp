/*
 * Replaces the C allocation functions and the global operator new and delete with versions that
 * note the call and pass it to glibc. The count is a running total per thread that rises only
 * while that thread's flag is set. CountingScope sets the flag, remembers the total it started
 * from and reports the difference.
 */
#include "HeapCounter.h"

#include <cerrno>
#include <cstddef>
#include <new>


// glibc's own entry points, so the replacements below count a call once and then hand it on.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
}

namespace
{
thread_local bool counting = false;
// Never reset: a scope subtracts its starting value instead, which lets scopes nest.
thread_local long long callsOnThisThread = 0;

inline void note() noexcept
{
    if (counting)
        ++callsOnThisThread;
}

inline void* allocateOrThrow (std::size_t size)
{
    note();
    // malloc may return null for size 0, which would look like a failure here, so at least one
    // byte is requested.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    note();
    if (auto* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void release (void* p) noexcept
{
    // Freeing null does no heap work and is not counted: a new and its delete add 2, a delete of
    // null adds 0.
    if (p != nullptr)
        note();
    __libc_free (p);
}
} // namespace

namespace quernfeld::realtime
{
// The old flag is saved before it is set, and the destructor puts it back, so an outer scope goes
// on counting after an inner one closes. If the inner opens at total 12 and one call follows, it
// reports 1, while an outer opened at 10 reports 3.
CountingScope::CountingScope() noexcept : start (callsOnThisThread), wasCounting (counting) { counting = true; }
CountingScope::~CountingScope() { counting = wasCounting; }
// Must be read on the thread that opened the scope, since the total is thread-local.
long long CountingScope::calls() const noexcept { return callsOnThisThread - start; }
} // namespace quernfeld::realtime

//==============================================================================
extern "C"
{
void* malloc (std::size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    // One call counts once, even when the block has to move.
    note();
    return __libc_realloc (p, size);
}

void free (void* p) { release (p); }

void* memalign (std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    note();
    // The alignment must be a power of two no smaller than a pointer: 64 & 63 is 0 and passes, 24
    // & 23 is 16 and is refused. A refused call has already been counted.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    auto* p = __libc_memalign (alignment, size);
    // Failure is told by the return value alone; *result stays as it was.
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc (std::size_t size)
{
    note();
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size)
{
    note();
    return __libc_pvalloc (size);
}
}

//==============================================================================
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }

// The nothrow forms hand a null from glibc back to the caller instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note();
    return __libc_memalign ((std::size_t) a, size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note();
    return __libc_memalign ((std::size_t) a, size == 0 ? 1 : size);
}

// Every delete form ends in release(): __libc_free needs neither size nor alignment, and takes
// blocks from __libc_malloc and __libc_memalign alike.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
