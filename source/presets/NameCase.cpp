/*
 * Maps letters to upper case through a built-in table of code point runs, and builds string
 * conversion and case-free comparison on that single mapping. Both therefore agree on which
 * letters are equal, whatever the process's locale.
 */
#include "NameCase.h"

#include "UpperCaseTable.h"

#include <algorithm>
#include <iterator>

namespace quernfeld::presets
{
juce::juce_wchar upperCaseOf (juce::juce_wchar c) noexcept
{
    const auto code = (std::uint32_t) c;
    if (code < 0x80)   // the common case, and the one every locale agrees on
        return code >= 'a' && code <= 'z' ? (juce::juce_wchar) (code - 32) : c;

    using upper_case_table::Run;
    // The search relies on the runs being sorted by their first code point.
    const auto& runs = upper_case_table::runs;
    // The last run that starts at or before code.
    const auto after = std::upper_bound (std::begin (runs), std::end (runs), code,
                                         [] (std::uint32_t value, const Run& run) { return value < run.first; });
    if (after == std::begin (runs))
        return c;
    const auto& run = *std::prev (after);
    // A run may skip code points: with a stride of 2, those at an odd distance from its start are
    // returned unchanged.
    if (code > run.last || (code - run.first) % run.stride != 0)
        return c;
    // The signed 64-bit sum leaves room for a negative delta.
    return (juce::juce_wchar) ((std::int64_t) code + run.delta);
}

juce::String upperCased (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        result += upperCaseOf (p.getAndAdvance());   // an upper case can take more UTF-8 bytes than its letter
    return result;
}

int compareIgnoringCase (const juce::String& a, const juce::String& b) noexcept
{
    auto pa = a.getCharPointer();
    auto pb = b.getCharPointer();
    for (;;)
    {
        const auto ca = pa.getAndAdvance();
        const auto cb = pb.getAndAdvance();
        if (ca != cb)
        {
            const auto ua = upperCaseOf (ca);
            const auto ub = upperCaseOf (cb);
            if (ua != ub)
                return ua < ub ? -1 : 1;
        }
        // Both strings ended together. If only one ends, its zero already sorted first above, so
        // "Hall" comes before "Hall 2" and neither pointer is read past its end.
        if (ca == 0)
            return 0;
    }
}
} // namespace quernfeld::presets
