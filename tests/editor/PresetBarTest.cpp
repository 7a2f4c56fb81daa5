// The preset bar standing alone over a processor's preset manager: its zones, the name box, the
// commands, the "···" menu, the preset list and the dialogs, answered by a recorder in place of the
// real alert windows and popup menus.

#include "PluginHarness.h"

#include "presets/PresetBar.h"

#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using quernfeld::presets::PresetBar;
using Manager = quernfeld::presets::PresetManager;
using Entry = Manager::Entry;

/** Records what the bar asked and keeps the answers, so a test can answer later (or never). */
struct RecordedDialogs : PresetBar::Dialogs
{
    enum Kind { askedName, askedConfirm, warned, shownAsMenu };

    // One record serves all four kinds. A name question fills nameAnswer, a confirmation or a menu
    // fills answer, and a warning has neither, so only the function that fits the kind may be
    // called.
    struct Asked
    {
        Kind kind;
        Box box;
        juce::String initialText;
        juce::PopupMenu shownMenu;
        std::function<void (int, const juce::String&)> nameAnswer;
        std::function<void (int)> answer;
    };

    // The answer is stored and not called, so the bar returns from its command with the question
    // still open, as it does with a dialog that doesn't block.
    void askName (juce::Component&, const Box& box, const juce::String& initialText,
                  std::function<void (int, const juce::String&)> answer) override
    {
        asked.push_back ({ askedName, box, initialText, {}, std::move (answer), {} });
    }

    void confirm (juce::Component&, const Box& box, std::function<void (int)> answer) override
    {
        asked.push_back ({ askedConfirm, box, {}, {}, {}, std::move (answer) });
    }

    void warn (juce::Component&, const Box& box) override { asked.push_back ({ warned, box, {}, {}, {}, {} }); }

    // Takes over the menu itself, so its items can be read after the bar has finished with it.
    // Position and options are not recorded.
    void showMenu (juce::Component&, juce::PopupMenu shown, const juce::PopupMenu::Options&,
                   std::function<void (int)> answer) override
    {
        asked.push_back ({ shownAsMenu, {}, {}, std::move (shown), {}, std::move (answer) });
    }

    // Only counts. The stored answers stay callable, which lets a test answer after the bar has
    // closed everything.
    void closeAll() override { ++closed; }

    /** The one thing asked since the last take, which must be of this kind. */
    Asked take (Kind kind)
    {
        // Exactly one: a question left over from an earlier step fails here, as does a command
        // that asked nothing.
        EXPECT_EQ (asked.size(), 1u);
        if (asked.empty())
            return { kind, {}, {}, {}, [] (int, const juce::String&) {}, [] (int) {} };
        // Copied before the list is cleared, so the caller owns the record and the next take
        // starts from nothing.
        auto a = asked.front();
        asked.clear();
        EXPECT_EQ (a.kind, kind);
        return a;
    }

    std::vector<Asked> asked;
    int closed = 0;
};

/** One menu item as a test sees it. */
struct Item
{
    int id;
    juce::String text;
    bool enabled, ticked, header, separator, submenu;

    // Each field takes part, so a wrong tick or a disabled row fails a comparison just as a wrong
    // text does.
    bool operator== (const Item& o) const
    {
        return id == o.id && text == o.text && enabled == o.enabled && ticked == o.ticked && header == o.header
               && separator == o.separator && submenu == o.submenu;
    }
};

// GoogleTest finds this function by the argument's type and uses it to print items in failure
// messages.
void PrintTo (const Item& i, std::ostream* os)
{
    *os << "{" << i.id << " \"" << i.text << "\"" << (i.enabled ? "" : " disabled") << (i.ticked ? " ticked" : "")
        << (i.header ? " header" : "") << (i.separator ? " separator" : "") << (i.submenu ? " submenu" : "") << "}";
}

Item item (int id, const juce::String& text, bool enabled = true, bool ticked = false)
{
    return { id, text, enabled, ticked, false, false, false };
}
// Rows that can't be chosen have id 0, the same number a dismissed menu answers with, and count as
// enabled.
Item header (const juce::String& text) { return { 0, text, true, false, true, false, false }; }
Item separator() { return { 0, {}, true, false, false, true, false }; }
Item submenu (const juce::String& text) { return { 0, text, true, false, false, false, true }; }

/** The items of a menu, a submenu's items following its own line. */
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        items.push_back ({ i.itemID, i.text, i.isEnabled, i.isTicked, i.isSectionHeader, i.isSeparator, i.subMenu != nullptr });
        // The iterator stays on one level by default, so submenus are entered by recursion.
        if (i.subMenu != nullptr)
            for (auto& sub : itemsOf (*i.subMenu))
                items.push_back (sub);
    }
    return items;
}

juce::File write (const juce::File& file, const juce::String& text)
{
    // The folder of another edition may not exist yet, and the file can't be written without it.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text, false, false, nullptr);
    return file;
}

