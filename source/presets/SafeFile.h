#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quernfeld
{
/** True for a regular file (following links); never opens it, so a FIFO cannot block. */
bool isRegularFile (const juce::File& file);

/** The bytes of a regular file of at most maxBytes, or nothing when it is something else (a folder,
    a FIFO, a device), cannot be read or is larger. Never blocks on a special file. */
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes);

/** Writes the bytes to a hidden temporary file beside the target and then moves it over the target,
    so a failed write leaves an existing file as it was. The bytes go out exactly as given (no
    byte-order mark, no line-ending change). A short write (a full disk) counts as a failure. */
bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& bytes);
} // namespace quernfeld
