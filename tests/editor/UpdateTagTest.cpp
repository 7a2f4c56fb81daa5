// The update badge: shown only once the check has found a newer version, clickable only in its
// notice row and only without a drag, and opening only the download page built into the plug-in.

#include "EditorAccess.h"
#include "FaceplateWidgets/FaceplateLookAndFeel.h"
#include "PluginHarness.h"
#include "WidgetEvents.h"
#include "update/FaceplateUpdateTag.h"

using quernfeld::UpdateCheck;
using Access = EditorAccess;

namespace
{
/** A check whose cache is fresh, so starting it compares the given list at once and never fetches. */
class UpdateTag : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("update-tag", "");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    std::unique_ptr<UpdateCheck> checkWithList (const juce::String& list)
    {
        const auto cache = folder.getNonexistentChildFile ("update-check", ".txt");
        cache.replaceWithText (juce::String (juce::Time::currentTimeMillis()) + "\n" + list, false, false, "\n");
        return std::make_unique<UpdateCheck> ("http://127.0.0.1:1", cache);
    }

    /** The tag with the opener recording instead of launching a browser. */
    std::unique_ptr<FaceplateUpdateTag> tagOn (UpdateCheck* check)
    {
        auto tag = std::make_unique<FaceplateUpdateTag> (check, createFaceplateTypeface());
        tag->setBounds (74, 93, 230, 42);
        tag->openPage = [this] (const juce::URL& page) { opened.add (page.toString (true)); };
        return tag;
    }

    /** Painted pixels (any alpha) above the notice row and inside it. */
    static std::pair<int, int> paintedPixels (FaceplateUpdateTag& tag)
    {
        juce::Image image (juce::Image::ARGB, tag.getWidth(), tag.getHeight(), true);
        {
            juce::Graphics g (image);
            tag.paintEntireComponent (g, false);
        }
        int above = 0, row = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    ++(y > FaceplateUpdateTag::rowAbove ? row : above);
        return { above, row };
    }

    /** A press and release at height y of the tag, with or without a drag in between. */
    static void clickAt (FaceplateUpdateTag& tag, int y, bool dragged = false)
    {
        SyntheticMouse mouse (tag);
        const juce::Point<float> at (20.0f, (float) y);
        mouse.press (at);
        if (dragged)
            mouse.dragTo (at + juce::Point<float> (40.0f, 0.0f));
        mouse.release (dragged ? at + juce::Point<float> (40.0f, 0.0f) : at);
    }

    juce::File folder;
    juce::StringArray opened;
};

class UpdateTagInEditor : public EditorTest
{
protected:
    void TearDown() override
    {
        if (processor != nullptr)
            processor->shared->updateCheck->updateAvailable = false;
        EditorTest::TearDown();
    }
};
} // namespace