// The presets under test belong to "Quernfeld Reverb". Files in another product's folder appear as
// a sibling's.
juce::File userFolder() { return Manager::folderFor ("Quernfeld Reverb"); }
juce::File userFile (const juce::String& name) { return userFolder().getChildFile (name + ".quernfeld-preset"); }

// Each test drives a bar without a parent over a real preset manager and real files. What the bar
// asks lands in the recorder, what it reveals in a list, and each change notice in a counter.
// Tests then check these against the manager's current preset and the files on disk.
class PresetBarTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        // The old handler is captured before it is replaced, so the count is added and the host is
        // still told.
        presets().onChange = [this, tellHost = presets().onChange]
        {
            ++changes;
            tellHost();
        };
        makeBar();
    }

    void TearDown() override
    {
        // The bar refers to the preset manager, so it goes before the base class tears down.
        bar.reset();
        PluginTest::TearDown();
    }

    void makeBar()
    {
        // The recorder is shared with the bar, so it outlives bar.reset() and can still be read
        // afterwards.
        dialogs = std::make_shared<RecordedDialogs>();
        bar = std::make_unique<PresetBar> (presets(), dialogs);
        bar->setBounds (0, 0, 1600, 54);
        // Replaces the real action, so no file manager window opens during a test.
        bar->revealFolder = [this] (const juce::File& f) { revealed.push_back (f); };
    }

    /** Saves the current state as a user preset and clears the notification count. */
    juce::File saveUser (const juce::String& presetName)
    {
        EXPECT_TRUE (presets().save (presetName).wasOk());
        changes = 0;
        // The path is built from the name as given, so it fits only names that the manager stores
        // unchanged, unlike " ..Other", which becomes "Other".
        return userFile (presetName);
    }

    // Copies under the manager's lock, as the name may only be read while it is held.
    juce::String currentName() const
    {
        const juce::ScopedLock sl (presets().lock);
        return presets().currentName;
    }

    juce::File currentFile() const
    {
        const juce::ScopedLock sl (presets().lock);
        return presets().currentFile;
    }

    // Reads the mix from the file on disk, not from the manager, so it proves what was really
    // written. -1 means unreadable or without such a parameter; the tests store positive values,
    // so the two can't be confused.
    float storedMix (const juce::File& file) const
    {
        const auto xml = juce::XmlDocument::parse (file);
        if (xml == nullptr)
            return -1.0f;
        if (auto* doc = xml->getChildByName ("Parameters"))
            for (auto* p : doc->getChildIterator())
                if (p->getStringAttribute ("id") == "reverbMix")
                    return (float) p->getDoubleAttribute ("value");
        return -1.0f;
    }

    std::shared_ptr<RecordedDialogs> dialogs;
    std::unique_ptr<PresetBar> bar;
    std::vector<juce::File> revealed;
    int changes = 0;
};

//==============================================================================
TEST_F (PresetBarTest, ZonesAtTheEditorsWidth)
{
    const auto g = bar->geometry();
    // The group is 610 wide and centred: (1600 - 610) / 2 = 495. The box starts 92 further on, at
    // 587, and its height of 34 is centred in 52.6: (52.6 - 34) / 2 = 9.3.
    EXPECT_FLOAT_EQ (g.group, 495.0f);
    EXPECT_FLOAT_EQ (g.box, 587.0f);
    EXPECT_FLOAT_EQ (g.above, 52.6f);
    EXPECT_FLOAT_EQ (g.boxTop, 9.3f);

    // Gives the next smaller float, the tightest test of an edge: a zone includes its left and top
    // edges and excludes its right and bottom ones.
    const auto below = [] (float v) { return std::nextafter (v, -1.0e9f); };
    const auto boxTop = g.boxTop;
    const auto boxBottom = g.boxTop + 34.0f;

    // Zones 1 to 3 are the back arrow, the name and the forward arrow, and share the box's height
    // of 34. Zones 4 to 6 are save, menu and help, and run from 0 down to 52.6. Zone 0 is
    // everywhere else, the gap from 987 to 1009 between box and save included.
    const struct
    {
        float x, y;
        int zone;
    } cases[] = {
        { 587.0f, 20.0f, 1 },          { below (587.0f), 20.0f, 0 },   { below (621.0f), 20.0f, 1 },
        { 621.0f, 20.0f, 2 },          { below (953.0f), 20.0f, 2 },   { 953.0f, 20.0f, 3 },
        { below (987.0f), 20.0f, 3 },  { 987.0f, 20.0f, 0 },           { 700.0f, boxTop, 2 },
        { 700.0f, below (boxTop), 0 }, { 700.0f, below (boxBottom), 2 }, { 700.0f, boxBottom, 0 },
        { 600.0f, 5.0f, 0 },           { 970.0f, 50.0f, 0 },           { below (1009.0f), 20.0f, 0 },
        { 1009.0f, 0.0f, 4 },          { 1040.0f, below (52.6f), 4 },  { 1040.0f, 52.6f, 0 },
        { 1040.0f, -0.5f, 0 },         { below (1067.0f), 20.0f, 4 },  { 1067.0f, 20.0f, 5 },
        { below (1105.0f), 20.0f, 5 }, { 1105.0f, 20.0f, 0 },          { 1080.0f, 53.0f, 0 },
        { below (1548.0f), 20.0f, 0 }, { 1548.0f, 20.0f, 6 },          { below (1588.0f), 1.0f, 6 },
        { 1588.0f, 20.0f, 0 },         { 1560.0f, 52.6f, 0 },          { 200.0f, 20.0f, 0 },
    };

    for (const auto& c : cases)
    {
        // Six decimals keep the float just below 587, about 586.99994, distinct from 587 in a
        // failure message.
        SCOPED_TRACE (juce::String (c.x, 6) + ", " + juce::String (c.y, 6));
        EXPECT_EQ (bar->zoneAt ({ c.x, c.y }), c.zone);
    }

    // A bar narrower than the group lays it out from a negative left edge; nothing is clamped.
    bar->setSize (500, 54);
    // (500 - 610) / 2 = -55, which puts the box and its back arrow at -55 + 92 = 37.
    EXPECT_FLOAT_EQ (bar->geometry().group, -55.0f);
    EXPECT_EQ (bar->zoneAt ({ 37.0f, 20.0f }), 1);
}

