#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Input through the X server itself (the XTEST extension): the pointer moves, buttons, the wheel and
    keys arrive as they do from a user's mouse and keyboard, through the window manager, at the window
    under the pointer or the window with the keyboard focus, and reach JUCE through its own event loop.
    Nothing here picks the component that receives them.

    The low-level calls (moveTo, press, release, wheel, key) take screen pixels and leave the message
    loop to the caller; the component-level ones (click, clickWhileTheFocusMoves, pressKey, type) pump
    it after each step so the window has heard of the event before the next one. */
class RealInput
{
public:
    RealInput();
    ~RealInput();

    /** False without a display or without the XTEST extension. */
    bool available() const noexcept;

    void moveTo (int x, int y);
    /** Left button down and up, where the pointer is. */
    void press();
    void release();
    /** Wheel clicks at the pointer: positive turns down (the content moves up), negative up. */
    void wheel (int clicks);
    /** Presses and releases one key, by X key symbol name ("Escape", "Return", "Down"...). */
    void key (const char* keySymbolName);

    /** A quick left click at a point of a component (its own coordinates), where it shows on screen. */
    void click (juce::Component& component, juce::Point<float> local);
    /** A click during which the window manager takes the keyboard focus at the press and hands it
        back after the release, as openbox's and Ardour's windows were seen to do (the plug-in's
        window hears of the loss before the release and of the return after it). */
    void clickWhileTheFocusMoves (juce::Component& component, juce::Point<float> local);
    /** Presses and releases a key: a juce::KeyPress key code or a printable character. */
    void pressKey (int keyCode, juce::ModifierKeys modifiers = {});
    /** Types the characters of text one by one (letters, digits and blanks). */
    void type (const juce::String& text);

private:
    void sendKey (unsigned long keySymbol, bool down);
    /** Sends what is queued and lets the window hear of it. */
    void settle();
    /** A small window of another program (made by this connection), for the focus to go to. */
    void makeOtherWindow();

    struct Connection;
    std::unique_ptr<Connection> x;
};
