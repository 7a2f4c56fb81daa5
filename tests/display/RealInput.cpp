/*
 * Sends pointer, button and key events over its own X connection, held from constructor to
 * destructor. A null display makes every input method return silently; otherwise each ends with
 * XSync, so the server has processed its events before the call returns.
 */
#include "RealInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

struct RealInput::Connection
{
    Display* display = nullptr;
};

RealInput::RealInput() : x (std::make_unique<Connection>())
{
    x->display = XOpenDisplay (nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Closing and nulling here folds a missing extension into the null check and keeps the
    // destructor from closing twice.
    if (x->display != nullptr && ! XTestQueryExtension (x->display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (x->display);
        x->display = nullptr;
    }
}

RealInput::~RealInput()
{
    if (x->display != nullptr)
        XCloseDisplay (x->display);
}

bool RealInput::available() const noexcept { return x->display != nullptr; }

void RealInput::moveTo (int px, int py)
{
    if (x->display == nullptr)
        return;
    XTestFakeMotionEvent (x->display, -1, px, py, CurrentTime);
    XSync (x->display, False);
}

void RealInput::press()
{
    if (x->display == nullptr)
        return;
    XTestFakeButtonEvent (x->display, 1, True, CurrentTime);
    XSync (x->display, False);
}

void RealInput::release()
{
    if (x->display == nullptr)
        return;
    XTestFakeButtonEvent (x->display, 1, False, CurrentTime);
    XSync (x->display, False);
}

void RealInput::wheel (int clicks)
{
    if (x->display == nullptr)
        return;
    // X delivers wheel turns as button clicks: -3 sends three press and release pairs of button 4,
    // 0 sends none.
    const unsigned int button = clicks > 0 ? 5 : 4;
    for (int i = 0; i < (clicks > 0 ? clicks : -clicks); ++i)
    {
        XTestFakeButtonEvent (x->display, button, True, CurrentTime);
        XTestFakeButtonEvent (x->display, button, False, CurrentTime);
    }
    XSync (x->display, False);
}

void RealInput::key (const char* keySymbolName)
{
    if (x->display == nullptr)
        return;
    // An unknown name or a symbol on no key gives 0. No modifier is held, so "A" presses the same
    // key as "a".
    const auto code = XKeysymToKeycode (x->display, XStringToKeysym (keySymbolName));
    if (code == 0)
        return;
    XTestFakeKeyEvent (x->display, code, True, CurrentTime);
    XTestFakeKeyEvent (x->display, code, False, CurrentTime);
    XSync (x->display, False);
}