TEST_F (PresetBarTest, NameBoxShowsTheNameItsModifiedMarkAndADashForNone)
{
    // The box shows capitals, while the manager keeps the name in the case it was stored in.
    EXPECT_EQ (bar->nameText(), "DEFAULT");

    // The mark follows the poll: not at once, but within one 200 ms tick.
    set ("reverbMix", 12.0f);
    EXPECT_EQ (bar->nameText(), "DEFAULT");
    // 60 ms more than one tick, so at least one poll can run.
    pumpMessages (260);
    EXPECT_EQ (bar->nameText(), "DEFAULT *");

    // Loading the preset again puts the parameters back, so the next poll finds nothing modified.
    presets().loadFactory (0);
    pumpMessages (260);
    EXPECT_EQ (bar->nameText(), "DEFAULT");

    // No current preset shows the dash and never the mark, even before the poll clears it.
    set ("reverbMix", 12.0f);
    pumpMessages (260);
    ASSERT_EQ (bar->nameText(), "DEFAULT *");
    {
        // The name is cleared behind the bar's back, without a notice. The bar still holds its
        // last poll's "modified", which is what makes the missing mark worth checking.
        const juce::ScopedLock sl (presets().lock);
        presets().currentName = {};
    }
    EXPECT_EQ (bar->nameText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
}

TEST_F (PresetBarTest, AVeryLongNameStaysInsideItsTextArea)
{
    // 12 x 25 characters make a name of 300, far wider than the box. Index -1 and an empty file
    // mean neither a factory row nor a user file.
    presets().loaded (juce::String::repeatedString ("Very Long Cathedral Name ", 12), -1, {});

    juce::Image image (juce::Image::RGB, 1600, 54, true);
    {
        juce::Graphics g (image);
        bar->paint (g);
    }

    // The name is the only pale text; the arrows and buttons are amber (little blue) and the box dark.
    const auto g = bar->geometry();
    int inside = 0, outside = 0;
    // Only the box is scanned. Text may use 324 of its 400, from 38 to 362, which stays 4 clear of
    // the 34 wide arrow at each end.
    for (int y = (int) g.boxTop; y < (int) (g.boxTop + 34.0f); ++y)
        for (int x = (int) g.box; x < (int) g.box + 400; ++x)
        {
            const bool pale = image.getPixelAt (x, y).getBlue() > 0x60;
            const bool inArea = x >= juce::roundToInt (g.box + 38.0f) && x < juce::roundToInt (g.box + 38.0f) + 324;
            (inArea ? inside : outside) += pale ? 1 : 0;
        }

    // Without this lower limit a bar that painted no name at all would pass the check below.
    EXPECT_GT (inside, 200);
    EXPECT_EQ (outside, 0);
}

TEST_F (PresetBarTest, ReleasesRunTheirZonesCommandUnlessDragged)
{
    // Calls mouseUp directly with press and release at the same point, so only the flag tells a
    // drag from a click.
    auto release = [this] (juce::Point<float> at, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  bar.get(), bar.get(), now, at, now, 1, dragged);
        bar->mouseUp (e);
    };

    // The three dragged releases fall on save, menu and the forward arrow. Each would ask
    // something or change the preset if the flag were ignored.
    release ({ 1040.0f, 20.0f }, true);
    release ({ 1080.0f, 20.0f }, true);
    release ({ 954.0f, 20.0f }, true);
    EXPECT_TRUE (dialogs->asked.empty());
    EXPECT_EQ (changes, 0);

    release ({ 1040.0f, 20.0f }, false);
    EXPECT_EQ (dialogs->take (RecordedDialogs::askedName).box.title, "Save preset");

    release ({ 954.0f, 20.0f }, false);
    // The forward arrow steps from factory preset 0 to 1 and the back arrow returns to 0, with one
    // notice for each step.
    EXPECT_EQ (currentName(), presets().factory[1].name);
    EXPECT_EQ (changes, 1);
    release ({ 600.0f, 20.0f }, false);
    EXPECT_EQ (currentName(), presets().factory[0].name);
    EXPECT_EQ (changes, 2);
}

