// The preset bar's real popup menus and dialogs, on a display: opened from the bar in a window on the
// desktop, answered with the keys a user would press, and closed with the bar. The dialogs in the
// editor's own managed window take clicks and keys through the window system, as a user gives them.

#include "EditorOnDesktop.h"
#include "PluginHarness.h"
#include "RealInput.h"

#include "presets/PresetDialogs.h"

namespace
{
using quernfeld::presets::DialogPanel;
using quernfeld::presets::PresetBar;
using Manager = quernfeld::presets::PresetManager;

juce::File userFile (const juce::String& name)
{
    return Manager::folderFor ("Quernfeld Reverb").getChildFile (name + ".quernfeld-preset");
}

/** The component that has just become modal (a menu), waiting a little for it. */
juce::Component* modal()
{
    // A loaded machine may take a while to hand the click over: up to three seconds.
    for (int i = 0; i < 300 && juce::Component::getCurrentlyModalComponent() == nullptr; ++i)
        pumpMessages (10);
    return juce::Component::getCurrentlyModalComponent();
}

/** The newest dialog open inside a component (an editor), or nullptr. */
DialogPanel* openDialogIn (juce::Component& parent)
{
    for (int i = parent.getNumChildComponents(); --i >= 0;)
        if (auto* d = dynamic_cast<DialogPanel*> (parent.getChildComponent (i)); d != nullptr && d->isOpen())
            return d;
    return nullptr;
}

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

    /** Presses a key in a menu that must still be open. */
    static void press (juce::Component* c, int key)
    {
        const juce::Component::SafePointer<juce::Component> safe (c);
        ASSERT_NE (safe, nullptr);
        ASSERT_TRUE (safe->isCurrentlyModal()) << "closed before key " << key;
        safe->keyPressed (juce::KeyPress (key));
        pumpMessages (100);
    }

    juce::Component window;
    std::unique_ptr<PresetBar> bar;
    std::vector<juce::File> revealed;
};

TEST_F (PresetBarOnScreen, ARealMenuAnswers)
{
    ASSERT_TRUE (window.isOnDesktop());

    // The "···" menu: down to "Save as...", down past the disabled "Delete" to "Show presets
    // folder", Return.
    bar->click (PresetBar::menuZone);
    auto* menu = modal();
    ASSERT_NE (menu, nullptr);

    EXPECT_EQ (dynamic_cast<DialogPanel*> (menu), nullptr);
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::downKey);
    press (menu, juce::KeyPress::returnKey);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (revealed, std::vector<juce::File> { Manager::folderFor ("Quernfeld Reverb") });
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
    const juce::Component::SafePointer<DialogPanel> entry (openDialogIn (window));
    ASSERT_NE (entry, nullptr);
    entry->getTextEditor ("name")->setText ("Too Late");
    bar.reset();
    pumpMessages (200);
    EXPECT_TRUE (entry == nullptr || ! entry->isOpen()) << "the dialog closed with the bar";
    EXPECT_EQ (window.getNumChildComponents(), 0) << "the dialog left the window with the bar";
    EXPECT_FALSE (Manager::folderFor ("Quernfeld Reverb").getChildFile ("Too Late.quernfeld-preset").exists());
}

/** The editor in its own managed window, with the preset bar's dialogs answered by real clicks and keys. */
class DialogsOnDesktop : public EditorOnDesktop
{
protected:
    void SetUp() override
    {
        EditorOnDesktop::SetUp();
        ASSERT_TRUE (input.available()) << "no XTest on this display";
        show();
    }

    PresetBar& bar() { return EditorAccess::presetBar (*editor); }

    /** The dialog that has just opened in the editor (the newest open one), waiting a little for it. */
    DialogPanel* dialog()
    {
        DialogPanel* d = nullptr;
        waitFor ([&] { return (d = openDialogIn (*editor)) != nullptr; });
        // The window system's answers to the opening (focus events) come in.
        pumpMessages (100);
        return d;
    }

    bool dialogGone()
    {
        return waitFor ([this] { return openDialogIn (*editor) == nullptr; });
    }

    /** Where "SAVE" is on a bar, in its own units. */
    static juce::Point<float> saveButton (PresetBar& b) { return { b.geometry().nameBox().getRight() + 22.0f + 29.0f, 27.0f }; }

