// The preset bar's dialogs as panels inside the editor, headless: where they open and how they
// follow the editor's size, what answers them, and that they go with the bar. The real clicks and
// keys in a window are left to the display tests.

#include "PluginHarness.h"

#include "presets/PresetDialogs.h"

namespace
{
using quernfeld::presets::AlertDialogs;
using quernfeld::presets::DialogPanel;
using quernfeld::presets::PresetBar;

// Fixture that hosts a preset bar in a bare component standing in for the editor. The tests open
// dialogs through AlertDialogs, which places them in the bar's parent, and then inspect the
// parent's topmost child.
class PresetDialogsTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        bar = std::make_unique<PresetBar> (presets());
        bar->setBounds (0, 0, 1600, 54);
        editor.addAndMakeVisible (*bar);
        // The two factors differ slightly, 1500 / 1600 = 0.9375 and 726 / 774 = 0.938, so the size
        // checks allow a pixel of rounding.
        resizeEditor (1500, 726);   // 125 %
    }

    void TearDown() override
    {
        // Dialogs close while the bar they were opened for still exists, and the base fixture goes
        // last, after pending messages have run.
        dialogs.closeAll();
        bar.reset();
        pumpMessages (20);
        PluginTest::TearDown();
    }

    /** Scales the bar as the editor does for a window of this size. */
    void resizeEditor (int width, int height)
    {
        // The transform goes first because setSize notifies listeners synchronously, and they must
        // already find the bar at its new scale.
        bar->setTransform (juce::AffineTransform::scale ((float) width / 1600.0f, (float) height / 774.0f));
        editor.setSize (width, height);
    }

    /** The panel covers the editor at the bar's scale, its card centred on the faceplate (below the bar). */
    void expectOverTheFaceplate (DialogPanel& p)
    {
        EXPECT_EQ (p.getTransform(), bar->getTransform());
        // Measured in editor coordinates: the panel may not fall short of the editor anywhere, and
        // may exceed it by at most one pixel.
        const auto covered = editor.getLocalArea (&p, p.getLocalBounds());
        EXPECT_TRUE (covered.contains (editor.getLocalBounds())) << covered.toString();
        EXPECT_LE (covered.getWidth(), editor.getWidth() + 1);
        EXPECT_LE (covered.getHeight(), editor.getHeight() + 1);

        // At 1500 x 726 the bar is 54 * 0.938 = 50.7 high, so the card's centre belongs at y =
        // (50.7 + 726) / 2 = 388.3, not at the editor's own middle of 363.
        const auto scale = (float) editor.getHeight() / 774.0f;
        const auto centre = editor.getLocalPoint (&p, p.card().getCentre());
        EXPECT_NEAR (centre.x, (float) editor.getWidth() * 0.5f, 1.0f);
        EXPECT_NEAR (centre.y, (54.0f * scale + (float) editor.getHeight()) * 0.5f, 1.0f);
    }

    // The last child is the frontmost one, so this finds the newest dialog. With none open the
    // last child is the bar, the cast fails and the result is null.
    DialogPanel* panel()
    {
        return editor.getNumChildComponents() > 0
                   ? dynamic_cast<DialogPanel*> (editor.getChildComponent (editor.getNumChildComponents() - 1))
                   : nullptr;
    }

    // Declared before the bar and the dialogs so that it is destroyed after them.
    juce::Component editor;
    std::unique_ptr<PresetBar> bar;
    AlertDialogs dialogs;
};

TEST_F (PresetDialogsTest, OpensInsideTheEditorCentredOnTheFaceplateAtTheBarsScale)
{
    dialogs.askName (*bar, { "Save preset", "Name for this preset:", "Save" }, "Big Plate", [] (int, const juce::String&) {});
    auto* p = panel();
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (p->isOpen());
    EXPECT_FALSE (p->isOnDesktop());
    EXPECT_TRUE (p->isVisible());
    expectOverTheFaceplate (*p);

    EXPECT_EQ (p->getTitleText(), "Save preset");
    EXPECT_EQ (p->getIcon(), DialogPanel::Icon::none);
    EXPECT_EQ (p->buttonTexts(), juce::StringArray ({ "Save", "Cancel" }));
    ASSERT_NE (p->getTextEditor ("name"), nullptr);
    EXPECT_EQ (p->getTextEditor ("name")->getText(), "Big Plate");
    // The suggested name is fully selected, so typing replaces it.
    EXPECT_EQ (p->getTextEditor ("name")->getHighlightedText(), "Big Plate");

    // A smaller window: it still covers the editor and sits centred on the faceplate.
    resizeEditor (1000, 484);
    // The same panel is checked again without reopening it, so it must have followed the resize by
    // itself.
    expectOverTheFaceplate (*p);
}

