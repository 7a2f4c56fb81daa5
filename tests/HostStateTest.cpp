// What the host sees of presets: programs, and the saved state with the current preset, its
// modified flag and the locked list inside the binary wrapper.

#include "PluginHarness.h"

namespace
{
using Kind = HostRecorder::Event::Kind;

// Builds a state blob by hand: a four-byte magic and a four-byte length, both little-endian, then
// the text as UTF-8 and one zero byte. The length comes from the caller and is never checked
// against the text, so a test can make the header lie.
juce::MemoryBlock wrap (juce::uint32 magic, juce::int64 length, const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    // The 64-bit argument takes both -1 and 0x80000000 unchanged; the casts then keep its low 32
    // bits, so -1 is written as four FF bytes.
    out.writeInt ((int) (juce::uint32) length);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The well-formed case. 0x21324356 written little-endian gives the bytes "VC2!", and the length
// counts UTF-8 bytes without the closing zero, as in the blobs the processor writes.
juce::MemoryBlock wrap (const juce::String& text)
{
    return wrap (0x21324356, text.getNumBytesAsUTF8(), text);
}

// Adds to the plug-in fixture the two steps the restore tests share: handing a blob to the
// processor, and taking a copy of the preset state that can be compared with == before and after.
class HostStateTest : public PluginTest
{
protected:
    void restore (const juce::MemoryBlock& blob) const
    {
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
    }

    PresetState snapshot() const { return presetState(); }
};

//==============================================================================
TEST_F (HostStateTest, ProgramsAreTheFactoryRows)
{
    EXPECT_EQ (processor->getNumPrograms(), 12);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (processor->getProgramName (i), presets().factory[(size_t) i].name);
    EXPECT_EQ (processor->getProgramName (0), "Default");
    EXPECT_EQ (processor->getProgramName (11), "Lush Hall");
    // Indices just outside 0..11 give an empty name.
    EXPECT_EQ (processor->getProgramName (-1), "");
    EXPECT_EQ (processor->getProgramName (12), "");

    // Factory names are fixed: a rename from the host is accepted without effect.
    processor->changeProgramName (3, "Renamed");
    EXPECT_EQ (processor->getProgramName (3), "Vocal Plate");
}

TEST_F (HostStateTest, ProgramChangesLoadRowsWithoutAChangeNotification)
{
    processor->setCurrentProgram (5);
    EXPECT_EQ (processor->getCurrentProgram(), 5);
    // A value from row 5, which shows that the parameters were loaded and not just the index
    // changed.
    EXPECT_FLOAT_EQ (value ("plateLowCut"), 300.0f);

    // Selecting the shown program does nothing.
    host.clear();
    processor->setCurrentProgram (5);
    EXPECT_TRUE (host.events().empty());

    // Modified: the host sees program 0, and selecting 5 reloads the row.
    set ("reverbMix", 90.0f);
    // The edit makes 0 the shown program, so the next call with 5 counts as a real change and is
    // not skipped like the repeat above. The mix then returns from 90 to the row's 22.
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    processor->setCurrentProgram (5);
    EXPECT_FLOAT_EQ (value ("reverbMix"), 22.0f);
    EXPECT_EQ (processor->getCurrentProgram(), 5);

    // One below and one above the valid range; both leave program 5 current.
    for (const auto index : { -1, 12 })
    {
        processor->setCurrentProgram (index);
        EXPECT_EQ (processor->getCurrentProgram(), 5);
    }

    // Counts from the clear above, so it covers the repeated selection, the reload after the edit
    // and the two rejected indices, but not the very first load.
    EXPECT_EQ (host.count (Kind::programChanged), 0);
}

// A preset file has no program number, so the host is shown 0 while one is current. Changes made
// inside the plug-in (save, step) notify the host; changes the host asks for do not.
TEST_F (HostStateTest, AFileCurrentShowsProgramZero)
{
    ASSERT_TRUE (presets().save ("Mine").wasOk());
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (host.count (Kind::programChanged), 1) << "a save tells the host";

    host.clear();
    // 0 is already the shown program, so this must not load the "Default" row over the user's
    // file.
    processor->setCurrentProgram (0);
    EXPECT_TRUE (host.events().empty());
    EXPECT_EQ (presets().currentName, "Mine");

    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 3);
    EXPECT_EQ (presets().currentName, "Vocal Plate");
    EXPECT_EQ (host.count (Kind::programChanged), 0);

    // The count was still 0 just before, so the single notification comes from this step.
    presets().step (1);
    EXPECT_EQ (host.count (Kind::programChanged), 1) << "stepping tells the host";
}

//==============================================================================
TEST_F (HostStateTest, BlobIsTheBinaryXmlWrapperWithHostAttributes)
{
    processor->setCurrentProgram (3);
    set ("reverbTone", 9.0f);
    lock ("reverbMix");
    lock ("outputGain");

    juce::MemoryBlock blob;
    // The block starts with content so that the test fails if the state is appended and not
    // written in its place.
    blob.append ("old content", 11);
    processor->getStateInformation (blob);

    const auto* bytes = static_cast<const char*> (blob.getData());
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The 9 bytes outside the text are the magic (4), the length (4) and the closing zero (1).
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters "));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    // The same bytes as JUCE's own wrapper of the same document.
    const auto document = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (document, nullptr);
    juce::MemoryBlock juceBlob;
    juce::AudioProcessor::copyXmlToBinary (*document, juceBlob);
    EXPECT_EQ (juceBlob, blob);

    EXPECT_EQ (document->getStringAttribute ("preset"), "Vocal Plate");
    EXPECT_EQ (document->getStringAttribute ("presetModified"), "1");
    // The list keeps the order in which the parameters were locked.
    EXPECT_EQ (document->getStringAttribute ("locked"), "reverbMix,outputGain");
    EXPECT_EQ (document->getIntAttribute ("stateVersion"), 13);
}

TEST_F (HostStateTest, SaveThenRestoreGivesTheSameState)
{
    processor->setCurrentProgram (9);
    set ("reverbDwell", 2.5f);
    set ("roomDecay", 3.3f);
    set ("masterBypass", 1.0f);
    pumpMessages(); // the effect switch follows the bypass before the state is taken
    lock ("reverbMix");
    const auto saved = snapshot();
    // Without this, the later checks of the modified flag could pass on a state that never had it
    // set.
    ASSERT_TRUE (saved.modified);

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    // Into a fresh processor, and into this one after everything changed.
    QuernfeldEffectsAudioProcessor other;
    other.setStateInformation (blob.getData(), (int) blob.getSize());
    // Both processors list their parameters in the same order, so the index pairs them. The state
    // holds plain values, and the tolerance leaves room for rounding on the way back to normalised
    // ones.
    for (size_t i = 0; i < saved.values.size(); ++i)
        EXPECT_NEAR (other.presetManager.rangedParameters()[i]->getValue(), saved.values[i], 1.0e-6f) << i;
    EXPECT_EQ (other.presetManager.currentName, "Ambient Hall");
    EXPECT_EQ (other.presetManager.currentIndex, 9);
    EXPECT_TRUE (other.presetManager.isModified());
    EXPECT_EQ (other.presetManager.lockedParameters, juce::StringArray ("reverbMix"));

    processor->setCurrentProgram (2);
    {
        // The locked list is shared state and is changed under the preset lock; the inner scope
        // releases it before the restore.
        const juce::ScopedLock sl (presets().lock);
        presets().lockedParameters = juce::StringArray ({ "outputGain", "reverbWidth" });
    }
    restore (blob);
    // Compares everything in one go: after the switch to program 2 and the new locked list, any
    // part the restore left out would differ.
    EXPECT_EQ (snapshot(), saved);

    // Not modified stays not modified.
    processor->setCurrentProgram (4);
    processor->getStateInformation (blob);
    // The other processor is still marked modified from the first restore, so this one has to
    // clear the flag.
    other.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (other.presetManager.currentName, "Bright Plate");
    EXPECT_FALSE (other.presetManager.isModified());
}

// The good document differs from the state set here in its mix value, locked list and preset name,
// so even a partly applied blob would show up in the comparison.
TEST_F (HostStateTest, MalformedBlobsChangeNothing)
{
    set ("reverbMix", 42.0f);
    lock ("outputGain");
    const auto before = snapshot();

    const juce::String good = "<Parameters stateVersion=\"13\" preset=\"Big Hall\" locked=\"reverbMix\">"
                              "<PARAM id=\"reverbMix\" value=\"99\"/></Parameters>";
    // Keeps the first n bytes: 4 leaves the magic alone, 8 leaves a whole header with no text
    // behind it.
    const auto prefix = [] (const juce::MemoryBlock& b, size_t n) { return juce::MemoryBlock (b.getData(), n); };

    // Most rows break one thing only. Where just the text is passed, the header is correct and the
    // fault lies in the XML: dropping 14 characters removes the 13 of the closing tag and the ">"
    // before it, and the last row opens 100000 elements without closing them, which must not
    // exhaust the stack.
    const struct
    {
        const char* label;
        juce::MemoryBlock blob;
    } cases[] = {
        { "empty", {} },
        { "four bytes", prefix (wrap (good), 4) },
        { "exactly eight bytes", prefix (wrap (good), 8) },
        { "wrong magic", wrap (0x21324357, good.getNumBytesAsUTF8(), good) },
        { "length 0", wrap (0x21324356, 0, good) },
        { "negative length", wrap (0x21324356, -1, good) },
        { "largest unsigned length", wrap (0x21324356, 0x80000000u, good) },
        { "garbage", wrap ("this is not <xml") },
        { "truncated document", wrap (good.dropLastCharacters (14)) },
        { "document type", wrap ("<!DOCTYPE Parameters [<!ENTITY a \"b\">]>" + good) },
        { "nesting too deep", wrap ("<Parameters>" + juce::String::repeatedString ("<x>", 100000)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        host.clear();
        restore (c.blob);
        EXPECT_EQ (snapshot(), before);
        // A rejected blob must also stay silent: no event of any kind reaches the host.
        EXPECT_TRUE (host.events().empty());
    }

    // The size is plausible here, so a check of the size alone would not catch the null pointer.
    processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (snapshot(), before);
}

// A length that is too large is tolerated, unlike one that is zero or negative: the header claims
// 100000 bytes, and the document is still read whole from the bytes present.
TEST_F (HostStateTest, ALengthBeyondTheDataIsCutToTheData)
{
    const juce::String text = "<Parameters stateVersion=\"13\" preset=\"Big Hall\"><PARAM id=\"reverbMix\" value=\"99\"/></Parameters>";
    auto blob = wrap (0x21324356, 100000, text);
    restore (blob);
    EXPECT_FLOAT_EQ (value ("reverbMix"), 99.0f);
    EXPECT_EQ (presets().currentName, "Big Hall");
}

// Each parameter appears twice, first with a finite value and then with a non-finite one. The
// second "reverbMix" sits in an element that is not a PARAM, so a filter that looked at PARAM
// elements alone would miss it.
TEST_F (HostStateTest, NoElementBringsANonFiniteValueIn)
{
    restore (wrap ("<Parameters stateVersion=\"13\"><PARAM id=\"reverbMix\" value=\"40\"/>"
                   "<Extra id=\"reverbMix\" value=\"nan\"/><PARAM id=\"reverbDwell\" value=\"2\"/>"
                   "<PARAM id=\"reverbDwell\" value=\"-inf\"/></Parameters>"));
    for (auto* p : presets().rangedParameters())
        EXPECT_TRUE (std::isfinite (p->getValue())) << p->getParameterID();
    // The parameter falls back to its default; the earlier finite values, 40 and 2, are not kept.
    EXPECT_FLOAT_EQ (param ("reverbMix").getValue(), param ("reverbMix").getDefaultValue());
    EXPECT_FLOAT_EQ (param ("reverbDwell").getValue(), param ("reverbDwell").getDefaultValue());
}

// The root's name decides only whether the parameter values are taken: the mix stays at 42 and the
// 99 is ignored, while the root's attributes are applied as usual.
TEST_F (HostStateTest, AnotherRootStillRestoresTheLockedListAndPreset)
{
    set ("reverbMix", 42.0f);
    restore (wrap ("<Settings preset=\"Dark Hall\" presetModified=\"1\" locked=\"reverbMix\">"
                   "<PARAM id=\"reverbMix\" value=\"99\"/></Settings>"));

    EXPECT_FLOAT_EQ (value ("reverbMix"), 42.0f);
    EXPECT_EQ (presets().lockedParameters, juce::StringArray ("reverbMix"));
    EXPECT_EQ (presets().currentName, "Dark Hall");
    EXPECT_EQ (presets().currentIndex, 7);
    EXPECT_TRUE (presets().isModified());
}

TEST_F (HostStateTest, PresetNamesFindFactoryRowsThenListedFiles)
{
    const auto own = quernfeld::presets::PresetManager::folderFor ("Quernfeld Reverb");
    const auto tape = quernfeld::presets::PresetManager::folderFor ("Quernfeld Tape Delay");
    tape.createDirectory();
    own.createDirectory();
    // The content is no valid preset, which does not matter: a restore matches the file by its
    // name and leaves the parameters to the state itself.
    tape.getChildFile ("Shared.quernfeld-preset").replaceWithText ("x");
    tape.getChildFile ("Echo.quernfeld-preset").replaceWithText ("x");
    own.getChildFile ("Shared.quernfeld-preset").replaceWithText ("x");
    own.getChildFile ("Vocal Plate.quernfeld-preset").replaceWithText ("x");

    // The order of the search is factory rows, then the plug-in's own folder, then the other one,
    // so "Vocal Plate" gives row 3 despite the file of that name, and "Shared" gives the own copy.
    // Matching is case-sensitive for rows and files alike. A name found nowhere is still kept,
    // with index -1 and no file.
    const struct
    {
        juce::String preset;
        juce::String name;
        int index;
        juce::File file;
    } cases[] = {
        { "Vocal Plate", "Vocal Plate", 3, {} },
        { "vocal plate", "vocal plate", -1, {} },
        { "Shared", "Shared", -1, own.getChildFile ("Shared.quernfeld-preset") },
        { "Echo", "Echo", -1, tape.getChildFile ("Echo.quernfeld-preset") },
        { "Gone Preset", "Gone Preset", -1, {} },
        { "", "", -1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset.toStdString());
        // Starts each case from a row that no case expects, so a leftover name or index would be
        // noticed.
        processor->setCurrentProgram (1);
        restore (wrap ("<Parameters stateVersion=\"13\" preset=\"" + c.preset + "\"/>"));
        const juce::ScopedLock sl (presets().lock);
        EXPECT_EQ (presets().currentName, c.name);
        EXPECT_EQ (presets().currentIndex, c.index);
        EXPECT_EQ (presets().currentFile, c.file);
        EXPECT_FALSE (presets().isModified());
    }

    // Without a "preset" attribute there is no current preset either.
    restore (wrap ("<Parameters stateVersion=\"13\"/>"));
    EXPECT_EQ (presets().currentName, "");
}

TEST_F (HostStateTest, ModifiedFlagTable)
{
    // A leading space and a capital letter are accepted as true; an empty attribute and a missing
    // one both mean not modified.
    const struct
    {
        const char* attribute;
        bool modified;
    } cases[] = {
        { " presetModified=\"1\"", true },   { " presetModified=\"true\"", true }, { " presetModified=\" yes\"", true },
        { " presetModified=\"T\"", true },   { " presetModified=\"0\"", false },   { " presetModified=\"false\"", false },
        { " presetModified=\"\"", false },   { "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        // Each attribute text brings its own leading space, so it can be joined straight onto the
        // tag, and the empty one leaves a valid element.
        restore (wrap (juce::String ("<Parameters stateVersion=\"13\" preset=\"Big Hall\"") + c.attribute + "/>"));
        EXPECT_EQ (presets().isModified(), c.modified);

        // Until the next load.
        presets().loadFactory (6);
        // The restored flag lasts only until a preset is loaded, even where the state said
        // modified.
        EXPECT_FALSE (presets().isModified());
    }
}

TEST_F (HostStateTest, LockedListTable)
{
    // Duplicates collapse to one entry, empty entries are dropped, the order is kept, and IDs that
    // differ only in case stay separate.
    const struct
    {
        const char* attribute;
        juce::StringArray locked;
    } cases[] = {
        { " locked=\"reverbMix,reverbMix,reverbMix\"", juce::StringArray ("reverbMix") },
        { " locked=\"outputGain,reverbMix\"", juce::StringArray ({ "outputGain", "reverbMix" }) },
        { " locked=\"reverbMix,ReverbMix\"", juce::StringArray ({ "reverbMix", "ReverbMix" }) },
        { " locked=\",reverbMix,,\"", juce::StringArray ("reverbMix") },
        { " locked=\"\"", {} },
        { "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        {
            const juce::ScopedLock sl (presets().lock);
            // Starts with two entries, so the last two cases show that an empty or missing
            // attribute clears the list and does not leave it as it was.
            presets().lockedParameters = juce::StringArray ({ "reverbWidth", "reverbMix" });
        }
        restore (wrap (juce::String ("<Parameters stateVersion=\"13\"") + c.attribute + "/>"));
        EXPECT_EQ (presets().lockedParameters, c.locked);
    }
}

//==============================================================================
// A plug-in validator's randomised state run (strictness 10, random parameter order, repeated): every
// parameter, the switches and the mode included, set to a random normalised value (fractions too) in
// a random order; the state saved; everything scrambled again; the state restored. Sometimes the
// message thread runs between the steps and sometimes not, so the switch coupling may still be due.
TEST_F (HostStateTest, ARandomisedValidatorRunRestoresExactlyWhatWasSaved)
{
    const auto parameters = presets().rangedParameters();

    for (const auto seed : { 1, 2, 3, 4, 5, 6, 7, 8 })
    {
        // The seed fixes the order, the values and the choice to run the message thread, so a
        // failing run can be repeated from its trace.
        juce::Random random (seed);

        const auto scramble = [&]
        {
            // Shuffles a copy from the end down, swapping each place with a random one at or below
            // it; the original order stays intact for the checks.
            auto order = parameters;
            for (int i = (int) order.size() - 1; i > 0; --i)
                std::swap (order[(size_t) i], order[(size_t) random.nextInt (i + 1)]);

            for (auto* p : order)
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (random.nextFloat());
                p->endChangeGesture();
            }

            // In about half of the runs the messages stay queued, so the state may be saved or
            // restored with work from the scramble still pending.
            if (random.nextBool())
                pumpMessages (5);
        };

        for (int round = 0; round < 4; ++round)
        {
            SCOPED_TRACE ("seed " + juce::String (seed) + ", round " + juce::String (round));
            scramble();
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);

            // Skips the eight header bytes and leaves out the closing zero. The parsed document,
            // not the random values, is the reference for all the checks below.
            const auto document = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8,
                                                                          (int) saved.getSize() - 9));
            ASSERT_NE (document, nullptr);

            const auto expectSaved = [&] (const char* when)
            {
                for (auto* p : parameters)
                {
                    const auto* child = document->getChildByAttribute ("id", p->getParameterID());
                    // A fatal assertion leaves only this lambda, so the round goes on with its
                    // next step.
                    ASSERT_NE (child, nullptr);
                    const auto plain = (float) child->getDoubleAttribute ("value");
                    // Exact equality is intended: the stored text must carry enough digits to give
                    // back the same float.
                    EXPECT_EQ (value (p->getParameterID()), plain) << p->getParameterID() << " " << when;
                    // A switch keeps a host's fraction on the saved side (as JUCE's own switches do).
                    if (p->isBoolean())
                        EXPECT_EQ (p->getValue() >= 0.5f, plain >= 0.5f) << p->getParameterID() << " " << when;
                    else
                        EXPECT_EQ (p->getValue(), p->convertTo0to1 (plain)) << p->getParameterID() << " " << when;
                }
            };

            scramble();
            restore (saved);
            expectSaved ("after the restore");
            pumpMessages();
            // Checked a second time because updates queued by the scramble run only now, and must
            // not overwrite the restored values.
            expectSaved ("after the message thread ran");

            juce::MemoryBlock again;
            processor->getStateInformation (again);
            // Byte for byte, so the attributes and the order of the elements have to match as well
            // as the values.
            EXPECT_EQ (again, saved) << "the state read back differs from the one restored";
        }
    }
}
} // namespace
