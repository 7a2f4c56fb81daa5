/*
 * Checks the path of parameter values into XML and back. Loading brings an older document up to
 * date through the processor's migration steps, then puts usable values in the parameter tree;
 * missing or non-finite ones become defaults. Saving writes the tree out with a version number,
 * including children that match no parameter. Most tests first move a parameter away from its
 * default, load text through the fixture and read the value back, so that a load which did nothing
 * would show.
 */
#include "PluginHarness.h"
#include "state/StateDocument.h"

#include <limits>

namespace
{
class StateDocument : public PluginTest
{
protected:
    static std::unique_ptr<juce::XmlElement> document (const juce::String& text)
    {
        return juce::parseXML (text);
    }

    // The assertion needs a void function, and on malformed text it leaves only this helper, not
    // the calling test, which then goes on with the old values.
    void load (const juce::String& text)
    {
        auto xml = document (text);
        ASSERT_NE (xml, nullptr);
        quernfeld::state::loadXml (processor->parameters, QuernfeldEffectsAudioProcessor::currentStateVersion,
                                   QuernfeldEffectsAudioProcessor::migrateSettings, *xml);
    }

    int childCount (const juce::XmlElement& xml, const juce::String& id) const
    {
        int n = 0;
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
            n += child->getStringAttribute ("id") == id ? 1 : 0;
        return n;
    }
};

TEST_F (StateDocument, WritesEveryParameterWithTheVersion)
{
    auto xml = quernfeld::state::toXml (processor->parameters, 13);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 13);
    // One child per parameter, so this count has to change whenever a parameter is added or
    // removed.
    EXPECT_EQ (xml->getNumChildElements(), 24);

    for (auto* p : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        auto* child = xml->getChildByAttribute ("id", ranged->getParameterID());
        ASSERT_NE (child, nullptr) << ranged->getParameterID();
        // Values are stored in the parameter's own units. The default is held as 0..1 and must be
        // converted before comparing; the tolerance allows for rounding on the way through text.
        EXPECT_NEAR (child->getDoubleAttribute ("value"), ranged->convertFrom0to1 (ranged->getDefaultValue()), 1e-4);
    }
}

TEST_F (StateDocument, RoundTripRestoresEveryValue)
{
    set ("reverbMix", 64.0f);
    set ("hallDecay", 5.5f);
    set ("reverbHighCut", 3000.0f);
    set ("reverbType", 0.0f);
    auto saved = quernfeld::state::toXml (processor->parameters, 13);

    // A second processor starts from its own defaults, so the changed values can only reach it
    // through the XML.
    QuernfeldEffectsAudioProcessor other;
    quernfeld::state::loadXml (other.parameters, 13, QuernfeldEffectsAudioProcessor::migrateSettings, *saved);
    for (int i = 0; i < (int) Param::count; ++i)
        EXPECT_FLOAT_EQ (other.rawParams[(size_t) i]->load(), processor->rawParams[(size_t) i]->load()) << i;
}

TEST_F (StateDocument, MissingAndNonFiniteValuesTakeTheirDefaults)
{
    // All four are moved off their defaults first. The document then leaves out the mix, gives
    // dwell and gain non-finite values, and has a tone child with no value.
    set ("reverbMix", 80.0f);
    set ("reverbDwell", 9.0f);
    set ("outputGain", 6.0f);
    set ("reverbTone", 2.0f);
    load (R"(<Parameters stateVersion="13">
               <PARAM id="reverbDwell" value="inf"/>
               <PARAM id="outputGain" value="nan"/>
               <PARAM id="reverbTone"/>
               <PARAM id="notAParameter" value="3"/>
             </Parameters>)");

    EXPECT_EQ (value ("reverbMix"), 30.0f);
    EXPECT_EQ (value ("reverbDwell"), 5.0f);
    EXPECT_EQ (value ("outputGain"), 0.0f);
    EXPECT_EQ (value ("reverbTone"), 5.0f);

    // Unknown children stay in the tree and are written back.
    auto xml = quernfeld::state::toXml (processor->parameters, 13);
    EXPECT_NE (xml->getChildByAttribute ("id", "notAParameter"), nullptr);
}

TEST_F (StateDocument, ADuplicateChildCannotBringANonFiniteValueIn)
{
    load (R"(<Parameters stateVersion="13">
               <PARAM id="reverbMix" value="40"/>
               <PARAM id="reverbMix" value="nan"/>
             </Parameters>)");
    // Which duplicate wins is left open; only a finite result is required. The loop below also
    // looks at every child written back, since a leftover "nan" could come in at the next load.
    EXPECT_TRUE (std::isfinite (value ("reverbMix")));

    auto xml = quernfeld::state::toXml (processor->parameters, 13);
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        EXPECT_TRUE (std::isfinite (quernfeld::readNumber (child->getStringAttribute ("value"))))
            << child->getStringAttribute ("id");
}

