// Hostile input from outside the plug-in: documents in a host's saved state and in preset files, and
// preset folders holding entries no well-behaved program writes.

#include "PluginHarness.h"

#include "presets/FolderListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace
{
using Manager = quernfeld::presets::PresetManager;

std::string repeated (const std::string& s, int times)
{
    std::string result;
    result.reserve (s.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        result += s;
    return result;
}

/** The host's binary wrapper around the text: magic, length, the bytes, a zero. */
juce::MemoryBlock wrap (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length counts the text's bytes without the closing zero. It goes by size(), so a zero
    // byte inside the text is carried along with what follows it, which the "a zero byte ends the
    // text" row needs.
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Where a document goes: the opening and closing of a host state or of a preset file, and how
    deep the opening already is. */
struct Carrier
{
    const char* label;
    std::string open, close;
    // Has to match the elements that open leaves unclosed: one for the host state, two for the
    // preset file. nestedTo subtracts it.
    int depth;
};

const Carrier hostState { "host state", "<Parameters stateVersion=\"13\" preset=\"Big Hall\" locked=\"reverbMix\">",
                          "</Parameters>", 1 };
const Carrier presetFile { "preset file",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<QuernfeldPreset product=\"Quernfeld Reverb\" name=\"Hostile\"><Parameters stateVersion=\"13\">",
                           "</Parameters></QuernfeldPreset>", 2 };

const std::string mix99 = "<PARAM id=\"reverbMix\" value=\"99\"/>";

/** Elements nested so that the whole document is `depth` levels deep. */
std::string nestedTo (const Carrier& c, int depth)
{
    // For depth 64 this gives 63 nested x elements in the host state and 62 in the preset file.
    // depth must be at least c.depth, as repeated takes no negative count. mix99 comes before the
    // nesting, so in a refused document a good value has already gone by when the limit is passed.
    const auto levels = depth - c.depth;
    return c.open + mix99 + repeated ("<x>", levels) + repeated ("</x>", levels) + c.close;
}

const struct HostileDocument
{
    const char* label;
    std::function<std::string (const Carrier&)> text;
    bool loads;
} documents[] = {
    { "stray quote, then 30,000 levels", [] (const Carrier& c) { return c.open + "<a\"" + repeated ("<b>", 30000); }, false },
    { "stray quote, then 200,000 levels", [] (const Carrier& c) { return c.open + "<a\"" + repeated ("<b>", 200000); }, false },
    { "stray quote, closed", [] (const Carrier& c) { return c.open + mix99 + "<a\"/>" + c.close; }, false },
    { "ends in the first byte of a character", [] (const Carrier&) { return std::string ("x\xF0"); }, false },
    { "a whole document, then a cut-off character", [] (const Carrier& c) { return c.open + mix99 + c.close + "\xF0"; }, false },
    { "Latin-1 byte in a value", [] (const Carrier& c) { return c.open + "<PARAM id=\"reverbMix\" value=\"9\xE0\"/>" + c.close; }, false },
    { "surrogate in a value", [] (const Carrier& c) { return c.open + "<PARAM id=\"reverbMix\" value=\"9\xED\xA0\x80\"/>" + c.close; }, false },
    { "entity never declared", [] (const Carrier& c) { return c.open + "<PARAM id=\"reverbMix\" value=\"&m;\"/>" + c.close; }, false },
    { "document type declaration", [] (const Carrier& c) { return "<!DOCTYPE x [<!ENTITY m \"99\">]>" + c.open + mix99 + c.close; }, false },
    { "64 levels deep", [] (const Carrier& c) { return nestedTo (c, 64); }, true },
    { "65 levels deep", [] (const Carrier& c) { return nestedTo (c, 65); }, false },
    { "a zero byte ends the text", [] (const Carrier& c) { return c.open + mix99 + c.close + std::string (1, '\0') + "<<junk"; }, true },
    { "byte-order mark in front", [] (const Carrier& c) { return "\xEF\xBB\xBF" + c.open + mix99 + c.close; }, true },
};

class HostileInputTest : public PluginTest
{
protected:
    /** Loads the document as the carrier's kind of input; true when it was taken. */
    bool load (const Carrier& carrier, const std::string& text) const
    {
        // Compared by address, so the carrier must be passed as the presetFile object itself. A
        // copy would take the host state path below.
        if (&carrier == &presetFile)
        {
            const auto file = Manager::folderFor ("Quernfeld Reverb").getChildFile ("Hostile.quernfeld-preset");
            file.getParentDirectory().createDirectory();
            file.replaceWithData (text.data(), text.size());
            return presets().loadFile (file);
        }

        const auto blob = wrap (text);
        // setStateInformation returns nothing, so a changed state stands for a taken document.
        // This works only if the document would change something: the caller sets reverbMix to 12
        // first, and the documents that load bring 99.
        const auto before = presetState();
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        return ! (presetState() == before);
    }
};

/** Entries made from raw bytes, removed again the same way: JUCE's own folder walking (which the
    harness uses to clean up) must never meet them. */
class RawEntries
{
public:
    ~RawEntries()
    {
        for (const auto& path : paths)
            ::unlink (path.c_str());
    }

    void add (const juce::File& folder, const std::string& name, const std::string& content)
    {
        folder.createDirectory();
        const auto path = std::string (folder.getFullPathName().toRawUTF8()) + "/" + name;
        const auto fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // ASSERT_GE returns from add only: the caller carries on, and the path is not recorded for
        // removal.
        ASSERT_GE (fd, 0) << path;
        // EXPECT instead of ASSERT, so that after a short write the descriptor is still closed and
        // the file still recorded for removal.
        EXPECT_EQ (::write (fd, content.data(), content.size()), (ssize_t) content.size());
        ::close (fd);
        paths.push_back (path);
    }

private:
    std::vector<std::string> paths;
};

std::string presetNamed (const std::string& name, int mix)
{
    // name goes in unescaped, so it must hold no XML special characters. It is the name inside the
    // document and may differ from the file's; mix tells the entries apart once loaded.
    return "<QuernfeldPreset product=\"Quernfeld Reverb\" name=\"" + name + "\"><Parameters stateVersion=\"13\">"
           + "<PARAM id=\"reverbMix\" value=\"" + std::to_string (mix) + "\"/></Parameters></QuernfeldPreset>";
}
} // namespace

//==============================================================================
TEST_F (HostileInputTest, DocumentsAreRefusedWithNothingChanged)
{
    for (const auto* carrier : { &hostState, &presetFile })
    {
        for (const auto& d : documents)
        {
            SCOPED_TRACE (std::string (carrier->label) + ": " + d.label);
            {
                const juce::ScopedLock sl (presets().lock);
                presets().lockedParameters.clear();
            }
            presets().loadFactory (1);
            set ("reverbMix", 12.0f);
            // Drops the events caused by the set-up above, so that those found at the end come
            // from load.
            host.clear();
            const auto before = presetState();

            const auto loaded = load (*carrier, d.text (*carrier));

            EXPECT_EQ (loaded, d.loads);
            if (d.loads)
            {
                EXPECT_FLOAT_EQ (value ("reverbMix"), 99.0f);
            }
            else
            {
                // A refusal must be complete: the state as a whole is as before, and the host has
                // not heard of any change, not even one made and taken back.
                EXPECT_EQ (presetState(), before);
                EXPECT_TRUE (host.events().empty());
            }
        }
    }
}

TEST (FolderListing, NamesThatAreListed)
{
    const struct
    {
        const char* label;
        // std::string keeps invalid bytes as they are. In the overlong slash the payload bits of
        // C0 AF give 0x2F; the "b" after it is a separate literal because it is a hex digit and
        // would otherwise join the escape.
        std::string name;
        bool listed;
    } cases[] = {
        { "plain", "Valid.quernfeld-preset", true },
        { "UTF-8 accents", "Caf\xC3\xA9 Room.quernfeld-preset", true },
        { "four-byte character", "Guitar \xF0\x9F\x8E\xB8.quernfeld-preset", true },
        { "Latin-1", "Voil\xE0 Hall.quernfeld-preset", false },
        { "newline", "Line\nBreak.quernfeld-preset", false },
        { "tab", "Tab\tStop", false },
        { "delete", "Del\x7F", false },
        { "C1 control (U+0085)", "Next\xC2\x85Line", false },
        { "overlong slash", "a\xC0\xAF" "b", false },
        { "overlong three bytes", "a\xE0\x80\xAF", false },
        { "surrogate", "a\xED\xA0\x80", false },
        { "above U+10FFFF", "a\xF4\x90\x80\x80", false },
        { "cut-off character", "a\xE2\x82", false },
        { "lone continuation byte", "a\x80", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (quernfeld::presets::isListableName (c.name), c.listed);
    }
}

TEST_F (HostileInputTest, FoldersWithBadNamesListStepAndRestoreOnlyTheValidEntries)
{
    const auto own = Manager::folderFor ("Quernfeld Reverb");
    const auto tape = Manager::folderFor ("Quernfeld Tape Delay");

    // Destroyed at the end of the test body, before the fixture's own tear-down, so the bad names
    // are gone by the time the harness cleans up.
    RawEntries entries;
    entries.add (own, "Voil\xE0 Hall.quernfeld-preset", presetNamed ("Latin", 31));
    entries.add (own, "Line\nBreak.quernfeld-preset", presetNamed ("Break", 32));
    entries.add (own, "Valid.quernfeld-preset", presetNamed ("Valid", 33));
    entries.add (own, "~Tilde.quernfeld-preset", presetNamed ("Tilde", 34));
    entries.add (tape, "\xC9" "cho.quernfeld-preset", presetNamed ("Echo", 35));
    entries.add (tape, "Tape.quernfeld-preset", presetNamed ("Tape", 36));

    juce::StringArray listed;
    for (const auto& e : presets().list())
        if (e.factoryIndex < 0)
            listed.add (e.section + "/" + e.name + " " + e.file.getFullPathName());
    // The list takes names from the files and puts the Reverb folder, shown as User, before the
    // other product's. The ~Tilde path is joined by hand, since getChildFile reads a leading tilde
    // as the start of an absolute path.
    EXPECT_EQ (listed, juce::StringArray ("User/Valid " + own.getChildFile ("Valid.quernfeld-preset").getFullPathName(),
                                          "User/~Tilde " + own.getFullPathName() + "/~Tilde.quernfeld-preset",
                                          "Quernfeld Tape Delay/Tape " + tape.getChildFile ("Tape.quernfeld-preset").getFullPathName()));

    // Stepping on from the last factory row visits the valid files and wraps around.
    presets().loadFactory (11);
    juce::StringArray visited;
    for (int i = 0; i < 4; ++i)
    {
        presets().step (1);
        // currentName comes from inside the document here: the file ~Tilde gives "Tilde". The mix
        // shows that the right file was loaded.
        visited.add (presets().currentName + " " + juce::String (value ("reverbMix"), 0));
    }
    // The fourth step leaves the files and lands on Default, whose mix is read from the plug-in
    // itself, so only its name is checked.
    EXPECT_EQ (visited.joinIntoString ("|"), "Valid 33|Tilde 34|Tape 36|Default " + juce::String (value ("reverbMix"), 0));

    // A saved state naming a user preset finds it; names only a bad entry carries find no file.
    const struct
    {
        std::string preset;
        // An empty File means that no file is expected. The last two names are the valid UTF-8
        // spellings of the Latin-1 file names above, which must not be matched to them.
        juce::File file;
    } restores[] = {
        { "Valid", own.getChildFile ("Valid.quernfeld-preset") },
        { "Tape", tape.getChildFile ("Tape.quernfeld-preset") },
        { "Voil\xC3\xA0 Hall", {} },
        { "\xC3\x89" "cho", {} },
    };
    for (const auto& r : restores)
    {
        SCOPED_TRACE (r.preset);
        const auto blob = wrap ("<Parameters stateVersion=\"13\" preset=\"" + r.preset + "\"/>");
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        const juce::ScopedLock sl (presets().lock);
        EXPECT_EQ (presets().currentName, juce::String::fromUTF8 (r.preset.data(), (int) r.preset.size()));
        // The name is kept even when no file is found, and currentIndex is -1 in either case.
        EXPECT_EQ (presets().currentIndex, -1);
        EXPECT_EQ (presets().currentFile, r.file);
    }
}