//==============================================================================
TEST_F (PresetBarTest, MenuItemsForFactoryOwnAndSiblingPresets)
{
    // A factory preset, with everything the editor hands over.
    bar->versionText = "Version 1.2.0 (KVT00027)";
    bar->windowPercent = 125;
    bar->onWindowSize = [] (int) {};
    bar->click (PresetBar::menuZone);
    // Size items have the id 100 + percent, so 125% is 225, clear of the command ids 1 to 4. The
    // tick follows windowPercent.
    EXPECT_EQ (itemsOf (dialogs->take (RecordedDialogs::shownAsMenu).shownMenu),
               (std::vector<Item> { item (4, "Version 1.2.0 (KVT00027)", false), separator(), item (1, "Save as..."),
                                    item (2, "Delete", false), item (3, "Show presets folder"), separator(), submenu ("Size"),
                                    item (200, "100%"), item (225, "125%", true, true), item (250, "150%") }));

    // This edition's file: the delete item quotes the name as stored (not upper-cased).
    bar->versionText = {};
    bar->onWindowSize = nullptr;
    saveUser ("My Pad");
    bar->click (PresetBar::menuZone);
    EXPECT_EQ (itemsOf (dialogs->take (RecordedDialogs::shownAsMenu).shownMenu),
               (std::vector<Item> { item (1, "Save as..."), item (2, "Delete \"My Pad\""), item (3, "Show presets folder") }));

    // Another edition's file is not the user's to delete.
    const auto sibling = write (Manager::folderFor ("Quernfeld Tape Delay").getChildFile ("Echo.quernfeld-preset"),
                                "<QuernfeldPreset product=\"Quernfeld Tape Delay\" name=\"Echo\"><Parameters stateVersion=\"13\"/></QuernfeldPreset>");
    ASSERT_TRUE (presets().loadFile (sibling));
    bar->click (PresetBar::menuZone);
    // Index 1, because this menu has no version line and "Save as..." comes first.
    EXPECT_EQ (itemsOf (dialogs->take (RecordedDialogs::shownAsMenu).shownMenu)[1], item (2, "Delete", false));
}

TEST_F (PresetBarTest, MenuChoices)
{
    std::vector<std::pair<int, int>> sizes; // (argument, windowPercent seen by the callback)
    // Recording windowPercent inside the callback shows that the bar stores the new size before it
    // calls out.
    bar->onWindowSize = [this, &sizes] (int percent) { sizes.emplace_back (percent, bar->windowPercent); };

    // 225 - 100 = 125. The second argument is the user preset the menu was opened for; nullopt
    // means there was none.
    bar->menuChosen (225, std::nullopt);
    EXPECT_EQ (sizes, (std::vector<std::pair<int, int>> { { 125, 125 } }));
    bar->click (PresetBar::menuZone);
    const auto items = itemsOf (dialogs->take (RecordedDialogs::shownAsMenu).shownMenu);
    EXPECT_EQ (std::vector<Item> (items.end() - 3, items.end()),
               (std::vector<Item> { item (200, "100%"), item (225, "125%", true, true), item (250, "150%") }));

    // "Show presets folder" creates this edition's folder and reveals it.
    ASSERT_FALSE (userFolder().exists());
    bar->menuChosen (3, std::nullopt);
    EXPECT_TRUE (userFolder().isDirectory());
    EXPECT_EQ (revealed, std::vector<juce::File> { userFolder() });

    // Dismissed, the disabled version line, or Delete without a user entry: nothing.
    for (const int r : { 0, 4, 2 })
        bar->menuChosen (r, std::nullopt);
    EXPECT_TRUE (dialogs->asked.empty());

    bar->menuChosen (1, std::nullopt);
    // The name starts empty because the current preset is a factory one.
    EXPECT_EQ (dialogs->take (RecordedDialogs::askedName).initialText, "");

    // The fields are name, factory index (-1 for a file), file and section. The file need not
    // exist, since choosing Delete only asks.
    const Entry entry { "Pad", -1, userFile ("Pad"), "User" };
    bar->menuChosen (2, entry);
    EXPECT_EQ (dialogs->take (RecordedDialogs::askedConfirm).box.message, "Delete \"Pad\"? This can't be undone.");
}