TEST_F (StateDocument, RootNameIsMatchedIgnoringCaseButKeptAsParameters)
{
    load (R"(<parameters stateVersion="13"><PARAM id="reverbMix" value="70"/></parameters>)");
    EXPECT_EQ (value ("reverbMix"), 70.0f);
    EXPECT_EQ (processor->parameters.state.getType().toString(), "Parameters");
    EXPECT_EQ (quernfeld::state::toXml (processor->parameters, 13)->getTagName(), "Parameters");

    // A foreign root name must leave everything alone: the mix stays at 70, neither taking the 10
    // nor falling back to its default of 30.
    load (R"(<Settings stateVersion="13"><PARAM id="reverbMix" value="10"/></Settings>)");
    EXPECT_EQ (value ("reverbMix"), 70.0f);
}

TEST_F (StateDocument, HostStateAttributesNeverStayOnTheTree)
{
    // The three host attributes are dropped, while an unknown one such as "custom" survives the
    // load and the save.
    load (R"(<Parameters stateVersion="13" preset="Bright Hall" presetModified="1" locked="reverbMix" custom="kept"/>)");
    auto xml = quernfeld::state::toXml (processor->parameters, 13);
    EXPECT_FALSE (xml->hasAttribute ("preset"));
    EXPECT_FALSE (xml->hasAttribute ("presetModified"));
    EXPECT_FALSE (xml->hasAttribute ("locked"));
    EXPECT_EQ (xml->getStringAttribute ("custom"), "kept");
}

struct MigrationCase
{
    const char* version; // attribute text, or nullptr for none
    const char* duck;    // stored value, or nullptr for no child
    float expected;
};

TEST_F (StateDocument, MigratesTheDuckAmountFromOldVersions)
{
    // Up to version 11 the amount is a percentage, turned into dB at -0.4 per percent after
    // limiting it to 0..100: 25 gives -10, 150 counts as 100 and gives -40, and -5 gives 0. From
    // version 12 on it is already in dB and stays. A missing, unreadable, zero or negative version
    // counts as old, and a missing child gives the default of 0.
    const MigrationCase cases[] = {
        { "11", "25", -10.0f },  { "11", "150", -40.0f }, { "11", "-5", 0.0f },
        { "11", "0", 0.0f },     { "11", "100", -40.0f }, { "12", "-12", -12.0f },
        { "13", "-12", -12.0f }, { nullptr, "50", -20.0f }, { "1", "50", -20.0f },
        { "5", "75", -30.0f },   { "0", "50", -20.0f },   { "abc", "50", -20.0f },
        { "-2147483648", "50", -20.0f }, { "99", "-12", -12.0f }, { "11", nullptr, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("version ") + (c.version ? c.version : "(none)") + ", duck " + (c.duck ? c.duck : "(none)"));
        // -33 is not among the expected results, so a value left over from before the load can't
        // pass.
        set ("reverbDuck", -33.0f);
        juce::String text = "<Parameters";
        if (c.version != nullptr)
            text << " stateVersion=\"" << c.version << "\"";
        text << ">";
        if (c.duck != nullptr)
            text << "<PARAM id=\"reverbDuck\" value=\"" << c.duck << "\"/>";
        text << "</Parameters>";
        load (text);
        EXPECT_NEAR (value ("reverbDuck"), c.expected, 1e-4f);
    }
}

TEST_F (StateDocument, MigrationStepWritesPlainNumbers)
{
    auto xml = document (R"(<Parameters><PARAM id="reverbDuck" value="0"/></Parameters>)");
    // Multiplying 0 by a negative factor gives -0.0 in floating point, so the plain "0.0" has to
    // be ensured by the step.
    QuernfeldEffectsAudioProcessor::migrateSettings (*xml, 11);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("value"), "0.0");

    auto untouched = document (R"(<Parameters><PARAM id="reverbDuck" value="50"/></Parameters>)");
    // Only step 11 touches this value. The text must stay "50" to the letter, so the other steps
    // may not even rewrite it as "50.0".
    for (int v : { 1, 10, 12, 13 })
        QuernfeldEffectsAudioProcessor::migrateSettings (*untouched, v);
    EXPECT_EQ (untouched->getChildElement (0)->getStringAttribute ("value"), "50");
}

TEST_F (StateDocument, ReadsNumbersAsWritten)
{
    EXPECT_EQ (quernfeld::readNumber ("5.0"), 5.0);
    // Leading spaces and a trailing unit are ignored. Text with no number reads as 0, which is
    // finite, so a check for non-finite values does not catch it.
    EXPECT_EQ (quernfeld::readNumber ("  -12.5 dB"), -12.5);
    EXPECT_EQ (quernfeld::readNumber ("abc"), 0.0);
    EXPECT_TRUE (std::isnan (quernfeld::readNumber ("nan")));
    EXPECT_TRUE (std::isinf (quernfeld::readNumber ("-inf")));
    // A number too large for a double overflows to infinity, so ordinary digits can also yield a
    // non-finite value.
    EXPECT_TRUE (std::isinf (quernfeld::readNumber ("1e999")));
}
} // namespace
