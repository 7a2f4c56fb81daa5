#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Mouse and keys as a user gives them: fake device events handed to the X server (XTest), which
    routes them as it routes real ones, through the window manager, to the window under the pointer
    or to the window with the input focus. Nothing here picks the component that receives them. */
class RealInput
{
public:
    RealInput();
    ~RealInput();

    /** Whether the X server took the connection and has the XTest extension. */
    bool available() const noexcept { return display != nullptr; }

    /** A left click at a point of a component (its own coordinates), on the screen where it shows. */
    void click (juce::Component& component, juce::Point<float> local);
    /** A click during which the window manager takes the keyboard focus at the press and hands it
        back after the release, as openbox's and Ardour's windows were seen to do (the plug-in's
        window hears of the loss before the release and of the return after it). */
    void clickWhileTheFocusMoves (juce::Component& component, juce::Point<float> local);
    /** Presses and releases a key: a juce::KeyPress key code or a printable character. */
    void press (int key, juce::ModifierKeys modifiers = {});
    /** Types the characters of text one by one. */
    void type (const juce::String& text);

private:
    void moveTo (juce::Point<int> screen);
    /** A small window of another program (made by this connection), for the focus to go to. */
    void makeOtherWindow();
    void key (unsigned long keysym, bool down);
    void settle();

    void* display = nullptr;
    unsigned long otherWindow = 0;
};
