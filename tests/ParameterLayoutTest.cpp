/*
 * Pins down the parameters as a host sees them. One table of rows is checked against the live
 * parameters in order, and serves again for the round trip from value to text and back; the other
 * tests carry their own cases for showing, parsing and the cut ladder. Values pass between plain
 * units and the host's 0 to 1 through convertTo0to1 and convertFrom0to1. Each test runs on a fresh
 * fixture, so values set by one do not reach the next.
 */
#include "PluginHarness.h"

#include <cmath>

namespace
{
// Sets the expected parameter class and the tolerance of the text round trip. plain, table and cut
// are the same float class; table holds a position in a list of decay times, cut a corner
// frequency on an uneven scale.
enum class Kind { toggle, choice, plain, table, cut };

struct ParamRow
{
    const char* id;
    const char* name;
    Kind kind;
    // In plain units, but for a table row in positions, not seconds: reverbDecay runs from 0 to 6
    // over seven entries, and its default 3 reads "2.00 s". A step of 0 means no rounding.
    float min, max, step, def;
    const char* label;
};

// The host contract: ids, names, order, ranges and defaults never change.
const ParamRow paramTable[] = {
    { "reverbOn", "Reverb", Kind::toggle, 0, 1, 1, 1, "" },
    { "reverbDwell", "Dwell", Kind::plain, 0, 10, 0.1f, 5, "" },
    { "reverbDecay", "Decay", Kind::table, 0, 6, 0, 3, "" },
    { "reverbTone", "Reverb Tone", Kind::plain, 0, 10, 0.1f, 5, "" },
    { "reverbMix", "Reverb Mix", Kind::plain, 0, 100, 1, 30, "%" },
    { "reverbDrip", "Drip", Kind::plain, 0, 10, 0.1f, 6, "" },
    { "reverbType", "Reverb Mode", Kind::choice, 0, 3, 1, 2, "" },
    { "roomDecay", "Room Decay", Kind::table, 0, 5, 0, 2, "" },
    { "roomSize", "Room Size", Kind::plain, 0, 10, 0.1f, 5, "" },
    { "platePreDelay", "Pre-Delay", Kind::plain, 0, 200, 1, 20, "ms" },
    { "hallDecay", "Hall Decay", Kind::table, 0, 6, 0, 4, "" },
    { "springLowCut", "Spring Low Cut", Kind::cut, 20, 1000, 0, 100, "" },
    { "plateLowCut", "Plate Low Cut", Kind::cut, 20, 1000, 0, 100, "" },
    { "hallLowCut", "Hall Low Cut", Kind::cut, 20, 1000, 0, 100, "" },
    { "roomLowCut", "Room Low Cut", Kind::cut, 20, 1000, 0, 100, "" },
    { "reverbHighCut", "Reverb High Cut", Kind::cut, 1500, 20000, 0, 8000, "" },
    { "reverbDensity", "Density", Kind::plain, 0, 10, 0.1f, 7, "" },
    { "springPreDelay", "Spring Pre-Delay", Kind::plain, 0, 200, 1, 0, "ms" },
    { "reverbDuck", "Reverb Duck", Kind::plain, -40, 0, 0.1f, 0, "dB" },
    { "reverbMod", "Reverb Mod Amount", Kind::plain, 0, 100, 1, 0, "%" },
    { "reverbModSpeed", "Reverb Mod Speed", Kind::plain, 0, 100, 1, 50, "%" },
    { "reverbWidth", "Reverb Width", Kind::plain, 0, 200, 1, 100, "%" },
    { "outputGain", "Output", Kind::plain, -12, 12, 0.1f, 0, "dB" },
    { "masterBypass", "Bypass", Kind::toggle, 0, 1, 1, 0, "" },
};

using ParameterLayout = PluginTest;

TEST_F (ParameterLayout, EveryParameterMatchesTheTableInOrder)
{
    const auto& all = processor->getParameters();
    // ASSERT, because the loop below indexes paramTable with the processor's own count.
    ASSERT_EQ (all.size(), (int) std::size (paramTable));

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& row = paramTable[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), row.def, 1e-4f);
        EXPECT_NEAR (value (row.id), row.def, 1e-4f);

        switch (row.kind)
        {
            case Kind::toggle: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            case Kind::choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr); break;
            case Kind::plain:
            case Kind::table:
            case Kind::cut:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_FLOAT_EQ (range.interval, row.step);
                // Skew 1 holds for cut rows too, so their bend comes from the conversion functions
                // and not from the skew.
                EXPECT_FLOAT_EQ (range.skew, 1.0f);
                break;
        }
    }
}

struct TextCase
{
    const char* id;
    float plainValue;
    const char* text;
};