    /** Clicks "SAVE" on a bar in its editor's window. On a loaded machine the window system was seen to
        drop such a click before the window heard of it (nothing in the editor got a press, right
        after a click on a knob went through); only then is it clicked once more. A press that reaches
        anything in the editor but the bar is a fault. */
    void clickSave (juce::Component& editorOfBar, PresetBar& b, bool whileTheFocusMoves = false)
    {
        struct Presses : juce::MouseListener
        {
            juce::Component* last = nullptr;
            void mouseDown (const juce::MouseEvent& e) override { last = e.eventComponent; }
        } presses;
        editorOfBar.addMouseListener (&presses, true);
        for (int attempt = 0; attempt < 2 && presses.last == nullptr; ++attempt)
        {
            if (whileTheFocusMoves)
                input.clickWhileTheFocusMoves (b, saveButton (b));
            else
                input.click (b, saveButton (b));
            waitFor ([&] { return presses.last != nullptr; });
        }
        editorOfBar.removeMouseListener (&presses);
        EXPECT_EQ (presses.last, &b) << "the press on SAVE went to " << (presses.last != nullptr ? presses.last->getName() : "nothing");
    }

    RealInput input;
};

/** Two instances of the plug-in in one process, as a host runs them, each editor in a managed window
    of its own, side by side: A (the fixture's) on the left, B on the right. */
class DialogsInTwoWindows : public DialogsOnDesktop
{
protected:
    void SetUp() override
    {
        // Both windows are placed before they show, rather than where the fixture would show one.
        EditorOnDesktop::SetUp();
        ASSERT_TRUE (input.available()) << "no XTest on this display";
        otherProcessor = std::make_unique<QuernfeldEffectsAudioProcessor>();
        otherEditor.reset (dynamic_cast<QuernfeldEffectsAudioProcessorEditor*> (otherProcessor->createEditorIfNeeded()));
        ASSERT_NE (otherEditor, nullptr);
        showBeside (openEditor(), 0);
        showBeside (*otherEditor, 1);
    }

    void TearDown() override
    {
        if (otherEditor != nullptr)
        {
            otherEditor->removeFromDesktop();
            otherProcessor->editorBeingDeleted (otherEditor.get());
            otherEditor.reset();
        }
        otherProcessor.reset();
        DialogsOnDesktop::TearDown();
    }

    /** The editor at a size that leaves room for two on the screen, in the left or right column. */
    static void showBeside (juce::Component& e, int column)
    {
        const auto width = 940;
        e.setBounds (10 + column * 960, 60, width, juce::roundToInt (width * (double) e.getHeight() / e.getWidth()));
        showOnDesktop (e);
    }

    float otherValue (const juce::String& id) const { return otherProcessor->parameters.getRawParameterValue (id)->load(); }

    /** Clicks "SAVE" on an editor's bar and waits for its name dialog to open and take the keys. */
    DialogPanel* openNameDialog (QuernfeldEffectsAudioProcessorEditor& e)
    {
        clickSave (e, EditorAccess::presetBar (e));
        DialogPanel* d = nullptr;
        if (! waitFor ([&] { return (d = openDialogIn (e)) != nullptr; }) || d->getTextEditor ("name") == nullptr)
            return nullptr;
        waitFor ([d] { return d->getTextEditor ("name")->hasKeyboardFocus (false); });
        return d;
    }

    std::unique_ptr<QuernfeldEffectsAudioProcessor> otherProcessor;
    std::unique_ptr<QuernfeldEffectsAudioProcessorEditor> otherEditor;
};
} // namespace