TEST_F (UpdateTag, NoticeOnlyWhileTheFlagIsSet)
{
    auto check = checkWithList ("Quernfeld Reverb 1.2.0\n");
    auto tag = tagOn (check.get());
    ASSERT_FALSE (check->updateAvailable.load());

    EXPECT_EQ (paintedPixels (*tag), std::make_pair (0, 0));
    EXPECT_FALSE (tag->hitTest (100, 30));

    check->updateAvailable = true; // as the check thread does when it is done
    const auto [above, row] = paintedPixels (*tag);
    EXPECT_EQ (above, 0);
    EXPECT_GT (row, 100);
    EXPECT_TRUE (tag->hitTest (100, 30));

    // The notice is amber: its most opaque pixel is the text colour itself.
    juce::Image image (juce::Image::ARGB, tag->getWidth(), tag->getHeight(), true);
    {
        juce::Graphics g (image);
        tag->paintEntireComponent (g, false);
    }
    juce::Colour strongest;
    for (int y = 22; y < 42; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt (x, y);
    EXPECT_EQ (strongest.getARGB(), 0xffe8a83fu);
}

TEST_F (UpdateTag, BuildingItStartsTheCheckAndAFreshNewerListShowsAtOnce)
{
    auto check = checkWithList ("Quernfeld Reverb 1.3.0\n");
    auto tag = tagOn (check.get());

    EXPECT_TRUE (check->started.load());
    EXPECT_TRUE (check->updateAvailable.load());
    EXPECT_FALSE (check->isThreadRunning());
    EXPECT_GT (paintedPixels (*tag).second, 100);

    // A second tag (another editor) starts nothing more and just polls.
    auto second = tagOn (check.get());
    EXPECT_FALSE (check->startOnce());
    EXPECT_TRUE (Access::polling (*second));
}

TEST_F (UpdateTag, PollsEverySecondUntilItHasSeenAnUpdate)
{
    auto check = checkWithList ("");
    auto tag = tagOn (check.get());
    ASSERT_TRUE (Access::polling (*tag));
    EXPECT_EQ (Access::pollInterval (*tag), 1000);

    Access::pollOnce (*tag);
    EXPECT_FALSE (tag->shownAvailable);
    EXPECT_TRUE (Access::polling (*tag));

    check->updateAvailable = true;
    pumpMessages (1100); // within one second the poll sees it
    EXPECT_TRUE (tag->shownAvailable);
    EXPECT_FALSE (Access::polling (*tag));
}

TEST_F (UpdateTag, WithoutACheckItStaysEmpty)
{
    auto tag = tagOn (nullptr);
    EXPECT_FALSE (Access::polling (*tag));
    EXPECT_EQ (paintedPixels (*tag), std::make_pair (0, 0));
    EXPECT_FALSE (tag->hitTest (100, 30));
    clickAt (*tag, 30);
    EXPECT_TRUE (opened.isEmpty());
}

TEST_F (UpdateTag, HitRowAndClickRule)
{
    // The list names an address of its own: the click must never go there.
    auto check = checkWithList ("Quernfeld Reverb 1.3.0\nhttps://elsewhere.example/download\n");
    auto tag = tagOn (check.get());

    const struct
    {
        int y;
        bool dragged;
        bool flag;
        bool hits;
        bool opens;
    } cases[] = {
        { 30, false, true, true, true },
        { 22, false, true, true, true },
        { 41, false, true, true, true },
        { 21, false, true, false, false }, // above the row: the faceplate's
        { 5, false, true, false, false },
        { 30, true, true, true, false },   // released after a drag
        { 30, false, false, false, false }, // no notice
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("y ") + juce::String (c.y) + (c.dragged ? " dragged" : "") + (c.flag ? "" : " no flag"));
        check->updateAvailable = c.flag;
        opened.clear();

        EXPECT_EQ (tag->hitTest (100, c.y), c.hits);
        clickAt (*tag, c.y, c.dragged);
        EXPECT_EQ (opened, c.opens ? juce::StringArray (check->downloadUrl) : juce::StringArray());
    }
}

TEST_F (UpdateTagInEditor, SitsUnderTheSerialPlateAndSharesTheProcessCheck)
{
    auto& e = openEditor();
    auto& tag = Access::updateTag (e);
    auto& plate = Access::faceplate (e);
    auto* check = processor->shared->updateCheck.get();

    EXPECT_EQ (tag.getParentComponent(), &plate);
    EXPECT_EQ (tag.getBounds(), juce::Rectangle<int> (74, 93, 230, 42));
    EXPECT_TRUE (tag.isVisible());
    EXPECT_EQ (tag.check, check);
    EXPECT_EQ (tag.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_GT (plate.getIndexOfChildComponent (&tag), plate.getIndexOfChildComponent (&Access::legend (e)));

    // Opening the editor started the check; the test's fresh cache answered it without a request.
    EXPECT_TRUE (check->started.load());
    EXPECT_FALSE (check->isThreadRunning());
    EXPECT_FALSE (check->updateAvailable.load());

    // Without a notice every click goes to the faceplate; with one, only the notice row is the tag's.
    EXPECT_NE (plate.getComponentAt (100, 93 + 30), &tag);
    check->updateAvailable = true;
    EXPECT_EQ (plate.getComponentAt (100, 93 + 30), &tag);
    EXPECT_NE (plate.getComponentAt (100, 93 + 10), &tag);

    // A second editor, of another processor in the process, polls the same check.
    QuernfeldEffectsAudioProcessor other;
    std::unique_ptr<juce::AudioProcessorEditor> second (other.createEditor());
    auto* secondEditor = dynamic_cast<QuernfeldEffectsAudioProcessorEditor*> (second.get());
    ASSERT_NE (secondEditor, nullptr);
    EXPECT_EQ (Access::updateTag (*secondEditor).check, check);
    other.editorBeingDeleted (second.get());
}

TEST_F (UpdateTagInEditor, ClickOpensTheBuiltInDownloadPage)
{
    auto& tag = Access::updateTag (openEditor());
    juce::StringArray opened;
    tag.openPage = [&] (const juce::URL& page) { opened.add (page.toString (true)); };
    processor->shared->updateCheck->updateAvailable = true;

    SyntheticMouse (tag).click ({ 40.0f, 30.0f });

    EXPECT_EQ (opened, juce::StringArray (juce::String (quernfeld::siteUrl) + "/download/reverb/"));
}
