#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <vector>

namespace quernfeld::presets
{
/** The regular files (links followed) directly inside `folder` whose names match `wildcard`, in no
    particular order; a folder that cannot be read gives none.

    The folder is read with the system's own directory calls, and a name becomes a juce::String
    (and a juce::File) only once it has passed isListableName: JUCE builds strings from raw bytes
    without checking them, and a name that is not UTF-8 overruns its buffer. Use this for every
    folder that the user or another program can write into. */
std::vector<juce::File> listFiles (const juce::File& folder, const juce::String& wildcard);

/** True for a file name of valid UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF)
    without control characters (U+0000 to U+001F, U+007F to U+009F). */
bool isListableName (std::string_view name);
} // namespace quernfeld::presets