TEST_F (ParameterLayout, TextsOfValues)
{
    // "Off" covers a small band at the end of the ladder, not only the end itself: 20.2 Hz and
    // 19810 Hz read "Off", while 21 Hz and 19700 Hz show their numbers. At 1000 Hz the text is
    // already in kHz.
    const TextCase cases[] = {
        { "reverbDecay", 0.0f, "0.50 s" },     { "reverbDecay", 3.0f, "2.00 s" },
        { "reverbDecay", 2.4959f, "1.73 s" },     { "reverbDecay", 6.0f, "6.00 s" },
        { "roomDecay", 2.0f, "0.25 s" },       { "hallDecay", 4.0f, "4.00 s" },
        { "springLowCut", 20.0f, "Off" },      { "springLowCut", 20.2f, "Off" },
        { "springLowCut", 21.0f, "21 Hz" },    { "hallLowCut", 100.0f, "100 Hz" },
        { "roomLowCut", 1000.0f, "1.00 kHz" }, { "reverbHighCut", 19810.0f, "Off" }, { "reverbHighCut", 19700.0f, "19.70 kHz" },
        { "reverbHighCut", 20000.0f, "Off" },  { "reverbHighCut", 1500.0f, "1.50 kHz" },
        { "reverbHighCut", 8000.0f, "8.00 kHz" }, { "reverbType", 2.0f, "Hall" },
        { "reverbDwell", 5.0f, "5.0" },        { "reverbMix", 30.0f, "30" },
        { "reverbOn", 1.0f, "On" },            { "outputGain", -12.0f, "-12.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.plainValue));
        auto& p = param (c.id);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.plainValue), 100), c.text);
    }

    // Positions outside the table read as its nearest end.
    EXPECT_EQ (QuernfeldEffectsAudioProcessor::tableSeconds (QuernfeldEffectsAudioProcessor::reverbDecaysSeconds, 7, -3.0f), 0.5f);
    EXPECT_EQ (QuernfeldEffectsAudioProcessor::tableSeconds (QuernfeldEffectsAudioProcessor::reverbDecaysSeconds, 7, 9.0f), 6.0f);
}

TEST_F (ParameterLayout, ParsesTypedTexts)
{
    // A bare number for a decay is a position, one with a unit is a time: "2" gives 2, but "2 s"
    // gives 3, where the table holds 2.00 s. Text without a number counts as 0 and is then
    // clamped: 20 for a low cut, 1500 for the high cut, 0 for outputGain, which is not the bottom
    // of its range.
    const TextCase cases[] = {
        { "springLowCut", 20.0f, "off" },      { "plateLowCut", 20.0f, "  OFF " },
        { "reverbHighCut", 20000.0f, "Off" },  { "reverbHighCut", 2000.0f, "2k" },
        { "reverbHighCut", 1500.0f, "1.5 kHz" }, { "reverbHighCut", 1500.0f, "1.5K" },
        { "hallLowCut", 250.0f, "250 Hz" },    { "hallLowCut", 20.0f, "no number" },
        { "reverbHighCut", 1500.0f, "" },      { "reverbDecay", 2.0f, "2" },
        // A decay with its unit is a time, placed where the text shows it; clamped to the table.
        { "reverbDecay", 3.0f, "2.00 s" },     { "reverbDecay", 3.0f, "2 s" },
        { "hallDecay", 0.0f, "1.00 s" },       { "hallDecay", 5.0f, "6.00 s" },
        { "roomDecay", 2.0f, "0.25 s" },       { "roomDecay", 2.7159f, "350 ms" },
        { "hallDecay", 6.0f, "10.00 S" },      { "hallDecay", 6.0f, "20 s" },
        { "reverbDecay", 0.0f, "0.1 s" },      { "reverbDecay", 2.4959f, "1.73 s" },
        { "reverbMix", 55.0f, "55 %" },        { "reverbType", 3.0f, "Room" },
        // A typed infinity or NaN is no number at all.
        { "hallLowCut", 20.0f, "nan" },        { "reverbHighCut", 1500.0f, "inf k" },
        { "reverbMix", 0.0f, "nan" },          { "reverbDecay", 0.0f, "-inf" },
        { "outputGain", 0.0f, "NaN" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " '" + c.text + "'");
        auto& p = param (c.id);
        const auto normalised = p.getValueForText (c.text);
        ASSERT_TRUE (std::isfinite (normalised));
        p.setValueNotifyingHost (normalised);
        // The tolerance grows with the value, 0.15 at 1500 Hz, and the added 1e-4 keeps it above
        // zero at 0. A negative plainValue could turn it negative, so the rows here have none.
        EXPECT_NEAR (value (c.id), c.plainValue, c.plainValue * 1e-4f + 1e-4f);
    }
}

