#pragma once

#include <juce_core/juce_core.h>

namespace quernfeld::presets
{
/** Upper case and case-free order of preset names, the same in every process.

    JUCE's String::toUpperCase and compareIgnoreCase go through the C library's towupper, which follows
    the process's locale: a host that never sets one (the "C" locale) upper-cases only ASCII, so "hallü"
    would show as "HALLü" there and sort differently from a host that sets a UTF-8 locale. These use
    Unicode's own simple upper-case mapping (one code point to one), built in. */

/** Unicode's simple upper case of one code point; code points without one are returned unchanged. */
juce::juce_wchar upperCaseOf (juce::juce_wchar c) noexcept;

/** Every code point of text upper-cased by upperCaseOf. */
juce::String upperCased (const juce::String& text);

/** Compares code point by code point with both characters upper-cased (upperCaseOf): negative when a
    sorts first, 0 when the two are equal up to letter case, positive otherwise. */
int compareIgnoringCase (const juce::String& a, const juce::String& b) noexcept;
} // namespace quernfeld::presets
