#pragma once

// Counts the heap calls (every form of operator new and delete, malloc, calloc, realloc, free and the
// aligned allocators) that the current thread makes while a CountingScope is open on it. The
// replacements live in HeapCounter.cpp, which must be linked straight into the test executable.

namespace quernfeld::realtime
{
class CountingScope
{
public:
    CountingScope() noexcept;
    ~CountingScope();

    /** Heap calls made on this thread since the scope opened. */
    long long calls() const noexcept;

    CountingScope (const CountingScope&) = delete;
    CountingScope& operator= (const CountingScope&) = delete;

private:
    long long start;
    bool wasCounting;
};
} // namespace quernfeld::realtime
