#include "RealInput.h"

#include "PluginHarness.h"

#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib names its event types as macros; one of them hides juce::KeyPress.
#undef KeyPress

struct RealInput::Connection
{
    Display* display = nullptr;
    Window otherWindow = 0;
};

namespace
{
unsigned long keySymbolFor (int key)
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
    for (const auto& [code, symbol] : named)
        if (code == key)
            return symbol;

    // Latin-1 characters are their own key symbols.
    return key > 0 && key < 0x100 ? (unsigned long) key : (unsigned long) NoSymbol;
}
} // namespace

RealInput::RealInput() : x (std::make_unique<Connection>())
{
    x->display = XOpenDisplay (nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (x->display != nullptr && ! XTestQueryExtension (x->display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (x->display);
        x->display = nullptr;
    }
}

RealInput::~RealInput()
{
    if (x->display == nullptr)
        return;
    if (x->otherWindow != 0)
        XDestroyWindow (x->display, x->otherWindow);
    XCloseDisplay (x->display);
}

bool RealInput::available() const noexcept { return x->display != nullptr; }

//==============================================================================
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
    const auto code = XKeysymToKeycode (x->display, XStringToKeysym (keySymbolName));
    if (code == 0)
        return;
    XTestFakeKeyEvent (x->display, code, True, CurrentTime);
    XTestFakeKeyEvent (x->display, code, False, CurrentTime);
    XSync (x->display, False);
}

//==============================================================================
void RealInput::settle()
{
    XSync (x->display, False);
    // The window system's answers (focus, crossing, button events) reach the plug-in's window.
    pumpMessages (60);
}

void RealInput::click (juce::Component& component, juce::Point<float> local)
{
    if (x->display == nullptr)
        return;
    const auto screen = component.localPointToGlobal (local).roundToInt();
    moveTo (screen.x, screen.y);
    settle();
    // Pressed and released at once, as a quick click arrives: the window system's own answers to
    // the press (focus events from the window manager) come in after the release.
    XTestFakeButtonEvent (x->display, 1, True, CurrentTime);
    XTestFakeButtonEvent (x->display, 1, False, CurrentTime);
    settle();
}

void RealInput::clickWhileTheFocusMoves (juce::Component& component, juce::Point<float> local)
{
    if (x->display == nullptr)
        return;
    auto* d = x->display;
    Window focused = 0;
    int revert = RevertToParent;
    XGetInputFocus (d, &focused, &revert);

    makeOtherWindow();
    const auto screen = component.localPointToGlobal (local).roundToInt();
    moveTo (screen.x, screen.y);
    settle();
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    settle();
    // The window hears that it lost the focus before the release...
    XSetInputFocus (d, x->otherWindow, RevertToParent, CurrentTime);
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
    if (x->otherWindow != 0)
        return;

    auto* d = x->display;
    const auto screen = DefaultScreen (d);
    const int w = 160, h = 120;
    const auto left = DisplayWidth (d, screen) - w - 20, top = DisplayHeight (d, screen) - h - 20;
    x->otherWindow = XCreateSimpleWindow (d, RootWindow (d, screen), left, top, (unsigned) w, (unsigned) h, 0,
                                          BlackPixel (d, screen), WhitePixel (d, screen));
    // In the screen's corner, away from the plug-in's window: the window manager would otherwise place it.
    XSizeHints hints {};
    hints.flags = USPosition | PPosition;
    hints.x = left;
    hints.y = top;
    XSetWMNormalHints (d, x->otherWindow, &hints);
    XMapRaised (d, x->otherWindow);
    settle();
    pumpMessages (200);
}

void RealInput::sendKey (unsigned long keySymbol, bool down)
{
    const auto code = XKeysymToKeycode (x->display, (KeySym) keySymbol);
    if (code != 0)
        XTestFakeKeyEvent (x->display, code, down ? True : False, CurrentTime);
}

void RealInput::pressKey (int keyCode, juce::ModifierKeys modifiers)
{
    if (x->display == nullptr)
        return;

    auto symbol = keySymbolFor (keyCode);
    bool shift = modifiers.isShiftDown();
    if (keyCode >= 'A' && keyCode <= 'Z')
    {
        symbol = (unsigned long) (keyCode - 'A' + 'a');
        shift = true;
    }

    if (shift)
        sendKey (XK_Shift_L, true);
    if (modifiers.isCtrlDown())
        sendKey (XK_Control_L, true);
    sendKey (symbol, true);
    sendKey (symbol, false);
    if (modifiers.isCtrlDown())
        sendKey (XK_Control_L, false);
    if (shift)
        sendKey (XK_Shift_L, false);
    settle();
}

void RealInput::type (const juce::String& text)
{
    for (auto c : text)
        pressKey ((int) c);
}
