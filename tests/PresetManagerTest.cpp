// The preset manager's model: factory rows, the modified test, the locked list and the gestures
// that preset loads send to the host.

#include "PluginHarness.h"

#include <map>

namespace
{
using Kind = HostRecorder::Event::Kind;

// Each TEST_F runs on a newly constructed fixture, and a test body's steps build on each other, so
// reordering them changes what later checks prove.
class PresetManagerTest : public PluginTest
{
protected:
    // Takes the 0..1 value directly, so a test can place a parameter a fraction of the threshold
    // away without a conversion from plain units.
    void setNormalised (const juce::String& id, float normalised) const
    {
        param (id).setValueNotifyingHost (normalised);
    }

    /** Plain values of every parameter, by id. */
    std::map<juce::String, float> allValues() const
    {
        std::map<juce::String, float> values;
        // Converted back to plain units so the map can be compared with the factory rows, which
        // are written in those units.
        for (auto* p : presets().rangedParameters())
            values[p->getParameterID()] = p->convertFrom0to1 (p->getValue());
        return values;
    }
};

TEST_F (PresetManagerTest, FreshProcessorHasDefaultCurrentAndNotModified)
{
    // The current preset's fields are read under the manager's lock. juce::CriticalSection is
    // re-entrant, so calling isModified() inside this scope cannot block on the same thread.
    const juce::ScopedLock sl (presets().lock);
    EXPECT_EQ (presets().currentName, "Default");
    EXPECT_EQ (presets().currentIndex, 0);
    EXPECT_EQ (presets().currentFile, juce::File());
    EXPECT_EQ (presets().snapshot.size(), 24u);
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (presets().otherProducts,
               juce::StringArray ({ "Quernfeld Effects", "Quernfeld Tape Delay", "Quernfeld Harmonic Tremolo",
                                    "Quernfeld Modulation" }));
}

// Brackets the threshold between 0.9e-4 and 1.1e-4 of normalised distance from the loaded value.
// The 0.1e-4 margin on each side is far wider than float rounding in 0..1.
TEST_F (PresetManagerTest, ModifiedAroundTheThresholdInNormalisedUnits)
{
    // "reverbDecay" has no step, so the normalised value lands where it is put.
    const auto base = param ("reverbDecay").getValue();

    setNormalised ("reverbDecay", base + 0.9e-4f);
    EXPECT_FALSE (presets().isModified());

    setNormalised ("reverbDecay", base + 1.1e-4f);
    EXPECT_TRUE (presets().isModified());

    // The flag is worked out from the present distance and does not latch: 0.5e-4 on the other
    // side of the base reads unmodified again after a modified reading.
    setNormalised ("reverbDecay", base - 0.5e-4f);
    EXPECT_FALSE (presets().isModified()) << "back within the threshold";

    set ("reverbMix", 31.0f);
    EXPECT_TRUE (presets().isModified());
}

TEST_F (PresetManagerTest, BypassAndLockedParametersAreIgnoredByTheModifiedTest)
{
    set ("masterBypass", 1.0f);
    EXPECT_FALSE (presets().isModified());

    // Locking only exempts the parameter from preset loads and the modified test; set() can still
    // move it.
    lock ("reverbMix");
    set ("reverbMix", 90.0f);
    EXPECT_FALSE (presets().isModified());

    // The coupled partner of the bypass counts like any other parameter.
    set ("reverbOn", 0.0f);
    // The bypass and the locked mix are already off their loaded values without counting, so this
    // result comes from the reverbOn change.
    EXPECT_TRUE (presets().isModified());
}

TEST_F (PresetManagerTest, EmptySnapshotReadsModifiedUntilTheNextLoad)
{
    {
        // The inner scope releases the lock before isModified() is called below.
        const juce::ScopedLock sl (presets().lock);
        presets().snapshot.clear();
    }
    EXPECT_TRUE (presets().isModified());

    // No parameter is touched here: loaded() itself renews the snapshot from the present values,
    // which ends the modified state.
    presets().loaded ("Default", 0, {});
    EXPECT_FALSE (presets().isModified());

    // An empty name with index -1 leaves no current preset, so the mix change that follows has
    // nothing to differ from.
    presets().loaded ({}, -1, {});
    set ("reverbMix", 80.0f);
    EXPECT_FALSE (presets().isModified()) << "no current preset is never modified";
}

TEST_F (PresetManagerTest, LoadFactorySendsOneGesturePerSetAndOnlyForMovingParameters)
{
    presets().loadFactory (1); // "Surf Spring"
    // The row names seven parameters, but reverbOn is already 1 by default, so its set moves
    // nothing and sends no gesture. That leaves six.
    const std::vector<juce::String> moved { "reverbType", "reverbDwell", "reverbDecay", "reverbDrip", "reverbMix",
                                            "reverbTone" };
    // Together with the count of one per id below, a total of six rules out gestures for
    // parameters outside the list.
    EXPECT_EQ (host.count (Kind::gestureBegin), 6);
    EXPECT_EQ (host.count (Kind::gestureEnd), 6);
    for (const auto& id : moved)
        EXPECT_EQ (host.count (Kind::gestureBegin, indexOf (id)), 1) << id;

    // Each set is begin, value, end in that order.
    const auto events = host.events();
    // Written as i + 2 < size because size() - 2 would wrap around for an unsigned size below two.
    for (size_t i = 0; i + 2 < events.size(); ++i)
    {
        if (events[i].kind != Kind::gestureBegin)
            continue;
        EXPECT_EQ (events[i + 1].kind, Kind::valueChanged);
        EXPECT_EQ (events[i + 2].kind, Kind::gestureEnd);
        EXPECT_EQ (events[i + 1].index, events[i].index);
    }

    // Loading the same row again: to the default and back, for exactly those parameters.
    host.clear();
    presets().loadFactory (1);
    // A load first returns parameters to their defaults and then applies the row. From a fresh
    // state the first step moves nothing, hence 6 gestures; from the loaded row both steps move
    // the six, hence 12.
    EXPECT_EQ (host.count (Kind::gestureBegin), 12);
    for (const auto& id : moved)
        EXPECT_EQ (host.count (Kind::gestureBegin, indexOf (id)), 2) << id;
    EXPECT_EQ (host.count (Kind::programChanged), 0);
    EXPECT_FALSE (presets().isModified());
}

TEST_F (PresetManagerTest, OutOfRangeFactoryIndexesChangeNothing)
{
    // Moves the mix off its default first, so an index wrongly treated as row 0 would show up as a
    // changed value.
    set ("reverbMix", 77.0f);
    host.clear();
    const auto before = allValues();

    // Valid rows are 0 to 11, so 12 is the first index past the end.
    for (const auto index : { -1, 12, 1000, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (index);
        presets().loadFactory (index);
        EXPECT_EQ (allValues(), before);
        EXPECT_TRUE (host.events().empty());
        const juce::ScopedLock sl (presets().lock);
        EXPECT_EQ (presets().currentName, "Default");
        EXPECT_EQ (presets().currentIndex, 0);
    }
}

TEST_F (PresetManagerTest, DefaultRestoresEveryUnlockedParameterButTheBypass)
{
    lock ("reverbMix");
    set ("reverbMix", 100.0f);
    set ("masterBypass", 1.0f);
    // These three are moved so that the loop below has something to see restored.
    set ("outputGain", 6.0f);
    set ("roomDecay", 4.0f);
    set ("reverbType", 3.0f);

    // Row 0 names no values, so only the return to defaults acts.
    presets().loadFactory (0);

    for (auto* p : presets().rangedParameters())
    {
        const auto& id = p->getParameterID();
        if (id == "reverbMix" || id == "masterBypass")
            continue;
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << id;
    }
    EXPECT_FLOAT_EQ (value ("reverbMix"), 100.0f);
    EXPECT_FLOAT_EQ (value ("masterBypass"), 1.0f);
    EXPECT_FALSE (presets().isModified());
}

TEST_F (PresetManagerTest, LockedMixSurvivesAFactoryLoad)
{
    lock ("reverbMix");
    set ("reverbMix", 100.0f);
    host.clear();

    presets().loadFactory (1); // "Surf Spring", mix 40
    EXPECT_FLOAT_EQ (value ("reverbMix"), 100.0f);
    // The locked parameter gets no gesture at all, not even a move to 40 and back to 100.
    EXPECT_EQ (host.count (Kind::gestureBegin, indexOf ("reverbMix")), 0);
    EXPECT_FALSE (presets().isModified());

    const juce::ScopedLock sl (presets().lock);
    EXPECT_EQ (presets().currentName, "Surf Spring");
    EXPECT_EQ (presets().currentIndex, 1);
}

TEST_F (PresetManagerTest, RowsNotNamingAParameterReturnItToItsDefault)
{
    presets().loadFactory (1); // "Surf Spring"
    presets().loadFactory (9); // "Ambient Hall"
    // The first load sets these to 7, 8 and 6, and the second row names none of them. Without the
    // return to defaults they would leak into it.
    for (const auto* id : { "reverbDwell", "reverbDrip", "reverbTone" })
        EXPECT_FLOAT_EQ (param (id).getValue(), param (id).getDefaultValue()) << id;
}

//==============================================================================
struct FactoryRow
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

// Position is the index given to loadFactory(), so the order matters. Values are in plain units,
// and a parameter a row leaves out is expected at its default. The table is written out here apart
// from the plugin's own, so a change to a factory preset must be made in both.
const std::vector<FactoryRow> factoryRows {
    { "Default", {} },
    { "Surf Spring", { { "reverbOn", 1 }, { "reverbType", 0 }, { "reverbDwell", 7 }, { "reverbDecay", 4 },
                       { "reverbDrip", 8 }, { "reverbMix", 40 }, { "reverbTone", 6 } } },
    { "Tight Spring", { { "reverbOn", 1 }, { "reverbType", 0 }, { "reverbDwell", 4 }, { "reverbDecay", 1 },
                        { "reverbDrip", 4 }, { "reverbMix", 25 } } },
    { "Vocal Plate", { { "reverbOn", 1 }, { "reverbType", 1 }, { "reverbDecay", 3.5f }, { "platePreDelay", 40 },
                       { "reverbMix", 25 }, { "reverbTone", 6 }, { "plateLowCut", 220 } } },
    { "Bright Plate", { { "reverbOn", 1 }, { "reverbType", 1 }, { "reverbDecay", 4 }, { "platePreDelay", 20 },
                        { "reverbMix", 25 }, { "reverbTone", 8.5f } } },
    { "Drum Plate", { { "reverbOn", 1 }, { "reverbType", 1 }, { "reverbDecay", 2 }, { "platePreDelay", 10 },
                      { "reverbMix", 22 }, { "plateLowCut", 300 }, { "reverbTone", 7 } } },
    { "Big Hall", { { "reverbOn", 1 }, { "reverbType", 2 }, { "hallDecay", 4.5f }, { "platePreDelay", 30 },
                    { "reverbMix", 30 } } },
    { "Dark Hall", { { "reverbOn", 1 }, { "reverbType", 2 }, { "hallDecay", 4 }, { "platePreDelay", 20 },
                     { "reverbMix", 28 }, { "reverbTone", 2 } } },
    { "Small Hall", { { "reverbOn", 1 }, { "reverbType", 2 }, { "hallDecay", 1 }, { "platePreDelay", 10 },
                      { "reverbMix", 22 } } },
    { "Ambient Hall", { { "reverbOn", 1 }, { "reverbType", 2 }, { "hallDecay", 6 }, { "platePreDelay", 60 },
                        { "reverbMix", 35 }, { "hallLowCut", 200 }, { "reverbHighCut", 8000 } } },
    { "Ducked Plate", { { "reverbOn", 1 }, { "reverbType", 1 }, { "reverbDecay", 4 }, { "platePreDelay", 30 },
                        { "reverbMix", 35 }, { "reverbDuck", -28 } } },
    { "Lush Hall", { { "reverbOn", 1 }, { "reverbType", 2 }, { "hallDecay", 5 }, { "platePreDelay", 40 },
                     { "reverbMix", 30 }, { "reverbMod", 70 }, { "reverbWidth", 140 } } },
};

TEST (FactoryPresets, TableHoldsTheTwelveRowsExactly)
{
    const auto table = quernfeld::effects::reverbPresets();
    // Fatal, because the loop indexes both tables with the same i; the inner size check does the
    // same for j.
    ASSERT_EQ (table.size(), factoryRows.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE (factoryRows[i].name);
        EXPECT_EQ (table[i].name, factoryRows[i].name);
        EXPECT_TRUE (table[i].alias.isEmpty());
        ASSERT_EQ (table[i].values.size(), factoryRows[i].values.size());
        for (size_t j = 0; j < table[i].values.size(); ++j)
        {
            EXPECT_EQ (table[i].values[j].first, factoryRows[i].values[j].first);
            // Exact comparison works here because the values have not been through the normalised
            // range.
            EXPECT_EQ (table[i].values[j].second, factoryRows[i].values[j].second);
        }
    }
}

TEST_F (PresetManagerTest, EveryRowLandsOnItsValuesOverTheDefaults)
{
    // The rows load one after another into the same processor, so leftovers are caught too:
    // hallLowCut 200 from row 9 must be gone in row 10.
    for (size_t i = 0; i < factoryRows.size(); ++i)
    {
        SCOPED_TRACE (factoryRows[i].name);
        presets().loadFactory ((int) i);

        std::map<juce::String, float> expected;
        for (auto* p : presets().rangedParameters())
            expected[p->getParameterID()] = p->convertFrom0to1 (p->getDefaultValue());
        // Overlays the row on the defaults, the same order in which a load applies them.
        for (const auto& [id, v] : factoryRows[i].values)
            expected[id] = v;

        // Values pass through 0..1 and back, so the tolerance grows with size: about 0.08 for
        // 8000, and 1e-5 for an expected 0.
        for (const auto& [id, v] : allValues())
            EXPECT_NEAR (v, expected[id], std::abs (expected[id]) * 1.0e-5f + 1.0e-5f) << id;

        EXPECT_FALSE (presets().isModified());
        const juce::ScopedLock sl (presets().lock);
        EXPECT_EQ (presets().currentName, factoryRows[i].name);
        EXPECT_EQ (presets().currentIndex, (int) i);
    }
}
} // namespace
