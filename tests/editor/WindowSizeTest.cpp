// The window's size: the opening percent, the exact pixel sizes, the resize limits and the settings
// file that remembers the size chosen in the Size menu.

#include "EditorAccess.h"
#include "PluginHarness.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

//==============================================================================
// Whatever sits at the settings file's place when a process first reads its store (reopenSettings()
// reads it as a new process would): the window opens, and only a small regular file of properties
// counts. A FIFO there is opened for real, and a helper thread lets a reader stuck in it go on after
// a grace period, so a reader that waits for a writer makes the test fail instead of hang.
namespace
{
class FifoRescue
{
public:
    FifoRescue (const juce::File& fifo, int graceMs)
        : path (fifo.getFullPathName().toStdString()),
          helper ([this, graceMs]
                  {
                      const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) graceMs;
                      while (! done && juce::Time::getMillisecondCounter() < until)
                          juce::Thread::sleep (10);
                      // Opening the writing end succeeds only while a reader waits, and frees it.
                      while (! done)
                      {
                          if (const auto fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                          {
                              ::close (fd);
                              ++rescued;
                          }
                          juce::Thread::sleep (20);
                      }
                  })
    {
    }

    ~FifoRescue()
    {
        done = true;
        helper.join();
    }

    int rescues() const { return rescued; }

private:
    const std::string path;
    std::atomic<bool> done { false };
    std::atomic<int> rescued { 0 };
    std::thread helper;
};

juce::String propertiesWith (const juce::String& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + entries + "</PROPERTIES>\n";
}

const juce::String size150 = propertiesWith ("<VALUE name=\"windowSize\" val=\"150\"/>");

/** A properties file of exactly `bytes` bytes as the store writes it: "windowSize" 150, then small
    entries, then spaces to fill. */
juce::String propertiesOfSize (int bytes)
{
    juce::XmlElement document ("PROPERTIES");
    const auto add = [&document] (const juce::String& name, const juce::String& value)
    {
        auto* entry = document.createNewChildElement ("VALUE");
        entry->setAttribute ("name", name);
        entry->setAttribute ("val", value);
    };
    add ("windowSize", "150");
    for (int i = 0; document.toString().getNumBytesAsUTF8() + 40 < (size_t) bytes; ++i)
        add ("k" + juce::String (i), juce::String (i));
    const auto text = document.toString();
    return text + juce::String::repeatedString (" ", bytes - (int) text.getNumBytesAsUTF8());
}

bool writeText (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text, false, false, nullptr);
}

bool linkTo (const juce::File& link, const juce::File& target)
{
    return link.getParentDirectory().createDirectory().wasOk() && ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

bool makeFifo (const juce::File& file)
{
    return file.getParentDirectory().createDirectory().wasOk() && ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

bool isRegular (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace

TEST_F (WindowSettings, OnlyASmallRegularFileOfPropertiesIsRead)
{
    const auto file = quernfeld::window::settingsFile();
    const auto elsewhere = file.getSiblingFile ("elsewhere");
    struct Case
    {
        const char* what;
        std::function<bool()> make;
        const char* stored;  // "windowSize" as the store reads it
        bool writable;       // choosing a size leaves a regular file holding it
    };
    const Case cases[] {
        { "a regular file", [&] { return writeText (file, size150); }, "150", true },
        { "a link to a regular file", [&] { return writeText (elsewhere, size150) && linkTo (file, elsewhere); }, "150", true },
        { "a FIFO", [&] { return makeFifo (file); }, "", true },
        { "a link to a FIFO", [&] { return makeFifo (elsewhere) && linkTo (file, elsewhere); }, "", true },
        { "a link to a device", [&] { return linkTo (file, juce::File ("/dev/zero")); }, "", true },
        { "a folder", [&] { return file.createDirectory().wasOk(); }, "", false },
        { "64 KiB of entries", [&] { return writeText (file, propertiesOfSize (64 * 1024)); }, "150", true },
        { "one byte more", [&] { return writeText (file, propertiesOfSize (64 * 1024 + 1)); }, "", true },
        { "an external document type",
          [&] { return writeText (file, "<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\">" + size150.fromFirstOccurrenceOf ("?>", false, false)); },
          "", true },
        { "not XML", [&] { return writeText (file, "windowSize=150"); }, "", true },
        { "another root", [&] { return writeText (file, size150.replace ("PROPERTIES", "SETTINGS")); }, "", true },
        { "the same name twice", [&] { return writeText (file, propertiesWith ("<VALUE name=\"windowSize\" val=\"125\"/><VALUE name=\"windowSize\" val=\"150\"/>")); }, "150", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        file.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (c.make());

        {
            FifoRescue rescue (file, 3000);
            quernfeld::window::reopenSettings();
            EXPECT_EQ (quernfeld::window::settings().getValue ("windowSize"), c.stored);
            EXPECT_EQ (sizeOf (openEditor()), juce::String (c.stored) == "150" ? (Size { 1800, 871 }) : (Size { 1200, 580 }));
            EXPECT_EQ (rescue.rescues(), 0) << "reading the store waited for a writer";
        }

        // Choosing a size puts a regular file in the place of whatever was there (a folder stays).
        EditorAccess::chooseWindowSize (*editor, 125);
        EXPECT_EQ (sizeOf (*editor), (Size { 1500, 726 }));
        closeEditor();
        EXPECT_EQ (isRegular (file), c.writable);
        quernfeld::window::reopenSettings();
        EXPECT_EQ (quernfeld::window::settings().getValue ("windowSize"), c.writable ? "125" : "");
    }
}

TEST_F (WindowSettings, AChosenSizeReplacesTheFileWhole)
{
    const auto file = quernfeld::window::settingsFile();
    ASSERT_TRUE (writeText (file, propertiesWith ("<VALUE name=\"windowSize\" val=\"125\"/><VALUE name=\"other\" val=\"kept\"/>")));
    quernfeld::window::reopenSettings();

    // A second name for the old file: a file written over in place would change under it too.
    const auto before = file.getSiblingFile ("before.xml");
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), before.getFullPathName().toRawUTF8()), 0);
    const auto oldText = before.loadFileAsString();

    EditorAccess::chooseWindowSize (openEditor(), 150);

    EXPECT_EQ (before.loadFileAsString(), oldText);
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_EQ (xml->getNumChildElements(), 2);
    for (const auto& [name, value] : { std::pair { "windowSize", "150" }, std::pair { "other", "kept" } })
    {
        const auto* entry = xml->getChildByAttribute ("name", name);
        ASSERT_NE (entry, nullptr) << name;
        EXPECT_EQ (entry->getTagName(), "VALUE");
        EXPECT_EQ (entry->getStringAttribute ("val"), value) << name;
    }

    // Nothing else is left in the folder (no temporary file).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (file.getParentDirectory().getFullPathName().toStdString()))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string> { "Settings.xml", "before.xml" }));
}