//==============================================================================
TEST_F (PresetBarTest, ListSectionsAndTicks)
{
    // Saved against the alphabet, so the list has to sort them. Alpha comes last and is therefore
    // the current one.
    saveUser ("Beta");
    saveUser ("Alpha");
    // The content is no valid preset: the list goes by file names and does not need to read the
    // files.
    write (Manager::folderFor ("Quernfeld Tape Delay").getChildFile ("Echo.quernfeld-preset"), "x");
    write (Manager::folderFor ("Quernfeld Modulation").getChildFile ("Swirl.quernfeld-preset"), "x");

    auto itemsShown = [this]
    {
        bar->click (PresetBar::nameZone);
        return itemsOf (dialogs->take (RecordedDialogs::shownAsMenu).shownMenu);
    };

    // The current file is ticked, modified or not.
    set ("reverbMix", 3.0f);
    std::vector<Item> expected { header ("Factory presets") };
    // Ids are list positions counted from 1, since 0 means dismissed. Twelve factory presets take
    // 1 to 12, so the first file gets 13.
    for (size_t i = 0; i < presets().factory.size(); ++i)
        expected.push_back (item ((int) i + 1, presets().factory[i].name));
    expected.push_back (header ("User"));
    expected.push_back (item (13, "Alpha", true, true));
    expected.push_back (item (14, "Beta"));
    expected.push_back (header ("From Quernfeld Tape Delay"));
    expected.push_back (item (15, "Echo"));
    expected.push_back (header ("From Quernfeld Modulation"));
    expected.push_back (item (16, "Swirl"));
    EXPECT_EQ (itemsShown(), expected);

    // A factory row is ticked by its index, whatever the current name.
    presets().loaded ("Default", 3, {});
    auto items = itemsShown();
    // Index 3 has the id 4. Checking every row also shows that the row named "Default" is not
    // ticked for its name.
    for (const auto& i : items)
        EXPECT_EQ (i.ticked, i.id == 4) << i.text;

    // No current preset: nothing ticked.
    presets().loaded ({}, 3, {});
    for (const auto& i : itemsShown())
        EXPECT_FALSE (i.ticked) << i.text;
}

TEST_F (PresetBarTest, LongSectionsOfTheListAreSplitIntoParts)
{
    // {user presets, entries a sibling adds, user parts (0: listed flat), entries per part}
    struct Case
    {
        int user, sibling, parts, perPart;
    };
    // Up to 250 entries a section stays flat. Beyond that it is cut into parts of up to 100, so
    // 251 needs 3. At most 100 parts are made, so larger lists get larger parts: 20001 / 100,
    // rounded up, is 201.
    const Case cases[] { { 100, 0, 0, 0 }, { 250, 250, 0, 0 }, { 251, 3, 3, 100 }, { 10000, 0, 100, 100 }, { 20001, 0, 100, 201 } };
    const auto dash = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("user " + std::to_string (c.user) + ", sibling " + std::to_string (c.sibling));
        std::vector<Entry> entries;
        // The entries are made up and handed straight to buildList, so 20001 files need not exist
        // on disk.
        for (size_t i = 0; i < presets().factory.size(); ++i)
            entries.push_back ({ presets().factory[i].name, (int) i, {}, "Factory" });
        for (int i = 0; i < c.user; ++i)
        {
            const auto name = "Pad " + juce::String (i).paddedLeft ('0', 5);
            entries.push_back ({ name, -1, userFile (name), "User" });
        }
        for (int i = 0; i < c.sibling; ++i)
            entries.push_back ({ "Echo " + juce::String (i), -1, juce::File ("/tmp/echo" + juce::String (i)), "Quernfeld Tape Delay" });

        // The user preset in the middle is current: it is ticked, and so is its part.
        const auto& current = entries[presets().factory.size() + (size_t) c.user / 2];
        presets().loaded (current.name, -1, current.file);

        const auto menu = bar->buildList (entries);
        std::vector<int> ids;
        std::vector<juce::String> parts;
        int ticked = 0, tickedParts = 0;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& i = it.getItem();
            // A row without a submenu is a preset, a heading or a separator. Only presets have an
            // id other than 0, so only they are collected.
            if (i.subMenu == nullptr)
            {
                if (i.itemID != 0)
                    ids.push_back (i.itemID);
                ticked += i.isTicked ? 1 : 0;
                continue;
            }
            parts.push_back (i.text);
            tickedParts += i.isTicked ? 1 : 0;
            int inPart = 0;
            // Ids inside a part go into the same list as the flat ones, which lets one comparison
            // below cover both layouts.
            for (juce::PopupMenu::MenuItemIterator sub (*i.subMenu); sub.next(); ++inPart)
            {
                ids.push_back (sub.getItem().itemID);
                ticked += sub.getItem().isTicked ? 1 : 0;
                EXPECT_FALSE (sub.getItem().isSectionHeader || sub.getItem().isSeparator || sub.getItem().subMenu != nullptr);
            }
            EXPECT_LE (inPart, c.perPart) << i.text;
            // A part is labelled with its first and last names. Its ids are the last inPart ones
            // collected, and id n stands for entries[n - 1].
            EXPECT_EQ (i.text, entries[(size_t) ids[ids.size() - (size_t) inPart] - 1].name + dash + entries[(size_t) ids.back() - 1].name);
        }

        // Every entry once, in list order, whether flat or in a part.
        std::vector<int> expected ((size_t) entries.size());
        // Fills in 1, 2, 3 and so on, so a lost, repeated or misplaced entry breaks the
        // comparison.
        std::iota (expected.begin(), expected.end(), 1);
        EXPECT_EQ (ids, expected);
        EXPECT_EQ ((int) parts.size(), c.parts);
        EXPECT_EQ (ticked, 1);
        // A split list ticks the part holding the current preset as well, so it can be found
        // without opening each one.
        EXPECT_EQ (tickedParts, c.parts > 0 ? 1 : 0);
        // The extra rows are the headings: two for factory and user, and a third when a sibling
        // adds entries.
        if (c.parts == 0)
            EXPECT_EQ (itemsOf (menu).size(), entries.size() + (c.sibling > 0 ? 3u : 2u)) << "flat, as a short list";
    }
}