TEST_F (DialogsOnDesktop, TheNameDialogTakesTheTypingAndShowsOverTheFaceplate)
{
    auto& mix = EditorAccess::knob (*editor, "reverbMix");
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    // The fault depends on when the window system's focus events arrive: several rounds of a plain
    // click on "SAVE" and of one during which the window manager moves the focus away and back.
    for (int round = 0; round < 4; ++round)
    {
        const bool focusMoves = round % 2 == 1;
        SCOPED_TRACE ("round " + std::to_string (round) + (focusMoves ? ", the focus moves" : ""));
        presets().loadFactory (round);
        set ("reverbMix", 50.0f);
        input.click (mix, mix.localCentre);
        ASSERT_TRUE (waitFor ([&] { return mix.hasKeyboardFocus (false); }));

        clickSave (*editor, bar(), focusMoves);
        auto* box = dialog();
        ASSERT_NE (box, nullptr);

        // Inside the editor, in front of everything, at the bar's scale, centred on the faceplate.
        EXPECT_EQ (box->getParentComponent(), editor.get());
        EXPECT_EQ (editor->getIndexOfChildComponent (box), editor->getNumChildComponents() - 1);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore) << "no window of its own";
        EXPECT_EQ (box->getTransform(), bar().getTransform());
        auto& faceplate = EditorAccess::faceplate (*editor);
        const auto cardCentre = editor->getLocalPoint (box, box->card().getCentre());
        const auto faceplateCentre = editor->getLocalPoint (&faceplate, faceplate.getLocalBounds().toFloat().getCentre());
        EXPECT_NEAR (cardCentre.x, faceplateCentre.x, 1.0f);
        EXPECT_NEAR (cardCentre.y, faceplateCentre.y, 1.0f);
        auto* atCentre = editor->getComponentAt (cardCentre.roundToInt());
        EXPECT_TRUE (atCentre == box || box->isParentOf (atCentre));

        EXPECT_EQ (box->getTitleText(), "Save preset");
        EXPECT_EQ (box->getIcon(), DialogPanel::Icon::none);
        EXPECT_EQ (box->buttonTexts(), juce::StringArray ({ "Save", "Cancel" }));
        ASSERT_NE (box->getTextEditor ("name"), nullptr);
        EXPECT_EQ (box->getTextEditor ("name")->getText(), "");
        EXPECT_TRUE (box->getTextEditor ("name")->hasKeyboardFocus (false));

        // Typed where the focus is, then Return; the arrow keys reach the field, not the knob.
        const auto name = "Take " + juce::String (round);
        input.pressKey (juce::KeyPress::upKey);
        input.type (name);
        EXPECT_EQ (box->getTextEditor ("name")->getText(), name);
        input.pressKey (juce::KeyPress::returnKey);
        ASSERT_TRUE (dialogGone());
        EXPECT_TRUE (userFile (name).existsAsFile());
        EXPECT_FLOAT_EQ (value ("reverbMix"), 50.0f) << "the arrow reached the knob";
        EXPECT_TRUE (waitFor ([&] { return mix.hasKeyboardFocus (false); })) << "the keys go back to the knob";
    }
}

TEST_F (DialogsOnDesktop, SaveAsStartsWithTheCurrentNameSelected)
{
    ASSERT_TRUE (presets().save ("Old Name").wasOk());
    bar().menuChosen (1, {});   // "Save as..."
    auto* box = dialog();
    ASSERT_NE (box, nullptr);
    ASSERT_NE (box->getTextEditor ("name"), nullptr);
    EXPECT_EQ (box->getTextEditor ("name")->getHighlightedText(), "Old Name");

    // Typing replaces the selected name.
    input.type ("New");
    EXPECT_EQ (box->getTextEditor ("name")->getText(), "New");
    input.pressKey (juce::KeyPress::returnKey);
    ASSERT_TRUE (dialogGone());
    EXPECT_TRUE (userFile ("New").existsAsFile());
    EXPECT_TRUE (userFile ("Old Name").existsAsFile());
}

