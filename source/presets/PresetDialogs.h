#pragma once

#include "FocusHold.h"
#include "PresetBar.h"

#include <optional>

namespace quernfeld::presets
{
/** One of the bar's dialogs, shown inside the editor rather than as a window of its own: a layer over
    the whole editor that dims it, with a card centred on the faceplate holding a title, an optional
    icon, the message, an optional text field and the buttons. It takes the bar's transform, so it
    scales with the faceplate, and it is modal to its own editor: the rest of the editor takes no clicks
    while it is open, and the dialog keeps the editor's keys. However the host stacks its windows, the
    dialog shows over the faceplate.

    It is not modal in JUCE's sense: JUCE's modal state is the whole process's, and it would block the
    windows of other instances in the host and pull the dialog's window in front of them whenever
    they are clicked. Another instance's editor works as usual, its keys its own.

    Return gives the first button's result and Escape the last one's (Cancel). The text field, when
    there is one, has the keyboard focus with its text selected; otherwise the dialog itself has it. */
class DialogPanel : public juce::Component
{
public:
    enum class Icon { none, question, warning };

    struct Button
    {
        juce::String text;
        int result = 0;
    };

    DialogPanel (juce::String title, juce::String message, Icon icon, std::vector<Button> buttons,
                 std::optional<juce::String> fieldText, juce::Typeface::Ptr typeface);
    ~DialogPanel() override;

    /** Puts the dialog over the owner's parent (the editor), in front of everything, with the keys;
        `answer` receives the chosen button's result at the next message, and the dialog then deletes
        itself. */
    void open (juce::Component& owner, std::function<void (int)> answer);
    /** Closes with a result, as a click on a button with that result does. */
    void dismiss (int result);
    /** Deletes the dialog at once and answers 0 (Cancel) at the next message, leaving the focus
        alone: for when the editor goes. */
    void closeNow();
    /** From open() until the dialog is answered. */
    bool isOpen() const noexcept { return waiting; }

    /** The text field "name", or nullptr when the dialog has none. */
    juce::TextEditor* getTextEditor (const juce::String& name);
    juce::String getTitleText() const { return title; }
    Icon getIcon() const { return icon; }
    juce::StringArray buttonTexts() const;

    /** The card, in the dialog's (the bar's) units. */
    juce::Rectangle<float> card() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void parentSizeChanged() override;

private:
    struct Look : juce::LookAndFeel_V4
    {
        juce::Typeface::Ptr typeface;
        juce::Font getTextButtonFont (juce::TextButton&, int) override;
    };

    /** Covers the whole parent, in the owner's units. */
    void place();
    float messageHeight() const;
    juce::Component& focusTarget();
    /** Hides the dialog and answers at the next message. */
    void close (int result);

    juce::String title, message;
    Icon icon;
    std::vector<Button> choices;
    juce::Typeface::Ptr typeface;
    Look look;
    juce::TextLayout messageLayout;
    std::unique_ptr<juce::TextEditor> field;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    juce::Component::SafePointer<juce::Component> owner;
    juce::Component::SafePointer<juce::Component> focusBefore;
    std::function<void (int)> answer;
    bool waiting = false;
    FocusHold focusHold { *this, [this]() -> juce::Component& { return focusTarget(); } };

    JUCE_DECLARE_NON_COPYABLE (DialogPanel)
};

/** The bar's dialogs as DialogPanels inside the editor, and its menus as JUCE popup menus, all
    asynchronous and modal over the bar. Keeps a safe pointer to every dialog and menu it opened, so
    the bar can close them when it goes (JUCE would leave them open). */
class AlertDialogs : public PresetBar::Dialogs
{
public:
    void askName (juce::Component& owner, const Box& box, const juce::String& initialText,
                  std::function<void (int, const juce::String&)> answer) override;
    void confirm (juce::Component& owner, const Box& box, std::function<void (int)> answer) override;
    void warn (juce::Component& owner, const Box& box) override;
    void showMenu (juce::Component& owner, juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                   std::function<void (int)> answer) override;
    void closeAll() override;

private:
    /** Remembers the window that was just made modal. */
    void keepTopModal();
    /** The typeface of the bar the dialog belongs to (the faceplate's otherwise). */
    static juce::Typeface::Ptr typefaceOf (juce::Component& owner);

    std::vector<juce::Component::SafePointer<juce::Component>> open;
};
} // namespace quernfeld::presets
