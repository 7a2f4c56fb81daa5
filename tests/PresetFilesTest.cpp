// Preset files and folders: names, saving, loading this edition's and the sibling editions' files,
// the preset list, and stepping through it.

#include "PluginHarness.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
using Kind = HostRecorder::Event::Kind;
using Manager = quernfeld::presets::PresetManager;

juce::File folderOf (const juce::String& title)
{
    return Manager::folderFor (title);
}

// Creates the missing parent folders, which several tests rely on to set up a whole tree. The
// nullptr keeps line endings as given, so the file holds the text unchanged.
juce::File write (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text, false, false, nullptr);
    return file;
}

/** A preset file's text around some PARAM children. */
juce::String presetText (const juce::String& product, const juce::String& name, const juce::String& params,
                         const juce::String& stateVersion = "13")
{
    // An empty product, name or stateVersion leaves that attribute out altogether, which is how
    // the cases with missing attributes are made. Nothing is escaped, so params may hold any
    // markup, such as an entity or elements with other tags.
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuernfeldPreset");
    if (product.isNotEmpty())
        text << " product=\"" << product << "\"";
    if (name.isNotEmpty())
        text << " name=\"" << name << "\"";
    text << "><Parameters";
    if (stateVersion.isNotEmpty())
        text << " stateVersion=\"" << stateVersion << "\"";
    return text + ">" + params + "</Parameters></QuernfeldPreset>";
}

juce::String paramXml (const juce::String& id, const juce::String& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

// Adds a count of change notifications and snapshots of the current preset, the parameter values
// and the list, so a test can compare the whole state before and after a call.
class PresetFilesTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        calls = 0;
        // The callback set up by the base class is copied into the capture before onChange is
        // overwritten, and is still called afterwards. Without that the host would no longer hear
        // of preset changes, which the stepping test counts.
        presets().onChange = [this, tellHost = presets().onChange]
        {
            ++calls;
            tellHost();
        };
    }

    // The current preset as one comparable value. A factory row has its index and an empty file; a
    // preset from a file has index -1 and that file.
    struct Current
    {
        juce::String name;
        int index;
        juce::File file;
        bool operator== (const Current& o) const { return name == o.name && index == o.index && file == o.file; }
    };

    Current current() const
    {
        // The three fields are read under one lock, so they belong to the same preset.
        const juce::ScopedLock sl (presets().lock);
        return { presets().currentName, presets().currentIndex, presets().currentFile };
    }

    // Normalised values in the order of rangedParameters, so two snapshots can be compared element
    // by element.
    std::vector<float> values() const
    {
        std::vector<float> v;
        for (auto* p : presets().rangedParameters())
            v.push_back (p->getValue());
        return v;
    }

    juce::StringArray listedNames() const
    {
        juce::StringArray names;
        for (const auto& e : presets().list())
            names.add (e.section + "/" + e.name);
        return names;
    }

    // Counts onChange since SetUp, or since a test last set it to 0.
    int calls = 0;
};

//==============================================================================
TEST_F (PresetFilesTest, FoldersLieUnderTheApplicationSupportFolder)
{
    const auto base = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile (".config/Quernfeld DSP/Presets");
    // The leading "Quernfeld " is dropped from the title, so "Quernfeld Tape Delay" gives "Tape
    // Delay". A title without it is used whole.
    EXPECT_EQ (folderOf ("Quernfeld Reverb"), base.getChildFile ("Reverb"));
    EXPECT_EQ (folderOf ("Quernfeld Tape Delay"), base.getChildFile ("Tape Delay"));
    EXPECT_EQ (folderOf ("Quernfeld Harmonic Tremolo"), base.getChildFile ("Harmonic Tremolo"));
    EXPECT_EQ (folderOf ("Plain Title"), base.getChildFile ("Plain Title"));
    EXPECT_FALSE (base.exists()) << "finding a folder creates nothing";
}