TEST_F (DialogsOnDesktop, ConfirmationsAndWarningsAnswerTheirKeys)
{
    ASSERT_TRUE (presets().save ("On Screen").wasOk());
    const auto saved = userFile ("On Screen");

    // The delete confirmation: Escape cancels, Return confirms.
    for (const int key : { (int) juce::KeyPress::escapeKey, (int) juce::KeyPress::returnKey })
    {
        bar().confirmDelete ({ "On Screen", -1, saved, "User" });
        auto* box = dialog();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getTitleText(), "Delete preset");
        EXPECT_EQ (box->getIcon(), DialogPanel::Icon::question);
        EXPECT_EQ (box->buttonTexts(), juce::StringArray ({ "Delete", "Cancel" }));
        EXPECT_EQ (box->getTextEditor ("name"), nullptr);
        EXPECT_TRUE (box->hasKeyboardFocus (true));
        input.pressKey (key);
        ASSERT_TRUE (dialogGone());
        EXPECT_EQ (saved.existsAsFile(), key == juce::KeyPress::escapeKey);
    }

    // A failure report: a warning with "OK", which Return closes.
    bar().report (juce::Result::fail ("No room"));
    auto* warning = dialog();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (warning->getTitleText(), "Preset");
    EXPECT_EQ (warning->getIcon(), DialogPanel::Icon::warning);
    EXPECT_EQ (warning->buttonTexts(), juce::StringArray ({ "OK" }));
    input.pressKey (juce::KeyPress::returnKey);
    EXPECT_TRUE (dialogGone());
}

TEST_F (DialogsOnDesktop, ADialogOverAnotherTakesTheKeysAndGivesThemBack)
{
    ASSERT_TRUE (presets().save ("Kept").wasOk());
    const auto kept = userFile ("Kept");
    bar().confirmDelete ({ "Kept", -1, kept, "User" });
    auto* question = dialog();
    ASSERT_NE (question, nullptr);
    bar().report (juce::Result::fail ("No room"));
    auto* warning = dialog();
    ASSERT_NE (warning, nullptr);
    ASSERT_NE (warning, question);
    EXPECT_TRUE (warning->hasKeyboardFocus (true));

    // Return closes the warning in front; the question behind it takes the keys again.
    input.pressKey (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitFor ([&] { return openDialogIn (*editor) == question; }));
    EXPECT_TRUE (waitFor ([&] { return question->hasKeyboardFocus (true); }));
    EXPECT_TRUE (kept.existsAsFile());
    input.pressKey (juce::KeyPress::escapeKey);
    ASSERT_TRUE (dialogGone());
    EXPECT_TRUE (kept.existsAsFile());
}

TEST_F (DialogsOnDesktop, AClickOnCancelChangesNothing)
{
    presets().loadFactory (0);
    bar().click (PresetBar::saveZone);
    auto* box = dialog();
    ASSERT_NE (box, nullptr);
    input.type ("Never");

    // The faceplate behind takes no clicks while the dialog is open.
    auto& mix = EditorAccess::knob (*editor, "reverbMix");
    input.click (mix, mix.localCentre);
    EXPECT_EQ (openDialogIn (*editor), box);
    EXPECT_TRUE (box->getTextEditor ("name")->hasKeyboardFocus (false));

    juce::TextButton* cancel = nullptr;
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Cancel")
            cancel = button;
    ASSERT_NE (cancel, nullptr);
    input.click (*cancel, cancel->getLocalBounds().toFloat().getCentre());
    ASSERT_TRUE (dialogGone());
    EXPECT_FALSE (userFile ("Never").exists());
}

