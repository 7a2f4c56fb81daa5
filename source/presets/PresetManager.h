#pragma once

#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace quernfeld::presets
{
/** The preset model: factory rows, the user's and the sibling editions' preset files, the current
    preset with its snapshot, and the locked parameters that preset loads leave alone.

    The members below `lock` are guarded by it; everything above it is fixed after construction
    (onChange is installed once, right after construction). Parameters are never set while the lock
    is held. */
class PresetManager
{
public:
    struct Entry
    {
        juce::String name;
        int factoryIndex = -1;
        juce::File file;
        juce::String section;
    };

    static constexpr const char* fileExtension = ".quernfeld-preset";
    static constexpr const char* rootTag = "QuernfeldPreset";
    /** Preset files larger than this are not read. */
    static constexpr juce::int64 maxFileBytes = 1 << 20;

    PresetManager (juce::AudioProcessorValueTreeState& tree, int stateVersion,
                   std::function<void (juce::XmlElement&, int)> migration, const juce::String& ownTitle,
                   const juce::StringArray& editionTitles, std::vector<FactoryPreset> factoryTable);

    std::vector<juce::RangedAudioParameter*> rangedParameters() const;

    /** Makes the given preset current and takes the snapshot of every parameter. */
    void loaded (const juce::String& name, int index, const juce::File& file);
    bool isModified() const;
    /** Applies factory row `index` (defaults first, then the row); out-of-range indexes do nothing. */
    void loadFactory (int index);
    /** Loads the next (+1) or previous (-1) entry of the preset list, skipping unreadable files. */
    void step (int delta);

    //==============================================================================
    /** The preset folder of the edition with this title (not created here). */
    static juce::File folderFor (const juce::String& title);
    /** The file-name-safe form of a preset name; may be empty. */
    static juce::String legalName (const juce::String& name);

    /** Factory rows, then this edition's files, then each sibling edition's files. */
    std::vector<Entry> list() const;
    /** The current preset's file when it is a file of this edition's own folder, else none. */
    juce::File currentUserFile() const;
    /** Writes the current state as a preset file of this edition and makes it current. */
    juce::Result save (const juce::String& name);
    /** Loads a preset file of this edition or of a sibling edition; false when nothing changed. */
    bool loadFile (const juce::File& file);

    //==============================================================================
    std::function<void()> onChange;
    juce::AudioProcessorValueTreeState& parameters;
    int version;
    std::function<void (juce::XmlElement&, int)> migrate;
    juce::String productName;
    juce::StringArray otherProducts;
    std::vector<FactoryPreset> factory;

    juce::CriticalSection lock;
    juce::String currentName;
    int currentIndex = -1;
    juce::File currentFile;
    juce::StringArray lockedParameters;
    std::vector<float> snapshot;

private:
    bool isLocked (const juce::String& id) const;
    void keepCurrentValue (juce::XmlElement& document, const juce::String& id) const;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
} // namespace quernfeld::presets