TEST (PresetNames, LegalNameTable)
{
    // These names run into the byte limit rather than the character limit: 200 characters of 2
    // bytes are cut to 90 and 60 characters of 4 bytes to 45, both 180 bytes. The cut falls
    // between characters, never inside one. Plain ASCII meets the limit of 128 characters first.
    const juce::String twoByte = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 200);
    const juce::String fourByte = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb8"), 60);

    const struct
    {
        // Leading spaces, dots and tildes go, while a trailing dot stays. Line breaks and control
        // characters become spaces, so "Big\nHall" keeps its two words apart; slashes, colons and
        // the like vanish without leaving a gap.
        juce::String name, expected;
    } cases[] = {
        { "My Preset", "My Preset" },
        { "  ..My Preset  ", "My Preset" },
        { ". . .", "" },
        { "   ", "" },
        { "~x", "x" },
        { "~/x", "x" },
        { "../x", "x" },
        { "../../etc/passwd", "etcpasswd" },
        { "a/b:c", "abc" },
        { "a\\b", "ab" },
        { "Big\nHall", "Big Hall" },
        { "\r\n\t", "" },
        { juce::String ("Tab") + juce::String::charToString (0x7f) + "Del", "Tab Del" },
        { "Hall #2 <wet>?", "Hall 2 wet" },
        { "x.", "x." },
        { twoByte, twoByte.substring (0, 90) },
        { fourByte, fourByte.substring (0, 45) },
        { juce::String::repeatedString ("a", 300), juce::String::repeatedString ("a", 128) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        const auto legal = Manager::legalName (c.name);
        EXPECT_EQ (legal, c.expected);
        // With the 17 bytes of ".quernfeld-preset" a name comes to at most 197 bytes, within the
        // 255 that common Linux file systems allow for a file name.
        EXPECT_LE (legal.getNumBytesAsUTF8(), 180u);
        EXPECT_EQ (Manager::legalName (legal), legal) << "a legal name stays as it is";
    }
}

//==============================================================================
TEST_F (PresetFilesTest, SavedFileHoldsTheStateWithoutBypassOrHostAttributes)
{
    set ("reverbMix", 64.0f);
    set ("plateLowCut", 220.0f);
    set ("masterBypass", 1.0f);

    // The leading spaces are removed before the name is used, so the file, its name attribute and
    // the current name all read "My Plate".
    const auto result = presets().save ("  My Plate");
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (calls, 1);

    const auto file = folderOf ("Quernfeld Reverb").getChildFile ("My Plate.quernfeld-preset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (current(), (Current { "My Plate", -1, file }));
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (presets().currentUserFile(), file);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("<QuernfeldPreset product=\"Quernfeld Reverb\" name=\"My Plate\">"));
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1)
        << "no temporary file left behind";

    const auto root = juce::XmlDocument::parse (text);
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->getNumChildElements(), 1);
    const auto* document = root->getFirstChildElement();
    EXPECT_EQ (document->getTagName(), "Parameters");
    EXPECT_EQ (document->getIntAttribute ("stateVersion"), 13);
    EXPECT_EQ (document->getNumChildElements(), 23);
    EXPECT_EQ (document->getChildByAttribute ("id", "masterBypass"), nullptr);
    // These belong to the state a host stores. In a preset file they would carry one session's
    // locks and preset name into another.
    for (const auto* attribute : { "preset", "presetModified", "locked" })
        EXPECT_FALSE (document->hasAttribute (attribute)) << attribute;

    // Loading it back: the file's values, but the bypass and the locked mix stay where they are.
    set ("plateLowCut", 500.0f);
    set ("reverbDwell", 9.0f);
    set ("reverbMix", 10.0f);
    // Locked only after it was moved to 10: the file holds 64, so a load that ignored the lock
    // would show.
    lock ("reverbMix");
    set ("masterBypass", 0.0f);
    presets().loadFile (file);

    EXPECT_NEAR (value ("plateLowCut"), 220.0f, 0.01f);
    // The dwell had not been touched when the file was saved, so the file holds 5, and loading
    // undoes the 9.
    EXPECT_FLOAT_EQ (value ("reverbDwell"), 5.0f);
    EXPECT_FLOAT_EQ (value ("reverbMix"), 10.0f);
    EXPECT_FLOAT_EQ (value ("masterBypass"), 0.0f);
    EXPECT_EQ (current(), (Current { "My Plate", -1, file }));
    EXPECT_FALSE (presets().isModified());
    // The one call comes from save. Code that loads a file directly has to notify by itself, as
    // step does.
    EXPECT_EQ (calls, 1) << "loadFile never notifies by itself";
}

