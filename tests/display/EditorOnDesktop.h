#pragma once

#include "EditorAccess.h"
#include "PluginHarness.h"

/** An editor test on a real display: fails at once without one, and takes the editor off the
    desktop before it closes. */
class EditorOnDesktop : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    }

    void TearDown() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        EditorTest::TearDown();
    }

    /** The editor as a window of its own, managed by the window manager, shown and in front. */
    juce::ComponentPeer& show() { return showOnDesktop (openEditor()); }

    /** An editor as a window of its own, managed by the window manager, shown where its bounds say
        and in front. */
    static juce::ComponentPeer& showOnDesktop (juce::Component& e)
    {
        e.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        e.setVisible (true);
        e.toFront (true);
        if (! waitFor ([&] { return e.getPeer() != nullptr && e.getPeer()->isFocused(); }))
            throw std::runtime_error ("the editor's window never came to the front");
        pumpMessages (300);   // the window system's own events about the new window come in first
        return *e.getPeer();
    }

    /** Runs the message loop until the condition holds (true) or three seconds have passed (false):
        a loaded machine may take a while to show a window or hand it the focus. */
    template <typename Condition>
    static bool waitFor (Condition condition)
    {
        for (int waited = 0; waited < 3000; waited += 20)
        {
            if (condition())
                return true;
            pumpMessages (20);
        }
        return condition();
    }
};