// Every parameter at its ends, its default and its table entries: the text a host shows (getText,
// getCurrentValueAsText) reads back (getValueForText) as the value, within the text's rounding.
TEST_F (ParameterLayout, EveryTextReadsBackAsItsValue)
{
    using P = QuernfeldEffectsAudioProcessor;
    const auto decayTable = [] (const juce::String& id) -> std::pair<const float*, int>
    {
        if (id == "reverbDecay") return { P::reverbDecaysSeconds, (int) std::size (P::reverbDecaysSeconds) };
        if (id == "roomDecay") return { P::roomDecaysSeconds, (int) std::size (P::roomDecaysSeconds) };
        // Every id but the two above gets the hall table, so a new table row needs its own line
        // here.
        return { P::hallDecaysSeconds, (int) std::size (P::hallDecaysSeconds) };
    };

    for (const auto& row : paramTable)
    {
        auto& p = param (row.id);
        // Tells the two ladders apart by their upper end, 1000 or 20000. A low cut is off at its
        // minimum, the high cut at its maximum.
        const auto lowCut = row.kind == Kind::cut && row.max <= 1000.0f;
        std::vector<float> values { row.min, row.max, row.def };

        // Half positions test the values between table entries as well. 0.5 is exact in a float,
        // so the loop reaches row.max without drift.
        if (row.kind == Kind::table || row.kind == Kind::choice)
            for (float position = row.min; position <= row.max; position += 0.5f)
                values.push_back (position);
        if (row.kind == Kind::cut)
            for (const auto hz : lowCut ? std::vector<float> { 20, 20.2f, 21, 50, 100, 141.4f, 200, 500, 999, 1000 }
                                        : std::vector<float> { 1500, 3000, 5000, 8000, 12000, 19700, 19800, 20000 })
                values.push_back (hz);
        if (row.kind == Kind::plain)
            values.push_back (row.min + 0.37f * (row.max - row.min)); // off the step: shown rounded

        for (const auto v : values)
        {
            const auto text = p.getText (p.convertTo0to1 (v), 1024);
            SCOPED_TRACE (juce::String (row.id) + " " + juce::String (v) + " '" + text + "'");
            p.setValueNotifyingHost (p.convertTo0to1 (v));
            // The parameter may snap what it is given, as with 0.5 on a choice, so most kinds
            // compare the result with what it holds and not with v.
            const auto current = p.convertFrom0to1 (p.getValue());
            EXPECT_EQ (p.getCurrentValueAsText(), text);

            const auto back = p.convertFrom0to1 (p.getValueForText (text));
            EXPECT_EQ (p.getText (p.convertTo0to1 (back), 1024), text);

            switch (row.kind)
            {
                case Kind::toggle:
                case Kind::choice: EXPECT_EQ (back, current); break;
                case Kind::plain: EXPECT_NEAR (back, current, row.step * 0.5f + 1e-4f); break;
                case Kind::table:
                {
                    const auto [table, entries] = decayTable (row.id);
                    // Compared in seconds, since two decimals allow an error of 0.005 s, which is
                    // a different distance in positions from one part of the table to another.
                    EXPECT_NEAR (P::tableSeconds (table, entries, back), P::tableSeconds (table, entries, v), 0.005f + 1e-5f);
                    break;
                }
                case Kind::cut:
                    // "Off" loses the exact value: 20.2 Hz reads back as 20. Otherwise the bound
                    // is half the last digit shown, 5 Hz for kHz with two decimals and 0.5 Hz for
                    // whole hertz, so 141.4 Hz may return as 141.
                    if (text == "Off")
                        EXPECT_EQ (back, lowCut ? row.min : row.max); // "Off" is the end of the ladder
                    else
                        EXPECT_NEAR (back, v, text.endsWith ("kHz") ? 5.0f : 0.5f);
                    break;
            }
        }
    }
}

TEST_F (ParameterLayout, CutLadderMapsFifthsToCornersAndRoundTrips)
{
    auto& low = param ("hallLowCut");
    auto& high = param ("reverbHighCut");
    // The six points lie a fifth apart, so 100 Hz, at index 2, sits at 2 / 5 = 0.4. Between points
    // the scale goes by ratio: halfway from 100 to 200 is 100 times the root of 2, about 141.42
    // Hz, not 150.
    EXPECT_NEAR (low.convertTo0to1 (100.0f), 0.4f, 1e-6f);
    EXPECT_NEAR (high.convertTo0to1 (8000.0f), 0.6f, 1e-6f);
    EXPECT_NEAR (low.convertFrom0to1 (0.5f), 100.0f * std::sqrt (2.0f), 1e-3f);

    const float lowPoints[] = { 20, 50, 100, 200, 500, 1000 };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (low.convertFrom0to1 ((float) i / 5.0f), lowPoints[i], lowPoints[i] * 1e-5f);

    // Steps by ratio to match the ladder, so low corners are tested as closely as high ones; the
    // bound is relative for the same reason.
    for (float hz = 20.0f; hz <= 1000.0f; hz *= 1.07f)
        EXPECT_NEAR (low.convertFrom0to1 (low.convertTo0to1 (hz)), hz, hz * 1e-5f);
    for (float hz = 1500.0f; hz <= 20000.0f; hz *= 1.07f)
        EXPECT_NEAR (high.convertFrom0to1 (high.convertTo0to1 (hz)), hz, hz * 1e-5f);

    // Non-finite numbers are no numbers: they map to the ladder's lowest point.
    EXPECT_EQ (low.convertTo0to1 (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (low.convertFrom0to1 (std::numeric_limits<float>::quiet_NaN()), 20.0f);
}
} // namespace