TEST_F (PresetBarTest, ListChoicesLoadAndNotifyOrReportAnUnreadableFile)
{
    const auto pad = saveUser ("Pad");
    // Saving made "Pad" current, so another preset is loaded first; otherwise choosing it would
    // show no difference.
    presets().loadFactory (0);
    bar->click (PresetBar::nameZone);
    auto shown = dialogs->take (RecordedDialogs::shownAsMenu);

    // The list acts on the entries as they were when it opened.
    shown.answer (13);
    EXPECT_EQ (currentFile(), pad);
    EXPECT_EQ (changes, 1);

    shown.answer (4);
    EXPECT_EQ (currentName(), presets().factory[3].name);
    EXPECT_EQ (changes, 2);

    shown.answer (0);
    // The list has 13 entries, so 99 is past its end and must be ignored, just like 0.
    shown.answer (99);
    EXPECT_EQ (changes, 2);
    EXPECT_TRUE (dialogs->asked.empty());

    // The open list still holds this entry, so choosing it tries to load a file that is gone.
    ASSERT_TRUE (pad.deleteFile());
    shown.answer (13);
    const auto warned = dialogs->take (RecordedDialogs::warned);
    EXPECT_EQ (warned.box.title, "Preset not loaded");
    EXPECT_EQ (warned.box.message, "\"Pad\" couldn't be read. The file may be damaged or from a newer version.");
    EXPECT_EQ (warned.box.button, "OK");
    // A failed load leaves the current preset as it was and sends no notice.
    EXPECT_EQ (currentName(), presets().factory[3].name);
    EXPECT_EQ (changes, 2);
}

//==============================================================================
TEST_F (PresetBarTest, SaveWithAFileCurrentSavesInPlace)
{
    const auto pad = saveUser ("Pad");
    set ("reverbMix", 33.0f);

    bar->click (PresetBar::saveZone);
    EXPECT_TRUE (dialogs->asked.empty());
    // Read back from disk: the bar wrote the new value into the same file without asking.
    EXPECT_FLOAT_EQ (storedMix (pad), 33.0f);
    EXPECT_EQ (currentFile(), pad);
    EXPECT_FALSE (presets().isModified());
    EXPECT_EQ (changes, 1);
}

TEST_F (PresetBarTest, SaveWithAFactoryPresetCurrentAsksForAName)
{
    bar->click (PresetBar::saveZone);
    auto asked = dialogs->take (RecordedDialogs::askedName);
    EXPECT_EQ (asked.box.title, "Save preset");
    EXPECT_EQ (asked.box.message, "Name for this preset:");
    EXPECT_EQ (asked.box.button, "Save");
    EXPECT_EQ (asked.initialText, "");

    // 0 is Cancel, and the text that comes with it is ignored.
    asked.nameAnswer (0, "Ignored");
    EXPECT_FALSE (userFile ("Ignored").exists());

    // The spaces around the typed name are dropped, from the file's name as well as from the
    // stored one.
    asked.nameAnswer (1, "  New Hall ");
    EXPECT_TRUE (userFile ("New Hall").existsAsFile());
    EXPECT_EQ (currentName(), "New Hall");
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (dialogs->asked.empty());

    // With a user file current, "Save as..." starts from its name.
    bar->saveAs();
    EXPECT_EQ (dialogs->take (RecordedDialogs::askedName).initialText, "New Hall");
}

