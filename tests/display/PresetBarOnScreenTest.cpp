// The preset bar's real popup menus and alert windows, on a display: opened from the bar in a
// window on the desktop, answered with the keys a user would press, and closed with the bar.

#include "PluginHarness.h"

#include "presets/PresetBar.h"

namespace
{
using quernfeld::presets::PresetBar;
using Manager = quernfeld::presets::PresetManager;

class PresetBarOnScreen : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        window.setSize (1600, 300);
        bar = std::make_unique<PresetBar> (presets());
        bar->setBounds (0, 0, 1600, 54);
        bar->revealFolder = [this] (const juce::File& f) { revealed.push_back (f); };
        window.addAndMakeVisible (*bar);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        // A menu stays open only while one of the process's windows has the keyboard focus.
        window.setWantsKeyboardFocus (true);
        window.toFront (true);
        pumpMessages (200);
    }

    void TearDown() override
    {
        bar.reset();
        window.removeFromDesktop();
        pumpMessages (50);
        PluginTest::TearDown();
    }

    /** The component that has just become modal (a menu or an alert window), waiting a little for it. */
    static juce::Component* modal()
    {
        for (int i = 0; i < 20 && juce::Component::getCurrentlyModalComponent() == nullptr; ++i)
            pumpMessages (10);
        return juce::Component::getCurrentlyModalComponent();
    }

    /** Presses a key in a menu or dialog that must still be open. */
    static void press (juce::Component* c, int key)
    {
        const juce::Component::SafePointer<juce::Component> safe (c);
        ASSERT_NE (safe, nullptr);
        ASSERT_TRUE (safe->isCurrentlyModal()) << "closed before key " << key;
        safe->keyPressed (juce::KeyPress (key));
        pumpMessages (100);
    }

    static juce::StringArray buttonTexts (juce::Component& box)
    {
        juce::StringArray texts;
        for (auto* child : box.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());
        return texts;
    }

    juce::Component window;
    std::unique_ptr<PresetBar> bar;
    std::vector<juce::File> revealed;
};

TEST_F (PresetBarOnScreen, ARealMenuAndRealDialogsAnswer)
{
    ASSERT_TRUE (window.isOnDesktop());

    // The "···" menu: down to "Save as...", down past the disabled "Delete" to "Show presets
    // folder", Return.
    bar->click (PresetBar::menuZone);
    auto* menu = modal();
    ASSERT_NE (menu, nullptr);

    EXPECT_EQ (dynamic_cast<juce::AlertWindow*> (menu), nullptr);
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::returnKey);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (revealed, std::vector<juce::File> { Manager::folderFor ("Quernfeld Reverb") });

    // The name entry: type a name and press Return.
    bar->click (PresetBar::saveZone);
    auto* entry = dynamic_cast<juce::AlertWindow*> (modal());
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->getName(), "Save preset");
    EXPECT_EQ (entry->getAlertType(), juce::MessageBoxIconType::NoIcon);
    ASSERT_NE (entry->getTextEditor ("name"), nullptr);
    EXPECT_EQ (entry->getTextEditor ("name")->getText(), "");
    entry->getTextEditor ("name")->setText ("On Screen");
    press (entry, juce::KeyPress::returnKey);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    const auto saved = Manager::folderFor ("Quernfeld Reverb").getChildFile ("On Screen.quernfeld-preset");
    EXPECT_TRUE (saved.existsAsFile());

    // The delete confirmation: Escape cancels, Return confirms.
    for (const int key : { (int) juce::KeyPress::escapeKey, (int) juce::KeyPress::returnKey })
    {
        bar->confirmDelete ({ "On Screen", -1, saved, "User" });
        auto* box = dynamic_cast<juce::AlertWindow*> (modal());
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Delete preset");
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
        EXPECT_EQ (buttonTexts (*box), juce::StringArray ({ "Delete", "Cancel" }));
        press (box, key);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        EXPECT_EQ (saved.existsAsFile(), key == juce::KeyPress::escapeKey);
    }
}

TEST_F (PresetBarOnScreen, MenusAndDialogsCloseWithTheBar)
{
    bar->click (PresetBar::nameZone);
    ASSERT_NE (modal(), nullptr);
    bar.reset();
    pumpMessages (200);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the list closed with the bar";

    bar = std::make_unique<PresetBar> (presets());
    bar->setBounds (0, 0, 1600, 54);
    window.addAndMakeVisible (*bar);
    bar->click (PresetBar::saveZone);
    auto* entry = dynamic_cast<juce::AlertWindow*> (modal());
    ASSERT_NE (entry, nullptr);
    entry->getTextEditor ("name")->setText ("Too Late");
    bar.reset();
    pumpMessages (200);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the dialog closed with the bar";
    EXPECT_FALSE (Manager::folderFor ("Quernfeld Reverb").getChildFile ("Too Late.quernfeld-preset").exists());
}
} // namespace
