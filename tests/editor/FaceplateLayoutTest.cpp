// The layout reader: the built-in faceplate, the reading rules for absent and odd keys, and the
// documents that cannot be drawn.

#include "FaceplateWidgets/FaceplateLayout.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
FaceplateLayout builtIn()
{
    return FaceplateLayout::parse (juce::String::fromUTF8 (BinaryData::layout_json, BinaryData::layout_jsonSize));
}

// The result for a document that is refused. Several refused documents carry these same three
// sizes themselves, so for them it is the empty lists that tell the fallback from a normal
// reading.
void expectEmptyDefaultFaceplate (const FaceplateLayout& l)
{
    EXPECT_EQ (l.width, 1600.0f);
    EXPECT_EQ (l.height, 720.0f);
    EXPECT_EQ (l.assetScale, 2.0f);
    EXPECT_TRUE (l.knobs.empty());
    EXPECT_TRUE (l.buttons.empty());
    EXPECT_TRUE (l.switches.empty());
}
} // namespace

TEST (FaceplateLayout, ReadsTheBuiltInFaceplate)
{
    const auto l = builtIn();
    EXPECT_EQ (l.width, 1600.0f);
    EXPECT_EQ (l.height, 720.0f);
    EXPECT_EQ (l.assetScale, 2.0f);

    // The order matters: the checks further down pick knobs by index, 4 for the drip, 10 for the
    // decay, 11 for the mix and 13 for the gain. The label counts below run in parallel.
    const char* params[] { "springLowCut", "reverbHighCut", "reverbDwell", "reverbTone", "reverbDrip",
                           "reverbType", "reverbModSpeed", "reverbMod", "platePreDelay", "reverbDuck",
                           "reverbDecay", "reverbMix", "reverbWidth", "outputGain" };
    const int labelCounts[] { 6, 6, 6, 6, 6, 4, 5, 5, 5, 5, 7, 5, 5, 13 };
    // Stops the test on a wrong count, as the loop and the fixed indexes would otherwise read past
    // the end.
    ASSERT_EQ (l.knobs.size(), 14u);
    for (size_t i = 0; i < l.knobs.size(); ++i)
    {
        SCOPED_TRACE (params[i]);
        EXPECT_EQ (l.knobs[i].param, params[i]);
        EXPECT_EQ ((int) l.knobs[i].labels.size(), labelCounts[i]);
        EXPECT_FALSE (l.knobs[i].reversed);
    }

    const auto& first = l.knobs[0];
    EXPECT_EQ (first.colour, "red");
    EXPECT_EQ (first.centre, juce::Point<float> (221.66f, 298.2f));
    EXPECT_EQ (first.scale, 0.86f);
    EXPECT_EQ (first.hitRadius, 37.84f);
    EXPECT_EQ (l.knobs[13].scale, 0.98f);
    EXPECT_EQ (l.knobs[13].colour, "blue");

    // MIX's last printed value, "100", where the padlock is placed beside it.
    EXPECT_EQ (l.knobs[11].labels.back(), juce::Rectangle<float> (1126.45f, 565.19f, 15.31f, 11.18f));

    const auto& drip = l.knobs[4];
    ASSERT_TRUE (drip.alternate.has_value());
    EXPECT_EQ (drip.alternate->param, "reverbDensity");
    EXPECT_EQ (drip.alternate->switchParam, "reverbType");
    // The thresholds lie halfway between whole modes. With 0.5 here and 2.5 for the second
    // alternate, mode 0 shows the base printing, 1 and 2 show "reverbDensity" and 3 shows
    // "roomSize".
    EXPECT_EQ (drip.alternate->showFrom, 0.5f);
    EXPECT_EQ (drip.alternate->labels.size(), 6u);
    EXPECT_EQ (drip.alternate->patches.size(), 54u);
    ASSERT_TRUE (drip.alternate2.has_value());
    EXPECT_EQ (drip.alternate2->param, "roomSize");
    EXPECT_EQ (drip.alternate2->showFrom, 2.5f);
    EXPECT_EQ (drip.alternate2->labels.size(), 5u);
    EXPECT_FALSE (drip.alternate3.has_value());

    const auto& decay = l.knobs[10];
    ASSERT_TRUE (decay.alternate.has_value() && decay.alternate2.has_value());
    EXPECT_EQ (decay.alternate->param, "hallDecay");
    // The decay's first alternate starts later than the drip's: at 1.5, so mode 1 still uses the
    // base printing and mode 2 is the first to show "hallDecay".
    EXPECT_EQ (decay.alternate->showFrom, 1.5f);
    EXPECT_EQ (decay.alternate->patches.size(), 60u);
    EXPECT_EQ (decay.alternate2->param, "roomDecay");
    EXPECT_EQ (decay.alternate2->labels.size(), 6u);

    ASSERT_EQ (l.buttons.size(), 1u);
    EXPECT_EQ (l.buttons[0].param, "reverbOn");
    EXPECT_EQ (l.buttons[0].rect, juce::Rectangle<float> (624.28f, 635.0f, 40.0f, 40.0f));
    ASSERT_EQ (l.switches.size(), 1u);
    EXPECT_EQ (l.switches[0].param, "masterBypass");
    EXPECT_EQ (l.switches[0].slot, juce::Rectangle<float> (1369.0f, 77.0f, 36.0f, 56.0f));

    // No meters in this faceplate: both keep their initial values.
    EXPECT_EQ (l.meter.needleWidth, 2.0f);
    EXPECT_FALSE (l.outputMeter.hasVuRange);
}

