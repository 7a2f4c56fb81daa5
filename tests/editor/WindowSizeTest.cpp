// The window's size: the opening percent, the exact pixel sizes, the resize limits and the settings
// file that remembers the size chosen in the Size menu.

#include "EditorAccess.h"
#include "PluginHarness.h"

namespace
{
using quernfeld::window::Size;

const FaceplateLayout defaultLayout;
const double aspect = QuernfeldEffectsAudioProcessorEditor::aspectOf (defaultLayout);

Size sizeOf (const juce::Component& c)
{
    return { c.getWidth(), c.getHeight() };
}

struct OpeningCase
{
    int stored;
    std::optional<int> usableWidth;
    int percent;
};
} // namespace

TEST (WindowSize, PixelSizesAreExactForEveryChoiceAndLimit)
{
    // In float the ratio puts 100 % on a tie (580.5), which goes to the even 580.
    EXPECT_EQ (quernfeld::window::sizeAt (100, 1600.0f, aspect), (Size { 1200, 580 }));
    EXPECT_EQ (quernfeld::window::sizeAt (125, 1600.0f, aspect), (Size { 1500, 726 }));
    EXPECT_EQ (quernfeld::window::sizeAt (150, 1600.0f, aspect), (Size { 1800, 871 }));
    EXPECT_EQ (quernfeld::window::smallestSize (1600.0f, aspect), (Size { 1000, 484 }));
    EXPECT_EQ (quernfeld::window::largestSize (1600.0f, aspect), (Size { 2400, 1161 }));
}

TEST (WindowSize, OpensAtAStoredChoiceOrByTheDisplaysUsableWidth)
{
    const OpeningCase cases[] {
        { 100, std::nullopt, 100 },
        { 125, std::nullopt, 125 },
        { 150, 1000, 150 },
        { 130, 1620, 125 },         // not a choice: the display decides
        { 130, std::nullopt, 100 }, // no display
        { 0, 1620, 125 },
        { 0, 1619, 100 },
        { -125, 4000, 125 },
        { 0, std::nullopt, 100 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "stored " << c.stored << ", usable " << c.usableWidth.value_or (-1));
        EXPECT_EQ (quernfeld::window::openingPercent (c.stored, c.usableWidth, 1600.0f), c.percent);
    }
}

//==============================================================================
class WindowSettings : public EditorTest
{
};

TEST_F (WindowSettings, TheEditorOpensAtTheStoredSize)
{
    struct Case
    {
        const char* stored;
        Size size;
    };
    // Headless there is no display, so anything but a stored choice opens at 100 %.
    const Case cases[] {
        { "100", { 1200, 580 } }, { "125", { 1500, 726 } }, { "150", { 1800, 871 } },
        { "125 ", { 1500, 726 } }, // the leading number counts
        { "130", { 1200, 580 } },  { "abc", { 1200, 580 } }, { "", { 1200, 580 } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        storeWindowSize (c.stored);
        EXPECT_EQ (sizeOf (openEditor()), c.size);
        closeEditor();
    }

    // An unusable stored text stays in the file until the Size menu overwrites it.
    storeWindowSize ("abc");
    openEditor();
    EXPECT_EQ (quernfeld::window::settings().getValue ("windowSize"), "abc");
}

TEST_F (WindowSettings, NoFileIsCreatedUntilASizeIsChosen)
{
    openEditor();
    closeEditor();
    openEditor();
    EXPECT_FALSE (quernfeld::window::settingsFile().exists());
}

TEST_F (WindowSettings, TheSizeMenuStoresItsChoiceAndResizes)
{
    auto& e = openEditor();
    EditorAccess::chooseWindowSize (e, 150);
    EXPECT_EQ (sizeOf (e), (Size { 1800, 871 }));

    // Written at once, with "windowSize" its only entry.
    const auto file = quernfeld::window::settingsFile();
    ASSERT_TRUE (file.existsAsFile());
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "VALUE");
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("name"), "windowSize");
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("val"), "150");

    // The same size again resizes but does not rewrite the file.
    const auto past = juce::Time (2001, 0, 1, 0, 0);
    ASSERT_TRUE (file.setLastModificationTime (past));
    e.setSize (1000, 484);
    EditorAccess::chooseWindowSize (e, 150);
    EXPECT_EQ (sizeOf (e), (Size { 1800, 871 }));
    EXPECT_EQ (file.getLastModificationTime(), past);

    // The next editor, in this process and in a new one, opens at the stored size.
    closeEditor();
    EXPECT_EQ (sizeOf (openEditor()), (Size { 1800, 871 }));
    closeEditor();
    quernfeld::window::reopenSettings();
    EXPECT_EQ (sizeOf (openEditor()), (Size { 1800, 871 }));
}

TEST_F (WindowSettings, TheSizeMenuTakesOnlyItsOwnChoices)
{
    auto& e = openEditor();
    for (int percent : { 0, 99, 101, 130, 200, -100 })
    {
        SCOPED_TRACE (percent);
        EditorAccess::chooseWindowSize (e, percent);
        EXPECT_EQ (sizeOf (e), (Size { 1200, 580 }));
        EXPECT_FALSE (quernfeld::window::settingsFile().exists());
    }
    EditorAccess::chooseWindowSize (e, 125);
    EXPECT_EQ (sizeOf (e), (Size { 1500, 726 }));
}

TEST_F (WindowSettings, TheWindowResizesWithinItsLimitsAtTheFaceplatesAspect)
{
    auto& e = openEditor();
    EXPECT_TRUE (e.isResizable());
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1000);
    EXPECT_EQ (constrainer->getMinimumHeight(), 484);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1161);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), (double) (1600.0f / 774.0f));

    // A host asking for more than the largest size gets the largest, at the faceplate's aspect.
    e.setBoundsConstrained ({ 0, 0, 5000, 5000 });
    EXPECT_EQ (sizeOf (e), (Size { 2400, 1161 }));
    e.setBoundsConstrained ({ 0, 0, 10, 10 });
    EXPECT_NEAR (e.getWidth(), 1000, 1); // JUCE's constrainer rounds the width from the aspect
    EXPECT_EQ (e.getHeight(), 484);

    // A second sizing (the Size menu) keeps the one corner resizer.
    EditorAccess::chooseWindowSize (e, 100);
    int resizers = 0;
    for (auto* child : e.getChildren())
        resizers += dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (resizers, 1);
}