TEST_F (PresetBarTest, SaveOfARenamedFileAsksBeforeReplacingTheFileItsNameGives)
{
    // "Renamed" was copied from "Pad" outside the plug-in and still stores the name "Pad".
    set ("reverbMix", 20.0f);
    const auto pad = saveUser ("Pad");
    const auto renamed = userFile ("Renamed");
    ASSERT_TRUE (pad.copyFileTo (renamed));
    ASSERT_TRUE (presets().loadFile (renamed));
    // The current name comes from inside the file, the current file from the disk, and here the
    // two disagree. Saving follows the name.
    ASSERT_EQ (currentName(), "Pad");
    set ("reverbMix", 70.0f);
    // Both texts are kept, so a write to either file shows up, whatever it changed.
    const auto padText = pad.loadFileAsString();
    const auto renamedText = renamed.loadFileAsString();

    // The name leads to Pad's file, which is not the current one, so this plain save has to ask
    // first.
    bar->click (PresetBar::saveZone);
    auto asked = dialogs->take (RecordedDialogs::askedConfirm);
    EXPECT_EQ (asked.box.title, "Replace preset");
    EXPECT_EQ (asked.box.message, "\"Pad\" already exists. Replace it?");
    EXPECT_EQ (asked.box.button, "Replace");

    asked.answer (0);
    EXPECT_EQ (pad.loadFileAsString(), padText);
    EXPECT_EQ (renamed.loadFileAsString(), renamedText);
    // Refusing leaves "Renamed" current and both files untouched, and nobody is notified.
    EXPECT_EQ (currentFile(), renamed);
    EXPECT_EQ (changes, 0);

    asked.answer (1);
    EXPECT_FLOAT_EQ (storedMix (pad), 70.0f);
    EXPECT_EQ (renamed.loadFileAsString(), renamedText);
    // After the replacement the current file is the one written, no longer the one loaded.
    EXPECT_EQ (currentFile(), pad);
    EXPECT_EQ (changes, 1);
}

TEST_F (PresetBarTest, SaveAsAsksOnlyBeforeReplacingAnotherFile)
{
    const auto other = saveUser ("Other");
    const auto upper = saveUser ("Foo");
    const auto lower = userFile ("foo");
    // "foo" begins as a copy of "Foo" without the new mix, so a later change to it can be told
    // apart.
    ASSERT_TRUE (upper.copyFileTo (lower)) << "the test needs a file system that tells case apart";

    const struct
    {
        juce::String typed;
        bool asks;
        juce::String message;
    } cases[] = {
        { "Foo", false, {} },                                        // the current file, saved in place
        { "foo", true, "\"foo\" already exists. Replace it?" },      // only the letter case differs
        { " ..Other", true, "\"Other\" already exists. Replace it?" }, // named as stored on disk
        { "Brand New", false, {} },
        { " . ", false, {} },                                        // no name: fails without asking
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.toStdString());
        // Loaded again for each case, because saving "Brand New" makes that file the current one
        // and would change what counts as saving in place.
        ASSERT_TRUE (presets().loadFile (upper));
        set ("reverbMix", 44.0f);
        bar->saveNamed (c.typed);
        // The replace questions are left unanswered, so the files they name must keep their old
        // contents; this is checked after the loop.
        if (c.asks)
            EXPECT_EQ (dialogs->take (RecordedDialogs::askedConfirm).box.message, c.message);
        else if (c.typed.trim() == ".")
            EXPECT_EQ (dialogs->take (RecordedDialogs::warned).box.message, "Please give the preset a name.");
        else
            EXPECT_TRUE (dialogs->asked.empty());
    }

    // Written by the first case, which saved the current file in place.
    EXPECT_FLOAT_EQ (storedMix (upper), 44.0f);
    EXPECT_TRUE (userFile ("Brand New").existsAsFile());
    EXPECT_NE (storedMix (lower), 44.0f);
    EXPECT_NE (storedMix (other), 44.0f);
}