TEST (FaceplateLayout, AbsentKeysReadAsZeroAndKeepTheDocumentsOrder)
{
    // Mixes gaps with odd types: a number as text, a label without a rectangle, a second alternate
    // without a first, and a string where a list belongs. None of these makes the document
    // unreadable.
    const auto l = FaceplateLayout::parse (R"({"width": 800, "height": "360", "assetScale": 1,
        "knobs": [ {"param": "b", "centre": {"x": 1}, "labels": [ {"text": "0"}, {"rect": {"x": 2, "y": 3, "w": 4, "h": 5}} ],
                    "alternate2": {"param": "c", "switch": "reverbType", "showFrom": 2.5, "reversed": true,
                                   "patches": [ {"x": 1, "y": 2, "w": 3, "h": 4} ]}},
                   {"param": "a", "reversed": true, "alternate": {"param": "d"}} ],
        "buttons": [ {"param": "on"}, {"rect": {"x": 1, "y": 1, "w": 2, "h": 2}} ],
        "switches": "not an array",
        "scaleArcDegrees": [-135, 135], "sections": [], "capImageSize": {}, "lightImageSize": 150})");

    EXPECT_EQ (l.width, 800.0f);
    EXPECT_EQ (l.height, 360.0f); // a text number goes by its number
    EXPECT_EQ (l.assetScale, 1.0f);

    ASSERT_EQ (l.knobs.size(), 2u);
    const auto& b = l.knobs[0];
    EXPECT_EQ (b.param, "b");
    EXPECT_EQ (b.colour, "");
    EXPECT_EQ (b.centre, juce::Point<float> (1.0f, 0.0f));
    EXPECT_EQ (b.scale, 0.0f); // not 1
    EXPECT_EQ (b.hitRadius, 0.0f);
    ASSERT_EQ (b.labels.size(), 2u);
    // A label without a rectangle becomes an empty one and is not skipped, so the labels after it
    // keep their index.
    EXPECT_TRUE (b.labels[0].isEmpty());
    EXPECT_EQ (b.labels[1], juce::Rectangle<float> (2.0f, 3.0f, 4.0f, 5.0f));

    // The alternates are read independently: the second can be present without the first and does
    // not move up into its place.
    EXPECT_FALSE (b.alternate.has_value());
    ASSERT_TRUE (b.alternate2.has_value());
    EXPECT_EQ (b.alternate2->param, "c");
    EXPECT_EQ (b.alternate2->switchParam, "reverbType");
    EXPECT_EQ (b.alternate2->showFrom, 2.5f);
    EXPECT_TRUE (b.alternate2->reversed);
    EXPECT_TRUE (b.alternate2->labels.empty());
    ASSERT_EQ (b.alternate2->patches.size(), 1u);
    EXPECT_EQ (b.alternate2->patches[0], juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f));

    EXPECT_EQ (l.knobs[1].param, "a");
    EXPECT_TRUE (l.knobs[1].reversed);
    ASSERT_TRUE (l.knobs[1].alternate.has_value());
    // An exception to reading absent numbers as 0: a missing threshold becomes 0.5, so the
    // alternate begins at mode 1 and leaves mode 0 to the base printing.
    EXPECT_EQ (l.knobs[1].alternate->showFrom, 0.5f);

    ASSERT_EQ (l.buttons.size(), 2u);
    EXPECT_EQ (l.buttons[0].param, "on");
    EXPECT_TRUE (l.buttons[0].rect.isEmpty());
    // An entry without a parameter name is kept, with an empty name.
    EXPECT_EQ (l.buttons[1].param, "");
    EXPECT_TRUE (l.switches.empty());
}

