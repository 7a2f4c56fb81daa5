// The preset list as a real popup menu over the editor on a display, driven through the X server with
// the pointer, the wheel and the keyboard, as a user drives it.

#include "EditorOnDesktop.h"
#include "RealInput.h"

#include "presets/PresetBar.h"

namespace
{
using Manager = quernfeld::presets::PresetManager;

juce::String presetName (int i) { return "Preset " + juce::String (i).paddedLeft ('0', 5); }

class PresetListOnScreen : public EditorOnDesktop
{
protected:
    void SetUp() override
    {
        EditorOnDesktop::SetUp();
        ASSERT_TRUE (input.available()) << "no XTEST on this display";
    }

    void TearDown() override
    {
        if (juce::Component::getCurrentlyModalComponent() != nullptr)
            input.key ("Escape");
        pumpMessages (100);
        EditorOnDesktop::TearDown();
    }

    /** count presets of this edition, "Preset 00000" and on, each a real preset file. */
    void writePresets (int count)
    {
        ASSERT_TRUE (presets().save (presetName (0)).wasOk());
        const auto first = Manager::folderFor ("Quernfeld Reverb").getChildFile (presetName (0) + ".quernfeld-preset");
        const auto text = first.loadFileAsString();
        for (int i = 1; i < count; ++i)
            first.getSiblingFile (presetName (i) + ".quernfeld-preset")
                .replaceWithText (text.replace ("\"" + presetName (0) + "\"", "\"" + presetName (i) + "\""));
        presets().loadFactory (0);
    }

    /** Clicks the preset name box with the real pointer and returns the list's window once it is up. */
    juce::Component* openList()
    {
        // On a loaded machine the window manager may still be placing a new window, so that a first
        // click lands where the box is not yet: click again, at the box's place as it is then.
        // Reading 10,000 files also takes a while there: each try waits up to five seconds.
        auto& bar = EditorAccess::presetBar (*editor);
        for (int attempt = 0; attempt < 3 && juce::Component::getCurrentlyModalComponent() == nullptr; ++attempt)
        {
            const auto box = bar.localAreaToGlobal (bar.geometry().nameBox().getSmallestIntegerContainer());
            click (box.getCentre());
            for (int i = 0; i < 500 && juce::Component::getCurrentlyModalComponent() == nullptr; ++i)
                pumpMessages (10);
        }
        return juce::Component::getCurrentlyModalComponent();
    }

    /** The open menu windows other than the list itself (its submenus). */
    static std::vector<juce::Component*> submenuWindows (juce::Component* list)
    {
        std::vector<juce::Component*> found;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != list && c->getName() == "menu" && c->isVisible())
                found.push_back (c);
        return found;
    }

    /** A click of the left button as a hand makes it: down, a moment, up. */
    void click (juce::Point<int> at)
    {
        input.moveTo (at.x, at.y);
        pumpMessages (50);
        input.press();
        pumpMessages (120);
        input.release();
        pumpMessages (50);
    }

    /** Rests the pointer on a component's centre long enough for the menu to react. */
    void hover (juce::Component& c)
    {
        const auto centre = c.getScreenBounds().getCentre();
        input.moveTo (centre.x, centre.y - 1);
        pumpMessages (100);
        input.moveTo (centre.x, centre.y);
        pumpMessages (400);
    }

    /** Rests the pointer on a menu item and clicks it; the list must then be closed. */
    void choose (juce::Component& item)
    {
        hover (item);
        click (item.getScreenBounds().getCentre());
        EXPECT_TRUE (waitFor (listClosed)) << "the list closed";
        pumpMessages (100);
    }

    /** Presses Escape; the list must then be closed. */
    void escape()
    {
        input.key ("Escape");
        EXPECT_TRUE (waitFor (listClosed)) << "Escape closed the list";
        pumpMessages (100);
    }

    static bool listClosed() { return juce::Component::getCurrentlyModalComponent() == nullptr; }

    juce::String currentName() const
    {
        const juce::ScopedLock sl (presets().lock);
        return presets().currentName;
    }

    RealInput input;
};