TEST_F (PresetFilesTest, SavingUnderAnExistingNameReplacesTheFile)
{
    set ("reverbMix", 10.0f);
    ASSERT_TRUE (presets().save ("Pad").wasOk());
    set ("reverbMix", 90.0f);
    ASSERT_TRUE (presets().save ("Pad").wasOk());
    EXPECT_EQ (calls, 2);

    set ("reverbMix", 50.0f);
    ASSERT_TRUE (presets().loadFile (folderOf ("Quernfeld Reverb").getChildFile ("Pad.quernfeld-preset")));
    EXPECT_FLOAT_EQ (value ("reverbMix"), 90.0f);
    // The 12 factory rows and a single "Pad": the second save added no file.
    EXPECT_EQ (presets().list().size(), 13u);
}

TEST_F (PresetFilesTest, SaveFailuresLeaveTheCurrentPresetAndFilesAlone)
{
    const auto folder = folderOf ("Quernfeld Reverb");
    const auto before = current();

    // Each of these has nothing left once it is made legal. The name is checked before any folder
    // is created, so the presets folder must still be missing after the loop.
    for (const auto* name : { "", ". . .", " ~ ", "\n" })
    {
        const auto result = presets().save (name);
        EXPECT_EQ (result.getErrorMessage(), "Please give the preset a name.");
    }
    EXPECT_FALSE (presetsRoot().exists());

    // The edition's folder is in the way as a file.
    write (folder, "not a folder");
    EXPECT_EQ (presets().save ("Pad").getErrorMessage(), "Couldn't create " + folder.getFullPathName());
    EXPECT_EQ (folder.loadFileAsString(), "not a folder");
    // The file has to go, or the next part could not create the folder in its place.
    folder.deleteFile();

    // A folder carrying the preset's file name cannot be replaced.
    const auto blocked = folder.getChildFile ("Pad.quernfeld-preset");
    // Writing a file inside creates `blocked` as a folder that is not empty, so a rename or a
    // plain delete cannot clear it out of the way.
    write (blocked.getChildFile ("inside.txt"), "keep");
    EXPECT_EQ (presets().save ("Pad").getErrorMessage(),
               "Couldn't save " + blocked.getFullPathName() + ". The folder may be read-only.");
    EXPECT_EQ (blocked.getChildFile ("inside.txt").loadFileAsString(), "keep");

    // None of the failed saves may change the current preset or send a notification.
    EXPECT_EQ (current(), before);
    EXPECT_EQ (calls, 0);
}