TEST (FaceplateLayout, ReadsMetersByTheirOwnRules)
{
    struct Case
    {
        const char* meter;
        float needleWidth, hubRadius, sweepStart, sweepEnd, vuLow, vuHigh, referenceDbfs;
        bool hasVuRange;
        juce::uint32 needleColour;
    };
    // The columns follow the order of the fields above. A row's reference level has an effect only
    // together with a range: -10 without one leaves -18, while a range without a level gives 0.
    const Case cases[] {
        // A present meter reads its sizes unconditionally: absent ones are 0, not their initial values.
        { R"({})", 0, 0, 0, 0, -20, 3, -18, false, 0xff000000 },
        { R"({"needleWidth": 3, "hubRadius": 6, "needleColour": "00ff00", "referenceDbfs": -10})", 3, 6, 0, 0, -20, 3, -18, false, 0xff00ff00 },
        { R"({"sweepDegrees": [30, 10], "needleColour": "#80zz0000ff"})", 0, 0, 30, 30, -20, 3, -18, false, 0xff0000ff },
        { R"({"sweepDegrees": [-50, 50], "vuRange": [-10, -30]})", 0, 0, -50, 50, -10, -10, 0, true, 0xff000000 },
        { R"({"sweepDegrees": 7, "vuRange": [-30, 6], "referenceDbfs": -14})", 0, 0, 0, 0, -30, 6, -14, true, 0xff000000 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.meter);
        const auto l = FaceplateLayout::parse (R"({"width": 1600, "height": 720, "assetScale": 2, "meter": )"
                                               + juce::String (c.meter) + "}");
        EXPECT_EQ (l.meter.needleWidth, c.needleWidth);
        EXPECT_EQ (l.meter.hubRadius, c.hubRadius);
        EXPECT_EQ (l.meter.sweepStart, c.sweepStart);
        // A sweep that runs backwards is closed up, not swapped: [30, 10] ends at 30. A value that
        // is not a list, such as 7, leaves both ends at 0.
        EXPECT_EQ (l.meter.sweepEnd, c.sweepEnd);
        EXPECT_EQ (l.meter.hasVuRange, c.hasVuRange);
        EXPECT_EQ (l.meter.vuLow, c.vuLow);
        // The upper end is likewise raised to the lower one, so [-10, -30] reads as -10 to -10.
        EXPECT_EQ (l.meter.vuHigh, c.vuHigh);
        EXPECT_EQ (l.meter.referenceDbfs, c.referenceDbfs);
        // Characters that are not hexadecimal digits are passed over and the result is made
        // opaque: "#80zz0000ff" leaves 800000ff, whose alpha of 80 is replaced by ff.
        EXPECT_EQ (l.meter.needleColour.getARGB(), c.needleColour);

        // The other meter was absent and keeps its initial values.
        EXPECT_EQ (l.outputMeter.needleWidth, 2.0f);
        EXPECT_EQ (l.outputMeter.hubRadius, 5.0f);
        EXPECT_EQ (l.outputMeter.cornerRadius, 5.0f);
    }

    const auto ticks = FaceplateLayout::parse (R"({"width": 1, "height": 1, "assetScale": 1, "outputMeter": {"tickValues": [-20, "3", 0.5]}})");
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators between macro arguments.
    EXPECT_EQ (ticks.outputMeter.tickValues, (std::vector<float> { -20.0f, 3.0f, 0.5f }));
}

TEST (FaceplateLayout, DocumentsThatCannotBeDrawnGiveTheEmptyDefaultFaceplate)
{
    // Covers text that yields no usable object, sizes that are absent, zero or negative, and
    // numbers that are not finite. 1e999 is too large for a double and becomes infinite. A single
    // such number in a knob, label or button is enough to refuse the whole document.
    const char* documents[] {
        "",
        "not json",
        "{}",
        R"({"height": 720, "assetScale": 2})",
        R"({"width": 0, "height": 720, "assetScale": 2, "knobs": [ {"param": "reverbMix"} ]})",
        R"({"width": 1600, "height": -720, "assetScale": 2})",
        R"({"width": 1600, "height": 720, "assetScale": 0})",
        R"({"width": 1e999, "height": 720, "assetScale": 2})",
        R"({"width": 1600, "height": 720, "assetScale": 2, "knobs": [ {"param": "reverbMix", "centre": {"x": "nan", "y": 10}} ]})",
        R"({"width": 1600, "height": 720, "assetScale": 2, "knobs": [ {"param": "reverbMix", "scale": -1e999} ]})",
        R"({"width": 1600, "height": 720, "assetScale": 2, "knobs": [ {"param": "reverbMix", "labels": [ {"rect": {"w": 1e999}} ]} ]})",
        R"({"width": 1600, "height": 720, "assetScale": 2, "buttons": [ {"param": "reverbOn", "rect": {"x": "inf"}} ]})",
    };
    for (auto* document : documents)
    {
        SCOPED_TRACE (document);
        expectEmptyDefaultFaceplate (FaceplateLayout::parse (document));
    }

}
