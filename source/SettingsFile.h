#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quernfeld::window
{
/** JUCE's property set in JUCE's XML properties format (a "PROPERTIES" root, one "VALUE" element per
    key with the attributes "name" and "val"), but never read or written by JUCE. JUCE's own loading
    opens the file blocking, so a FIFO there would hang the window, and takes time growing with the
    square of the entries. Here the file is read once, through the bounded reader for regular files:
    anything but a regular file of at most maxBytes holding a properties list is an empty store. A
    change is written at once, by atomic replace. JUCE's object itself is given no file. */
class SettingsFile final : public juce::PropertiesFile
{
public:
    /** Far more than the one entry the window needs. */
    static constexpr juce::int64 maxBytes = 64 * 1024;

    SettingsFile (const juce::File& path, const Options& storeOptions);

private:
    void propertyChanged() override;

    const juce::File target;
};
} // namespace quernfeld::window