TEST_F (PresetFilesTest, AShortWriteKeepsTheEarlierFile)
{
    set ("reverbMix", 10.0f);
    ASSERT_TRUE (presets().save ("Pad").wasOk());
    const auto file = folderOf ("Quernfeld Reverb").getChildFile ("Pad.quernfeld-preset");
    const auto earlier = file.loadFileAsString();
    const auto before = current();
    set ("reverbMix", 90.0f);

    // A file-size limit makes the write come up short, as a nearly full disk does (root ignores
    // permissions, so a read-only folder would not fail here).
    rlimit old {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error that save can report.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The 23 PARAM elements alone take more than 512 bytes, so the write cannot finish. Only the
    // soft limit is lowered, which is what allows it to be raised again afterwards.
    small.rlim_cur = 512;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto result = presets().save ("Pad");
    // Restored before any check, because the limit holds for the whole process and would also hit
    // files written by the test runner.
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_TRUE (result.failed());
    EXPECT_EQ (file.loadFileAsString(), earlier);
    EXPECT_EQ (current(), before);
    // The mix still stands at 90 against the 10 of the saved preset, so the edit counts as
    // unsaved. The single notification is that of the first save.
    EXPECT_TRUE (presets().isModified());
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

//==============================================================================
TEST_F (PresetFilesTest, LoadFileAcceptsOrRefusesWithoutChangingAnything)
{
    const auto folder = folderOf ("Quernfeld Reverb");
    const auto mix = paramXml ("reverbMix", "55");
    // 200000 open tags make about 600 kB, less than the oversized case with its comment of 1 MiB.
    // This one tests the depth of nesting, which could exhaust the stack of a recursive parser.
    const auto deep = juce::String::repeatedString ("<a>", 200000);

    const struct
    {
        // Most refused cases differ from the accepted one in a single point. The oversized text is
        // a complete preset followed by a long comment. The cut-off text loses the 31 characters
        // of the closing tags and 14 more, so it ends inside the PARAM element. The DOCTYPE cases
        // drop the XML declaration of presetText, which may only stand at the very start of a
        // document.
        const char* label;
        juce::String text;
        bool loads;
    } cases[] = {
        { "own edition", presetText ("Quernfeld Reverb", "Own", mix), true },
        { "root in another case", "<quernfeldpreset product=\"Quernfeld Reverb\" name=\"Own\"><parameters>" + mix
                                      + "</parameters></quernfeldpreset>", true },
        { "sibling edition", presetText ("Quernfeld Tape Delay", "Own", mix), true },
        { "wrong root", "<Preset product=\"Quernfeld Reverb\"><Parameters>" + mix + "</Parameters></Preset>", false },
        { "product in another case", presetText ("quernfeld reverb", "Own", mix), false },
        { "unknown product", presetText ("Quernfeld Chorus", "Own", mix), false },
        { "missing product", presetText ({}, "Own", mix), false },
        { "missing Parameters", "<QuernfeldPreset product=\"Quernfeld Reverb\"><State>" + mix + "</State></QuernfeldPreset>", false },
        { "not XML", "just some words", false },
        { "empty file", "", false },
        { "cut off", presetText ("Quernfeld Reverb", "Own", mix).dropLastCharacters (45), false },
        { "oversized", presetText ("Quernfeld Reverb", "Own", mix) + "<!--" + juce::String::repeatedString ("x", 1 << 20) + "-->", false },
        { "DOCTYPE with an entity", "<?xml version=\"1.0\"?><!DOCTYPE QuernfeldPreset [<!ENTITY m \"55\">]>"
                                        + presetText ("Quernfeld Reverb", "Own", paramXml ("reverbMix", "&m;")).fromFirstOccurrenceOf ("?>", false, false), false },
        { "DOCTYPE naming a file", "<!DOCTYPE QuernfeldPreset SYSTEM \"/etc/hostname\">"
                                       + presetText ("Quernfeld Reverb", "Own", mix).fromFirstOccurrenceOf ("?>", false, false), false },
        { "nesting too deep", "<QuernfeldPreset product=\"Quernfeld Reverb\">" + deep, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Every case starts from the first factory preset. The host's events are cleared after
        // that load, so whatever is recorded later comes from loadFile.
        presets().loadFactory (0);
        host.clear();
        const auto before = values();
        const auto file = write (folder.getChildFile ("Case.quernfeld-preset"), c.text);

        EXPECT_EQ (presets().loadFile (file), c.loads);
        if (c.loads)
        {
            EXPECT_FLOAT_EQ (value ("reverbMix"), 55.0f);
            // The name comes from the file's name attribute, "Own", and not from the file name,
            // "Case".
            EXPECT_EQ (current(), (Current { "Own", -1, file }));
        }
        else
        {
            // A refused file must leave no trace: the values, the current preset and the host's
            // event list all stay as they were.
            EXPECT_EQ (values(), before);
            EXPECT_EQ (current(), (Current { "Default", 0, {} }));
            EXPECT_TRUE (host.events().empty());
        }
    }
    EXPECT_EQ (calls, 0);
}

TEST_F (PresetFilesTest, SpecialFilesNamedLikePresetsAreSkippedWithoutBlocking)
{
    const auto folder = folderOf ("Quernfeld Reverb");
    folder.createDirectory();

    const auto fifo = folder.getChildFile ("Pipe.quernfeld-preset");
    // Opening a pipe for reading waits until somebody opens it for writing. Nobody does here, so a
    // loader that opened the file before looking at its type would hang the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto directory = folder.getChildFile ("Dir.quernfeld-preset");
    directory.createDirectory();

    EXPECT_FALSE (presets().loadFile (fifo));
    EXPECT_FALSE (presets().loadFile (directory));
    EXPECT_FALSE (presets().loadFile (folder.getChildFile ("Missing.quernfeld-preset")));
    EXPECT_EQ (presets().list().size(), 12u) << "only regular files are listed";
    EXPECT_EQ (current(), (Current { "Default", 0, {} }));
}

TEST_F (PresetFilesTest, OwnFileValuesThatAreMissingOrNotFiniteTakeTheirDefaults)
{
    // Moves the values away from their defaults first, so that a value left alone cannot pass for
    // one that was reset.
    set ("reverbMix", 77.0f);
    set ("reverbDwell", 9.0f);
    set ("reverbTone", 9.0f);
    set ("reverbDrip", 9.0f);
    set ("outputGain", 6.0f);

    // Covers an infinite value, a NaN, an element without a value, and reverbDrip, which the file
    // does not mention. reverbWidth appears twice, and the later element counts whatever its tag,
    // so its "nan" overrides the 150.
    const auto file = write (folderOf ("Quernfeld Reverb").getChildFile ("Odd.quernfeld-preset"),
                             presetText ("Quernfeld Reverb", "Odd",
                                         paramXml ("reverbMix", "inf") + paramXml ("reverbDwell", "nan")
                                             + "<PARAM id=\"reverbTone\"/>" + paramXml ("outputGain", "-3")
                                             + paramXml ("reverbWidth", "150") + "<OTHER id=\"reverbWidth\" value=\"nan\"/>"));
    ASSERT_TRUE (presets().loadFile (file));

    for (const auto* id : { "reverbMix", "reverbDwell", "reverbTone", "reverbDrip", "reverbWidth" })
        EXPECT_FLOAT_EQ (param (id).getValue(), param (id).getDefaultValue()) << id;
    EXPECT_FLOAT_EQ (value ("outputGain"), -3.0f);
}

TEST_F (PresetFilesTest, OwnFileKeepsTheBypassAndLockedValuesEvenWhenDuplicated)
{
    set ("masterBypass", 1.0f);
    lock ("reverbMix");
    // Setting a locked parameter directly still works; the lock only holds it against loading
    // presets.
    set ("reverbMix", 12.0f);

    // Both values are stored twice, once under another tag. Protecting only the first match, or
    // only PARAM elements, would let the second one through.
    const auto file = write (folderOf ("Quernfeld Reverb").getChildFile ("Dup.quernfeld-preset"),
                             presetText ("Quernfeld Reverb", "Dup",
                                         paramXml ("masterBypass", "0") + paramXml ("reverbMix", "80")
                                             + paramXml ("masterBypass", "0") + "<OTHER id=\"reverbMix\" value=\"90\"/>"));
    ASSERT_TRUE (presets().loadFile (file));
    EXPECT_FLOAT_EQ (value ("masterBypass"), 1.0f);
    EXPECT_FLOAT_EQ (value ("reverbMix"), 12.0f);
}

TEST_F (PresetFilesTest, SiblingFilesApplyOnlyWhatFitsThisEdition)
{
    // The file does not mention the dwell, so this value has to survive. In a file of this edition
    // the gap would reset it to the default.
    set ("reverbDwell", 9.0f);
    set ("masterBypass", 1.0f);
    lock ("outputGain");
    host.clear();

    // The two values just past their ranges lie on either side of the tolerance: 200.0009 is taken
    // and clamped to 200, while 100.0011 is ignored. A missing or non-finite value is ignored as
    // well, and the locked output gain and the bypass stay as they are.
    const auto file = write (
        folderOf ("Quernfeld Tape Delay").getChildFile ("Echo.quernfeld-preset"),
        presetText ("Quernfeld Tape Delay", "Echo",
                    paramXml ("reverbMix", "50") + paramXml ("delayMix", "80") + paramXml ("masterBypass", "0")
                        + paramXml ("outputGain", "-6") + paramXml ("reverbWidth", "200.0009")
                        + paramXml ("reverbMod", "100.0011") + "<PARAM id=\"reverbTone\"/>"
                        + paramXml ("reverbDrip", "inf") + paramXml ("reverbDecay", "nan")
                        + "<ANY id=\"platePreDelay\" value=\"33\"/>"));
    ASSERT_TRUE (presets().loadFile (file));

    EXPECT_FLOAT_EQ (value ("reverbMix"), 50.0f);
    EXPECT_FLOAT_EQ (value ("reverbWidth"), 200.0f) << "within the tolerance, clamped";
    EXPECT_FLOAT_EQ (value ("platePreDelay"), 33.0f) << "any tag counts";
    EXPECT_FLOAT_EQ (value ("masterBypass"), 1.0f);
    EXPECT_FLOAT_EQ (value ("outputGain"), 0.0f);
    EXPECT_FLOAT_EQ (value ("reverbDwell"), 9.0f) << "no defaults pass";
    for (const auto* id : { "reverbMod", "reverbTone", "reverbDrip", "reverbDecay" })
        EXPECT_FLOAT_EQ (param (id).getValue(), param (id).getDefaultValue()) << id;

    // One gesture each for reverbMix, reverbWidth and platePreDelay. The entries that were passed
    // over must not touch the host.
    EXPECT_EQ (host.count (Kind::gestureBegin), 3);
    EXPECT_EQ (current(), (Current { "Echo", -1, file }));
    // The sibling file is the current preset, yet it does not count as the user's own file.
    EXPECT_EQ (presets().currentUserFile(), juce::File()) << "not this edition's folder";
}

TEST_F (PresetFilesTest, SiblingFilesAreMigratedFromTheirVersion)
{
    std::vector<int> steps;
    // Wraps the real migration, which is called once for each version step, and notes the version
    // every step starts from.
    presets().migrate = [&steps, migrate = presets().migrate] (juce::XmlElement& document, int from)
    {
        steps.push_back (from);
        migrate (document, from);
    };

    // The step from version 11 turns a ducking amount (0..100) into dB; "" leaves the version out,
    // and a negative version starts from 0 like the state document.
    const struct
    {
        const char* version;
        const char* stored;
        float duck;
        // The steps run up to the one from 12, which leads to the current version 13. Version 11
        // therefore takes 2 steps, a missing version counts as 1 and takes 12, and text that is no
        // number reads as 0 and takes 13. A version beyond the current one takes none, and its
        // value is used as stored.
        int firstStep, numSteps;
    } cases[] = {
        { "11", "25", -10.0f, 11, 2 },          { "", "25", -10.0f, 1, 12 },
        { "abc", "25", -10.0f, 0, 13 },         { "-2000000000", "25", -10.0f, 0, 13 },
        { "12", "-25", -25.0f, 12, 1 },         { "2147483647", "-25", -25.0f, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        presets().loadFactory (0);
        // Cleared after the factory load, so only the steps of loadFile are counted.
        steps.clear();
        const auto file = write (folderOf ("Quernfeld Effects").getChildFile ("Old.quernfeld-preset"),
                                 presetText ("Quernfeld Effects", "Old", paramXml ("reverbDuck", c.stored), c.version));
        ASSERT_TRUE (presets().loadFile (file));
        EXPECT_FLOAT_EQ (value ("reverbDuck"), c.duck);
        ASSERT_EQ ((int) steps.size(), c.numSteps);
        // The newest case has no steps, and front and back need at least one element.
        if (! steps.empty())
        {
            EXPECT_EQ (steps.front(), c.firstStep);
            EXPECT_EQ (steps.back(), 12);
        }
    }
}

TEST_F (PresetFilesTest, TheStoredNameBecomesCurrentInItsLegalForm)
{
    const auto folder = folderOf ("Quernfeld Reverb");
    const struct
    {
        // The file name stands in when the attribute is missing or when nothing is left of it, as
        // with "..". An attribute that is present but empty gives an empty name instead.
        const char* fileName;
        juce::String nameAttribute;
        bool hasName;
        juce::String expected;
    } cases[] = {
        { "Renamed", "Original", true, "Original" },
        { "NoName", {}, false, "NoName" },
        { "EmptyName", {}, true, {} },
        { "Lines", "Evil&#10;Name&#13;", true, "Evil Name" },
        { "Escape", "../../x", true, "x" },
        { "Dots", "..", true, "Dots" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        // Built by hand because presetText leaves out an empty name, and here an empty attribute
        // and a missing one must differ.
        juce::String text ("<QuernfeldPreset product=\"Quernfeld Reverb\"");
        if (c.hasName)
            text << " name=\"" << c.nameAttribute << "\"";
        text << "><Parameters stateVersion=\"13\"/></QuernfeldPreset>";
        const auto file = write (folder.getChildFile (juce::String (c.fileName) + ".quernfeld-preset"), text);

        ASSERT_TRUE (presets().loadFile (file));
        EXPECT_EQ (current().name, c.expected);
    }
}

//==============================================================================
TEST_F (PresetFilesTest, ListHoldsFactoryThenOwnThenSiblingFilesInPathOrder)
{
    EXPECT_EQ (presets().list().size(), 12u);
    EXPECT_FALSE (presetsRoot().exists()) << "listing creates no folder";

    const auto own = folderOf ("Quernfeld Reverb");
    // The files hold only "x", so the list must come from the file names without reading any
    // preset. "Pad" and "pad" are two files, which takes a file system that tells case apart.
    for (const auto* name : { "Pad", "Pad 2", "alpha", "Zeta", "pad" })
        write (own.getChildFile (juce::String (name) + ".quernfeld-preset"), "x");
    // Another extension, a file in a subfolder and a folder with the preset extension: none of
    // them may be listed.
    write (own.getChildFile ("notes.txt"), "x");
    write (own.getChildFile ("Sub/Nested.quernfeld-preset"), "x");
    own.getChildFile ("Folder.quernfeld-preset").createDirectory();
    write (folderOf ("Quernfeld Modulation").getChildFile ("M1.quernfeld-preset"), "x");
    write (folderOf ("Quernfeld Tape Delay").getChildFile ("T1.quernfeld-preset"), "x");
    write (folderOf ("Quernfeld Tape Delay").getChildFile ("sub/T2.quernfeld-preset"), "x");

    const auto entries = presets().list();
    juce::StringArray expected;
    for (const auto& row : presets().factory)
        expected.add ("Factory/" + row.name);
    // The order ignores case first and puts "Pad" before "pad" on a tie. "Pad 2" comes before
    // "Pad" because whole file names are compared, and a space sorts before the dot of the
    // extension. Tape Delay stands ahead of Modulation, so the sibling editions are not in
    // alphabetical order.
    expected.addArray ({ "User/alpha", "User/Pad 2", "User/Pad", "User/pad", "User/Zeta",
                         "Quernfeld Tape Delay/T1", "Quernfeld Modulation/M1" });
    EXPECT_EQ (listedNames(), expected);

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // An entry has either a factory index or a file, never both.
        EXPECT_EQ (entries[i].factoryIndex, i < 12 ? (int) i : -1);
        EXPECT_EQ (entries[i].file == juce::File(), i < 12);
    }
    EXPECT_EQ (entries[12].file, own.getChildFile ("alpha.quernfeld-preset"));
}

//==============================================================================
TEST_F (PresetFilesTest, SteppingWrapsAroundTheFactoryRows)
{
    presets().loadFactory (11);
    presets().step (1);
    EXPECT_EQ (current(), (Current { "Default", 0, {} }));
    presets().step (-1);
    EXPECT_EQ (current(), (Current { "Lush Hall", 11, {} }));
    // Only the two steps notify; loadFactory does not.
    EXPECT_EQ (calls, 2);

    // With neither an index nor a file, the current preset has no place in the list. Stepping back
    // then starts at the last entry and stepping forward at the first.
    presets().loaded ({}, -1, {});
    presets().step (-1);
    EXPECT_EQ (current().index, 11);
    presets().loaded ({}, -1, {});
    presets().step (1);
    EXPECT_EQ (current().index, 0);
}

TEST_F (PresetFilesTest, SteppingSkipsUnreadableFilesAndNotifiesOnce)
{
    // The list is now the 12 factory rows, then A, B, C and T. B is not XML and C names an unknown
    // product, so both are listed but cannot be loaded.
    const auto good = write (folderOf ("Quernfeld Reverb").getChildFile ("A.quernfeld-preset"),
                             presetText ("Quernfeld Reverb", "A", paramXml ("reverbMix", "11")));
    write (folderOf ("Quernfeld Reverb").getChildFile ("B.quernfeld-preset"), "broken");
    write (folderOf ("Quernfeld Reverb").getChildFile ("C.quernfeld-preset"), presetText ("Quernfeld Nothing", "C", {}));
    const auto sibling = write (folderOf ("Quernfeld Tape Delay").getChildFile ("T.quernfeld-preset"),
                                presetText ("Quernfeld Tape Delay", "T", paramXml ("reverbMix", "22")));

    presets().loadFactory (11);
    presets().step (1);
    EXPECT_EQ (current(), (Current { "A", -1, good }));

    host.clear();
    calls = 0;
    presets().step (1);
    EXPECT_EQ (current(), (Current { "T", -1, sibling }));
    EXPECT_FLOAT_EQ (value ("reverbMix"), 22.0f);
    // Passing over B and C must stay silent; only the preset that loads in the end is announced,
    // to the callback and to the host.
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (host.count (Kind::programChanged), 1);

    presets().step (1);
    EXPECT_EQ (current().index, 0) << "wraps to the first factory row";
    presets().step (-1);
    EXPECT_EQ (current().file, sibling);
    presets().step (-1);
    EXPECT_EQ (current().file, good) << "skipped backwards too";

    // A current file removed outside the plug-in: stepping starts over from the ends.
    good.deleteFile();
    // A was current and has left the list, so the step lands on the first factory row and not on
    // the entry that followed A.
    presets().step (1);
    EXPECT_EQ (current().index, 0);
}
} // namespace