TEST_F (DialogsOnDesktop, TabKeepsTheKeysInTheDialog)
{
    struct Recorder : juce::FocusChangeListener
    {
        Recorder() { juce::Desktop::getInstance().addFocusChangeListener (this); }
        ~Recorder() override { juce::Desktop::getInstance().removeFocusChangeListener (this); }
        void globalFocusChanged (juce::Component* c) override { focused.push_back (c); }
        std::vector<juce::Component*> focused;
    };

    ASSERT_TRUE (presets().save ("Kept").wasOk());
    set ("reverbMix", 50.0f);
    const auto kept = userFile ("Kept");

    // With the focus in the name field and on a question without one.
    for (const bool withField : { true, false })
    {
        SCOPED_TRACE (withField ? "name dialog" : "question");
        if (withField)
            bar().menuChosen (1, {});   // "Save as..."
        else
            bar().confirmDelete ({ "Kept", -1, kept, "User" });
        auto* box = dialog();
        ASSERT_NE (box, nullptr);
        Recorder recorder;
        input.pressKey (juce::KeyPress::tabKey);
        input.pressKey (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
        input.pressKey (juce::KeyPress::upKey);
        pumpMessages (100);
        for (auto* c : recorder.focused)
            EXPECT_TRUE (c == box || box->isParentOf (c)) << "the focus left the dialog for " << (c != nullptr ? c->getName() : "nothing");
        EXPECT_TRUE (box->hasKeyboardFocus (true));
        EXPECT_FLOAT_EQ (value ("reverbMix"), 50.0f);
        input.pressKey (juce::KeyPress::escapeKey);
        ASSERT_TRUE (dialogGone());
    }
}

TEST_F (DialogsInTwoWindows, ADialogBlocksOnlyItsOwnWindow)
{
    set ("reverbMix", 50.0f);
    auto& mixB = EditorAccess::knob (*otherEditor, "reverbMix");
    auto& mixParameterB = *otherProcessor->parameters.getParameter ("reverbMix");
    mixParameterB.setValueNotifyingHost (mixParameterB.convertTo0to1 (50.0f));
    ASSERT_FLOAT_EQ (otherValue ("reverbMix"), 50.0f);

    // In A, SAVE opens the name dialog and a name is typed.
    const juce::Component::SafePointer<DialogPanel> a (openNameDialog (*editor));
    ASSERT_NE (a, nullptr);
    auto& nameA = *a->getTextEditor ("name");
    ASSERT_TRUE (nameA.hasKeyboardFocus (false));
    input.type ("From A");
    ASSERT_EQ (nameA.getText(), "From A");
    const auto caretA = nameA.getCaretPosition();

    // In B a click on MIX reaches it, and Up Up move it; the keys never reach A's dialog.
    input.click (mixB, mixB.localCentre);
    EXPECT_TRUE (waitFor ([&] { return mixB.hasKeyboardFocus (false); })) << "the click in B was blocked";
    input.pressKey (juce::KeyPress::upKey);
    input.pressKey (juce::KeyPress::upKey);
    EXPECT_TRUE (waitFor ([&] { return otherValue ("reverbMix") > 50.0f; })) << "B's MIX did not move";
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (nameA.getText(), "From A");
    EXPECT_EQ (nameA.getCaretPosition(), caretA) << "the arrows reached A's dialog";

    // Return in B answers nothing of A's. (Once B has the Up after it, the Return has been handled.)
    const auto mixBefore = otherValue ("reverbMix");
    input.pressKey (juce::KeyPress::returnKey);
    input.pressKey (juce::KeyPress::upKey);
    EXPECT_TRUE (waitFor ([&] { return otherValue ("reverbMix") > mixBefore; })) << "B's MIX did not move";
    ASSERT_NE (a, nullptr) << "Return in B answered A's dialog";
    EXPECT_TRUE (a->isOpen());
    EXPECT_FALSE (userFile ("From A").exists());
    EXPECT_FLOAT_EQ (value ("reverbMix"), 50.0f);

    // A click in B works: SAVE opens B's own dialog, which takes B's typing while A's keeps its text.
    const juce::Component::SafePointer<DialogPanel> b (openNameDialog (*otherEditor));
    ASSERT_NE (b, nullptr) << "the click on B's SAVE was blocked";
    auto& nameB = *b->getTextEditor ("name");
    EXPECT_TRUE (nameB.hasKeyboardFocus (false));
    input.type ("From B");
    EXPECT_EQ (nameB.getText(), "From B");
    EXPECT_EQ (nameA.getText(), "From A");

    // Back in A, Return saves A's preset; B's dialog stays open with its own text, and then saves B's.
    input.click (nameA, nameA.getLocalBounds().toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&] { return nameA.hasKeyboardFocus (false); }));
    input.pressKey (juce::KeyPress::returnKey);
    EXPECT_TRUE (waitFor ([] { return userFile ("From A").existsAsFile(); }));
    EXPECT_EQ (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_TRUE (b->isOpen());
    EXPECT_EQ (nameB.getText(), "From B");
    EXPECT_FALSE (userFile ("From B").exists());

    input.click (nameB, nameB.getLocalBounds().toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&] { return nameB.hasKeyboardFocus (false); }));
    input.pressKey (juce::KeyPress::returnKey);
    EXPECT_TRUE (waitFor ([] { return userFile ("From B").existsAsFile(); }));
    EXPECT_TRUE (waitFor ([&] { return openDialogIn (*otherEditor) == nullptr; }));
}
