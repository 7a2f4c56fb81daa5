#pragma once

#include <memory>

/** Input through the X server itself (the XTEST extension): the pointer moves, buttons, the wheel and
    keys arrive as they do from a user's mouse and keyboard, at the window under the pointer or the
    window with the keyboard focus, and reach JUCE through its own event loop. Coordinates are screen
    pixels. Pump the message loop afterwards so JUCE reads the events. */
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

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};
