// The editor as a real window on a desktop (the tests run it under a virtual display with a window
// manager when there is no display of their own).

#include "EditorOnDesktop.h"

namespace
{
class DesktopEditor : public EditorOnDesktop
{
protected:
    static int usableWidth()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getWidth();
    }
};
} // namespace

TEST_F (DesktopEditor, OpensByTheDisplaysUsableWidthAndResizesOnTheDesktop)
{
    // With no stored size the usable width decides (the virtual display is 1920 wide).
    auto& e = openEditor();
    const auto expected = usableWidth() >= 1620 ? juce::Rectangle<int> (1500, 726) : juce::Rectangle<int> (1200, 580);
    EXPECT_EQ (e.getLocalBounds(), expected) << "usable width " << usableWidth();
    EXPECT_FALSE (quernfeld::window::settingsFile().exists());

    e.addToDesktop (juce::ComponentPeer::windowIsResizable | juce::ComponentPeer::windowHasTitleBar);
    e.setVisible (true);
    pumpMessages (200);
    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);

    EditorAccess::chooseWindowSize (e, 150);
    pumpMessages (200);
    EXPECT_EQ (e.getLocalBounds(), juce::Rectangle<int> (1800, 871));
    EXPECT_EQ (peer->getBounds().getWidth(), 1800);
    EXPECT_EQ (peer->getBounds().getHeight(), 871);

    // The whole window is faceplate and bar: a snapshot from the desktop is not the backdrop.
    const auto image = e.createComponentSnapshot (e.getLocalBounds());
    EXPECT_NE (image.getPixelAt (900, 500).getARGB(), 0xff140d10u);

}
