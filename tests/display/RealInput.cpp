#include "RealInput.h"

#include "PluginHarness.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib names its event types as macros; one of them hides juce::KeyPress.
#undef KeyPress

namespace
{
Display* x (void* d)
{
    return static_cast<Display*> (d);
}

unsigned long keysymFor (int key)
{
    // JUCE's key codes are not constant expressions on Linux: a table rather than a switch.
    const std::pair<int, unsigned long> named[] {
        { juce::KeyPress::escapeKey, XK_Escape },  { juce::KeyPress::returnKey, XK_Return },
        { juce::KeyPress::tabKey, XK_Tab },        { juce::KeyPress::upKey, XK_Up },
        { juce::KeyPress::downKey, XK_Down },      { juce::KeyPress::leftKey, XK_Left },
        { juce::KeyPress::rightKey, XK_Right },    { juce::KeyPress::backspaceKey, XK_BackSpace },
        { juce::KeyPress::deleteKey, XK_Delete },  { juce::KeyPress::homeKey, XK_Home },
        { juce::KeyPress::endKey, XK_End },        { juce::KeyPress::spaceKey, XK_space },
    };
    for (const auto& [code, sym] : named)
        if (code == key)
            return sym;

    // Latin-1 characters are their own keysyms.
    return key > 0 && key < 0x100 ? (unsigned long) key : (unsigned long) NoSymbol;
}
} // namespace

RealInput::RealInput()
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (auto* d = XOpenDisplay (nullptr))
    {
        if (XTestQueryExtension (d, &event, &error, &major, &minor))
            display = d;
        else
            XCloseDisplay (d);
    }
}

RealInput::~RealInput()
{
    if (display != nullptr && otherWindow != 0)
        XDestroyWindow (x (display), (Window) otherWindow);
    if (display != nullptr)
        XCloseDisplay (x (display));
}

void RealInput::settle()
{
    XSync (x (display), False);
    // The window system's answers (focus, crossing, button events) reach the plug-in's window.
    pumpMessages (60);
}

void RealInput::moveTo (juce::Point<int> screen)
{
    XTestFakeMotionEvent (x (display), -1, screen.x, screen.y, CurrentTime);
    settle();
}

void RealInput::click (juce::Component& component, juce::Point<float> local)
{
    if (display == nullptr)
        return;
    const auto screen = component.localPointToGlobal (local).roundToInt();
    moveTo (screen);
    // Pressed and released at once, as a quick click arrives: the window system's own answers to
    // the press (focus events from the window manager) come in after the release.
    XTestFakeButtonEvent (x (display), 1, True, CurrentTime);
    XTestFakeButtonEvent (x (display), 1, False, CurrentTime);
    settle();
}

void RealInput::clickWhileTheFocusMoves (juce::Component& component, juce::Point<float> local)
{
    if (display == nullptr)
        return;
    auto* d = x (display);
    Window focused = 0;
    int revert = RevertToParent;
    XGetInputFocus (d, &focused, &revert);

    makeOtherWindow();
    moveTo (component.localPointToGlobal (local).roundToInt());
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    settle();
    // The window hears that it lost the focus before the release...
    XSetInputFocus (d, (Window) otherWindow, RevertToParent, CurrentTime);
    settle();
    // ...handles the release without it (a component that takes the focus now does not keep it)...
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    XSync (d, False);
    pumpMessages (5);
    // ...and hears that it has it again afterwards.
    XSetInputFocus (d, focused, revert, CurrentTime);
    settle();
}

void RealInput::makeOtherWindow()
{
    auto* d = x (display);
    const auto screen = DefaultScreen (d);
    const int w = 160, h = 120;
    const auto left = DisplayWidth (d, screen) - w - 20, top = DisplayHeight (d, screen) - h - 20;
    if (otherWindow == 0)
    {
        otherWindow = XCreateSimpleWindow (d, RootWindow (d, screen), left, top, (unsigned) w, (unsigned) h, 0,
                                           BlackPixel (d, screen), WhitePixel (d, screen));
        // Where it asked to be: the window manager would otherwise place it itself.
        XSizeHints hints {};
        hints.flags = USPosition | PPosition;
        hints.x = left;
        hints.y = top;
        XSetWMNormalHints (d, (Window) otherWindow, &hints);
        XMapRaised (d, (Window) otherWindow);
        settle();
        pumpMessages (200);
    }
}

void RealInput::key (unsigned long keysym, bool down)
{
    const auto code = XKeysymToKeycode (x (display), (KeySym) keysym);
    if (code != 0)
        XTestFakeKeyEvent (x (display), code, down ? True : False, CurrentTime);
}

void RealInput::press (int keyCode, juce::ModifierKeys modifiers)
{
    if (display == nullptr)
        return;

    auto sym = keysymFor (keyCode);
    bool shift = modifiers.isShiftDown();
    if (keyCode >= 'A' && keyCode <= 'Z')
    {
        sym = (unsigned long) (keyCode - 'A' + 'a');
        shift = true;
    }

    if (shift)
        key (XK_Shift_L, true);
    if (modifiers.isCtrlDown())
        key (XK_Control_L, true);
    key (sym, true);
    key (sym, false);
    if (modifiers.isCtrlDown())
        key (XK_Control_L, false);
    if (shift)
        key (XK_Shift_L, false);
    settle();
}

void RealInput::type (const juce::String& text)
{
    for (auto c : text)
        press ((int) c);
}