//==============================================================================
TEST_F (PresetBarTest, DeletingTheCurrentPresetClearsItAndNotifiesOnce)
{
    const auto pad = saveUser ("Pad");
    bar->click (PresetBar::menuZone);
    // Item 2 is Delete. Choosing it deletes nothing yet and only leads to the confirmation.
    dialogs->take (RecordedDialogs::shownAsMenu).answer (2);

    auto asked = dialogs->take (RecordedDialogs::askedConfirm);
    EXPECT_EQ (asked.box.title, "Delete preset");
    EXPECT_EQ (asked.box.message, "Delete \"Pad\"? This can't be undone.");
    EXPECT_EQ (asked.box.button, "Delete");

    asked.answer (0);
    EXPECT_TRUE (pad.existsAsFile());
    // Cancelling keeps the file and sends no notice; the same question is then answered again with
    // Delete.
    EXPECT_EQ (changes, 0);

    asked.answer (1);
    EXPECT_FALSE (pad.exists());
    // Name and file are cleared together, so no current preset points to a file that no longer
    // exists.
    EXPECT_EQ (currentName(), "");
    EXPECT_EQ (currentFile(), juce::File());
    EXPECT_EQ (bar->nameText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (dialogs->asked.empty());
}

TEST_F (PresetBarTest, DeletingAnotherFileKeepsTheCurrentOne)
{
    const auto lower = saveUser ("foo");
    const auto upper = saveUser ("Foo");
    // Paths must differ by case alone here, or deleting one would remove the other.
    ASSERT_NE (lower, upper);

    // "foo" is not "Foo"; and a file removed meanwhile counts as deleted.
    const auto gone = saveUser ("Gone");
    // Saving "Gone" made it current, so "Foo" is loaded again. Loading through the manager itself
    // is not counted in changes.
    ASSERT_TRUE (presets().loadFile (upper));
    ASSERT_TRUE (gone.deleteFile());

    for (const auto& e : { Entry { "foo", -1, lower, "User" }, Entry { "Gone", -1, gone, "User" } })
    {
        bar->confirmDelete (e);
        dialogs->take (RecordedDialogs::askedConfirm).answer (1);
    }

    // No warning appears for "Gone" either, since the wanted result, no such file, is already
    // there.
    EXPECT_TRUE (dialogs->asked.empty());
    EXPECT_FALSE (lower.exists());
    EXPECT_EQ (currentFile(), upper);
    EXPECT_EQ (currentName(), "Foo");
    // One notice for each confirmed deletion, the file that was already gone included, although
    // the current preset stayed the same.
    EXPECT_EQ (changes, 2);
}

TEST_F (PresetBarTest, ARefusedDeletionReportsTheFullPath)
{
    const auto message = [] (const juce::File& f) { return "Couldn't delete " + f.getFullPathName() + ". The folder may be read-only."; };

    // A folder in the file's place that the file system will not remove, a factory row, and a
    // file outside this edition's folder.
    const auto blocked = write (userFile ("Blocked").getChildFile ("inside.txt"), "keep").getParentDirectory();
    const auto sibling = write (Manager::folderFor ("Quernfeld Tape Delay").getChildFile ("Echo.quernfeld-preset"), "x");
    const Entry entries[] = { { "Blocked", -1, blocked, "User" }, { "Default", 0, {}, "Factory" }, { "Echo", -1, sibling, "Quernfeld Tape Delay" } };

    for (const auto& e : entries)
    {
        SCOPED_TRACE (e.name.toStdString());
        bar->confirmDelete (e);
        // The question comes first even for entries that can't be deleted; the refusal is reported
        // only after a yes.
        dialogs->take (RecordedDialogs::askedConfirm).answer (1);
        const auto warned = dialogs->take (RecordedDialogs::warned);
        EXPECT_EQ (warned.box.title, "Preset");
        EXPECT_EQ (warned.box.message, message (e.file));
    }
    EXPECT_TRUE (blocked.getChildFile ("inside.txt").existsAsFile());
    EXPECT_TRUE (sibling.existsAsFile());
    // A refused deletion sends no notice.
    EXPECT_EQ (changes, 0);

    // A read-only folder (root may write anywhere, so only an ordinary user sees this refused).
    if (geteuid() != 0)
    {
        const auto pad = saveUser ("Pad");
        // Removing a file needs write permission on its folder, not on the file, so 0555 on the
        // folder is enough to refuse it.
        ASSERT_EQ (chmod (userFolder().getFullPathName().toRawUTF8(), 0555), 0);
        bar->confirmDelete ({ "Pad", -1, pad, "User" });
        dialogs->take (RecordedDialogs::askedConfirm).answer (1);
        EXPECT_EQ (dialogs->take (RecordedDialogs::warned).box.message, message (pad));
        // Write permission is given back straight after the check, so the folder's contents can be
        // removed again.
        chmod (userFolder().getFullPathName().toRawUTF8(), 0755);
        EXPECT_EQ (currentFile(), pad);
    }
}

TEST_F (PresetBarTest, AnswersAfterTheBarIsGoneDoNothing)
{
    const auto pad = saveUser ("Pad");
    set ("reverbMix", 55.0f);
    saveUser ("Other");
    ASSERT_TRUE (presets().loadFile (pad));
    // 66 is set but not saved, so finding it in a file would show that a late answer had written
    // one.
    set ("reverbMix", 66.0f);

    // Opens one question of each kind and answers none: the list, the menu, the name box, a
    // replacement and a deletion. They are stored in this order, and the indices below rely on it.
    bar->click (PresetBar::nameZone);
    bar->click (PresetBar::menuZone);
    bar->saveAs();
    bar->saveNamed ("Other");
    bar->confirmDelete ({ "Pad", -1, pad, "User" });
    ASSERT_EQ (dialogs->asked.size(), 5u);
    // The answers are moved out and the list cleared, so anything the bar asks later stands out.
    const auto pending = std::move (dialogs->asked);
    dialogs->asked.clear();
    const auto padText = pad.loadFileAsString();

    // From here on the stored functions refer to a bar that no longer exists, so each must notice
    // this before it touches it.
    bar.reset();
    EXPECT_EQ (dialogs->closed, 1) << "the bar closes its dialogs and menus as it goes";

    pending[0].answer (1);
    // With a live bar this choice would open the delete question; the empty list below shows that
    // it did not.
    pending[1].answer (2);
    pending[2].nameAnswer (1, "Late");
    pending[3].answer (1);
    pending[4].answer (1);

    EXPECT_TRUE (dialogs->asked.empty());
    EXPECT_EQ (pad.loadFileAsString(), padText);
    EXPECT_FALSE (userFile ("Late").exists());
    // The replacement of "Other" was confirmed too late, so its file still has the mix it was
    // saved with.
    EXPECT_NE (storedMix (userFile ("Other")), 66.0f);
    EXPECT_EQ (currentFile(), pad);
    EXPECT_EQ (changes, 0);
}
} // namespace
