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
};