TEST_F (PresetListOnScreen, TenThousandPresetsAreAllReachableAndEscapeCloses)
{
    writePresets (10000);
    show();
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);

    auto* list = openList();
    ASSERT_NE (list, nullptr);
    EXPECT_TRUE (screen.contains (list->getScreenBounds())) << list->getScreenBounds().toString();
    EXPECT_LE (list->getNumChildComponents(), 300) << "one window holds every preset";

    // Escape, delivered to the window with the keyboard focus, closes the list at once.
    escape();

    // The very last preset: its part of the list, then the last entry there.
    list = openList();
    ASSERT_NE (list, nullptr);
    hover (*list->getChildComponent (list->getNumChildComponents() - 1));
    waitFor ([&] { return ! submenuWindows (list).empty(); });
    auto parts = submenuWindows (list);
    ASSERT_EQ (parts.size(), 1u);
    EXPECT_TRUE (screen.contains (parts[0]->getScreenBounds())) << parts[0]->getScreenBounds().toString();
    choose (*parts[0]->getChildComponent (parts[0]->getNumChildComponents() - 1));
    EXPECT_EQ (currentName(), presetName (9999));

    // Escape with a part open closes the whole list.
    list = openList();
    ASSERT_NE (list, nullptr);
    hover (*list->getChildComponent (list->getNumChildComponents() / 2));   // one of the user presets' parts
    waitFor ([&] { return ! submenuWindows (list).empty(); });
    ASSERT_EQ (submenuWindows (list).size(), 1u);
    escape();
    EXPECT_TRUE (submenuWindows (list).empty());
    EXPECT_EQ (currentName(), presetName (9999)) << "nothing chosen";
}

TEST_F (PresetListOnScreen, AHundredPresetsOpenAsOneMenuThatThePointerAndKeysDrive)
{
    writePresets (100);
    show();

    auto* list = openList();
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getNumChildComponents(), 2 + 12 + 100);   // two headers, every entry
    EXPECT_TRUE (submenuWindows (list).empty());

    // Down from the top reaches the first factory row; Return loads it.
    input.key ("Down");
    pumpMessages (100);
    input.key ("Return");
    EXPECT_TRUE (waitFor (listClosed));
    pumpMessages (100);
    EXPECT_EQ (currentName(), presets().factory[0].name);

    // A click on the last entry loads it.
    list = openList();
    ASSERT_NE (list, nullptr);
    choose (*list->getChildComponent (list->getNumChildComponents() - 1));
    EXPECT_EQ (currentName(), presetName (99));

    ASSERT_NE (openList(), nullptr);
    escape();
}

TEST_F (PresetListOnScreen, AListTallerThanTheScreenScrollsByWheelAndAtItsEdge)
{
    // The longest list shown without parts, in a window at 150 %: the menu grows with the window and
    // no longer fits the screen.
    writePresets (250);
    show();
    EditorAccess::chooseWindowSize (*editor, 150);
    pumpMessages (300);

    auto* list = openList();
    ASSERT_NE (list, nullptr);
    EXPECT_TRUE (submenuWindows (list).empty());
    auto* first = list->getChildComponent (0);
    auto* last = list->getChildComponent (list->getNumChildComponents() - 1);
    if (last->getBottom() <= list->getHeight())
        GTEST_SKIP() << "the list fits this screen: nothing to scroll (the virtual display is 1920 x 1080)";

    const auto area = list->getScreenBounds();
    const auto firstY = first->getY();
    input.moveTo (area.getCentreX(), area.getCentreY());
    pumpMessages (100);
    input.wheel (3);
    waitFor ([&] { return first->getY() < firstY; });
    EXPECT_LT (first->getY(), firstY) << "the wheel scrolls";

    // Resting at the bottom edge scrolls on to the end.
    input.moveTo (area.getCentreX(), area.getBottom() - 6);
    for (int i = 0; i < 100 && last->getBottom() > list->getHeight(); ++i)
        pumpMessages (50);
    EXPECT_LE (last->getBottom(), list->getHeight()) << "the end is reached";

    choose (*last);
    EXPECT_EQ (currentName(), presetName (249));
}
} // namespace