TEST_F (PresetDialogsTest, ReturnAnswersTheFirstButtonAndEscapeTheLast)
{
    enum Kind { name, question, warning };
    const struct
    {
        Kind kind;
        juce::KeyPress key;
        // A single-button warning has 0 for both keys, since its only button is also its last.
        int answer; // -1: still open
    } cases[] = {
        { name, juce::KeyPress (juce::KeyPress::returnKey), 1 },
        { name, juce::KeyPress (juce::KeyPress::escapeKey), 0 },
        { name, juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), -1 },
        { name, juce::KeyPress ('a'), -1 },
        { question, juce::KeyPress (juce::KeyPress::returnKey), 1 },
        { question, juce::KeyPress (juce::KeyPress::escapeKey), 0 },
        { question, juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), -1 },
        { warning, juce::KeyPress (juce::KeyPress::returnKey), 0 },
        { warning, juce::KeyPress (juce::KeyPress::escapeKey), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.kind) + " " + c.key.getTextDescription());
        // Starts at -1, the table's value for a dialog that stays open, so an unexpected callback
        // shows up as a mismatch.
        int answered = -1;
        juce::String typed;
        const PresetBar::Dialogs::Box box { "Title", "Message", "Yes" };
        if (c.kind == name)
            dialogs.askName (*bar, box, "Typed", [&] (int r, const juce::String& t) { answered = r; typed = t; });
        else if (c.kind == question)
            dialogs.confirm (*bar, box, [&] (int r) { answered = r; });
        else
            dialogs.warn (*bar, box);

        auto* p = panel();
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getIcon(), c.kind == name ? DialogPanel::Icon::none
                                 : c.kind == question ? DialogPanel::Icon::question : DialogPanel::Icon::warning);
        // The box's third string labels the first button. Questions and name prompts add Cancel
        // after it, a warning does not.
        EXPECT_EQ (p->buttonTexts(), c.kind == warning ? juce::StringArray ({ "Yes" }) : juce::StringArray ({ "Yes", "Cancel" }));

        const juce::Component::SafePointer<DialogPanel> safe (p);
        // The key goes straight to the panel, so no window or focus is needed. The return value
        // must be true just for keys that answer, leaving others such as Shift+Return unconsumed.
        EXPECT_EQ (p->keyPressed (c.key), c.answer >= 0);
        pumpMessages (20);
        // A warning takes no callback, so answered stays at -1 there although the table says 0.
        if (c.kind != warning)
            EXPECT_EQ (answered, c.answer);
        if (c.answer >= 0)
        {
            EXPECT_EQ (safe, nullptr) << "the answered dialog is deleted";
            if (c.kind == name && c.answer == 1)
                EXPECT_EQ (typed, "Typed");
        }
        else
        {
            ASSERT_NE (safe, nullptr);
            EXPECT_TRUE (safe->isOpen());
            // Closed inside the loop body because the callback holds references to answered and
            // typed, which end with this pass.
            dialogs.closeAll();
            pumpMessages (20);
        }
    }
}

TEST_F (PresetDialogsTest, ButtonsAnswerTheirOwnResults)
{
    // The first pair spells out its type so that the second can be a plain braced list.
    for (const auto& [button, expected] : { std::pair<juce::String, int> { "Delete", 1 }, { "Cancel", 0 } })
    {
        SCOPED_TRACE (button);
        int answered = -1;
        dialogs.confirm (*bar, { "Delete preset", "Delete?", "Delete" }, [&] (int r) { answered = r; });
        auto* p = panel();
        ASSERT_NE (p, nullptr);
        for (auto* child : p->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == button)
                b->triggerClick();
        // triggerClick only posts the click, so the answer arrives here, after the loop over the
        // children has finished.
        pumpMessages (50);
        EXPECT_EQ (answered, expected);
        EXPECT_EQ (panel(), nullptr);
    }
}

TEST_F (PresetDialogsTest, DialogsLeaveTheEditorWhenTheBarGoes)
{
    int answered = -1;
    dialogs.confirm (*bar, { "Delete preset", "Delete?", "Delete" }, [&] (int r) { answered = r; });
    dialogs.warn (*bar, { "Preset", "No room", "OK" });
    // The bar at index 0, then the question and the warning above it.
    EXPECT_EQ (editor.getNumChildComponents(), 3);
    const juce::Component::SafePointer<juce::Component> first (editor.getChildComponent (1)), second (editor.getChildComponent (2));

    dialogs.closeAll();
    EXPECT_EQ (editor.getNumChildComponents(), 1) << "taken off at once";
    // and gone at once: nothing is left for a host that unloads the plug-in before the next message
    EXPECT_EQ (first, nullptr);
    // Both pointers are checked before messages are pumped, so a deletion deferred to the message
    // loop would fail here.
    EXPECT_EQ (second, nullptr);
    pumpMessages (50);
    // Closing from outside counts as Cancel: the question's callback receives 0.
    EXPECT_EQ (answered, 0);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}
} // namespace
