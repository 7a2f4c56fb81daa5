// Built-in resources: the generated BinaryData table, its lookups, and that
// every embedded file decodes as what the plug-in reads it as.

#include "PluginProcessor.h"

#include <BinaryData.h>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Selects the branch in DecodesAsItsKind. The two image kinds share a branch, where png
// additionally demands a transparent corner.
enum class Kind
{
    png,
    jpeg,
    wav,
    json,
    ttf
};

// One expected row of the embedded table. The pointers refer to the generated static arrays, so
// rows can be copied freely and own nothing.
struct Resource
{
    // The identifier used for lookups, which can differ from the file name by more than the dot:
    // ArchivoNarrow-Bold.ttf becomes ArchivoNarrowBold_ttf, without its hyphen.
    const char* name;
    const char* file;
    const char* data;
    int size;
    Kind kind;
    // Expected size in pixels. Rows of other kinds leave these at 0, and their branches don't read
    // them.
    int width = 0, height = 0; // images
};

// In resource order.
const Resource resources[] = {
    { "panel_alt2_png", "panel_alt2.png", BinaryData::panel_alt2_png, BinaryData::panel_alt2_pngSize, Kind::png, 3200, 1440 },
    { "panel_lit_alt2_png", "panel_lit_alt2.png", BinaryData::panel_lit_alt2_png, BinaryData::panel_lit_alt2_pngSize, Kind::png, 3200, 1440 },
    { "room_closet_wav", "room_closet.wav", BinaryData::room_closet_wav, BinaryData::room_closet_wavSize, Kind::wav },
    { "room_booth_wav", "room_booth.wav", BinaryData::room_booth_wav, BinaryData::room_booth_wavSize, Kind::wav },
    { "room_small_wav", "room_small.wav", BinaryData::room_small_wav, BinaryData::room_small_wavSize, Kind::wav },
    { "panel_bg_jpg", "panel_bg.jpg", BinaryData::panel_bg_jpg, BinaryData::panel_bg_jpgSize, Kind::jpeg, 3200, 1440 },
    { "panel_lit_png", "panel_lit.png", BinaryData::panel_lit_png, BinaryData::panel_lit_pngSize, Kind::png, 3200, 1440 },
    { "panel_alt_png", "panel_alt.png", BinaryData::panel_alt_png, BinaryData::panel_alt_pngSize, Kind::png, 3200, 1440 },
    { "panel_lit_alt_png", "panel_lit_alt.png", BinaryData::panel_lit_alt_png, BinaryData::panel_lit_alt_pngSize, Kind::png, 3200, 1440 },
    { "cap_red_png", "cap_red.png", BinaryData::cap_red_png, BinaryData::cap_red_pngSize, Kind::png, 260, 260 },
    { "cap_dark_png", "cap_dark.png", BinaryData::cap_dark_png, BinaryData::cap_dark_pngSize, Kind::png, 258, 258 },
    { "cap_blue_png", "cap_blue.png", BinaryData::cap_blue_png, BinaryData::cap_blue_pngSize, Kind::png, 258, 258 },
    { "cap_knurl_png", "cap_knurl.png", BinaryData::cap_knurl_png, BinaryData::cap_knurl_pngSize, Kind::png, 174, 174 },
    { "cap_light_png", "cap_light.png", BinaryData::cap_light_png, BinaryData::cap_light_pngSize, Kind::png, 150, 150 },
    { "toggle_vertical_png", "toggle_vertical.png", BinaryData::toggle_vertical_png, BinaryData::toggle_vertical_pngSize, Kind::png, 6000, 240 },
    { "toggle_horizontal_png", "toggle_horizontal.png", BinaryData::toggle_horizontal_png, BinaryData::toggle_horizontal_pngSize, Kind::png, 6000, 240 },
    { "layout_json", "layout.json", BinaryData::layout_json, BinaryData::layout_jsonSize, Kind::json },
    { "ArchivoNarrowBold_ttf", "ArchivoNarrow-Bold.ttf", BinaryData::ArchivoNarrowBold_ttf, BinaryData::ArchivoNarrowBold_ttfSize, Kind::ttf },
};

// Taken from the array, so a new row raises the expected count by itself; the 18 rows here require
// 18 embedded resources.
constexpr int resourceCount = (int) (sizeof (resources) / sizeof (resources[0]));

// Each TEST_P on this fixture runs once per row, so a broken resource fails under its own test
// name and doesn't hide the others.
class EachResource : public testing::TestWithParam<Resource>
{
};

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so this returns
// the identifier; a file name such as panel_bg.jpg would be rejected for its dot.
std::string resourceName (const testing::TestParamInfo<Resource>& info)
{
    return info.param.name;
}
} // namespace

//==============================================================================
TEST (BinaryDataTable, ListsEveryResourceInResourceOrder)
{
    // Must stop the test on a mismatch: the loop below indexes the generated lists up to
    // resourceCount and would read past the end of a shorter one.
    ASSERT_EQ (BinaryData::namedResourceListSize, resourceCount);
    for (int i = 0; i < resourceCount; ++i)
    {
        SCOPED_TRACE (resources[i].name);
        // Compares by position, so reordering the embedded files fails here until the rows above
        // are reordered to match.
        EXPECT_STREQ (BinaryData::namedResourceList[i], resources[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], resources[i].file);
    }
}

TEST (BinaryDataTable, NamesOfResourcesThisBuildLacksFindNothing)
{
    // Near misses: variants that aren't embedded, a file name in place of an identifier, and wrong
    // case. As the lookup goes by hash alone, each must also avoid colliding with the hash of an
    // embedded name.
    const char* unknown[] = { "panel_alt3_png", "panel_lit_alt3_png", "panel_alt4_png", "panel_lit_alt4_png",
                              "cap_green_png", "cap_knurl2_png", "panel_bg.jpg", "PANEL_BG_JPG", "" };
    for (auto* name : unknown)
    {
        SCOPED_TRACE (name);
        // Starts at a value that can't pass for the result, so the check for 0 proves that a
        // failed lookup writes the size instead of leaving it alone.
        int size = 12345;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr);
    }
}

TEST (BinaryDataTable, NullNameFindsNothing)
{
    int size = 12345;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (BinaryDataTable, NamesAreHashedAsSignedBytes)
{
    // "cap_red_p" + 'u' + 0x8e: 31 * 117 + (-114) == 31 * 'n' + 'g', so with each byte taken as a
    // signed number this name hashes like "cap_red_png", and the lookup matches by hash alone.
    const char name[] = { 'c', 'a', 'p', '_', 'r', 'e', 'd', '_', 'p', 'u', (char) 0x8e, 0 };
    // Both sides of the sum come to 3513, and the nine characters before them are the same, so the
    // full hashes agree. Read as an unsigned byte, 0x8e would be 142 and give 3769, and the lookup
    // would miss.
    int size = 0;
    EXPECT_EQ (BinaryData::getNamedResource (name, size), BinaryData::cap_red_png);
    EXPECT_EQ (size, BinaryData::cap_red_pngSize);
}

TEST (BinaryDataTable, LayoutReadsAsNulTerminatedText)
{
    // Equality shows two things at once: the text has no zero byte inside it, and one follows
    // directly after its last byte.
    EXPECT_EQ (std::strlen (BinaryData::layout_json), (size_t) BinaryData::layout_jsonSize);
}

//==============================================================================
TEST_P (EachResource, IsFoundByItsGeneratedName)
{
    const auto& r = GetParam();
    int size = -1;
    // Compares addresses, so the lookup must return the embedded array itself. The size starts at
    // -1 to show that the call sets it.
    EXPECT_EQ (BinaryData::getNamedResource (r.name, size), r.data);
    EXPECT_EQ (size, r.size);
    EXPECT_GT (size, 0);
}

TEST_P (EachResource, MapsBackToItsSourceFileName)
{
    const auto& r = GetParam();
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.name), r.file);
}

TEST_P (EachResource, IsFollowedByAZeroByte)
{
    const auto& r = GetParam();
    // This index is one past the counted bytes: the generated arrays carry an extra zero that
    // their size leaves out. In binary resources it does not mark the end, since zeros can occur
    // earlier.
    EXPECT_EQ (r.data[r.size], 0);
}

TEST_P (EachResource, DecodesAsItsKind)
{
    const auto& r = GetParam();
    switch (r.kind)
    {
        case Kind::png:
        case Kind::jpeg:
        {
            // The stream reads the embedded bytes in place, without a copy. The explicit format
            // check is needed because loadFrom picks a decoder from the content, so a JPEG stored
            // under a .png name would still load.
            juce::MemoryInputStream in (r.data, (size_t) r.size, false);
            if (r.kind == Kind::png)
                EXPECT_TRUE (juce::PNGImageFormat().canUnderstand (in));
            else
                EXPECT_TRUE (juce::JPEGImageFormat().canUnderstand (in));

            const auto image = juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size);
            ASSERT_TRUE (image.isValid());
            // The panel images are 3200 x 1440 because the layout is 1600 x 720 with an assetScale
            // of 2; changing one of these means changing the others.
            EXPECT_EQ (image.getWidth(), r.width);
            EXPECT_EQ (image.getHeight(), r.height);
            // Everything but the printed faceplate is drawn over it: clear at the top-left corner.
            if (r.kind == Kind::png)
            {
                ASSERT_TRUE (image.hasAlphaChannel());
                EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
            }
            break;
        }

        case Kind::wav:
        {
            juce::WavAudioFormat wav;
            // The reader takes over the stream and deletes it. The final true makes
            // createReaderFor delete it on failure too, so nothing leaks when the data isn't a WAV
            // file.
            std::unique_ptr<juce::AudioFormatReader> reader (
                wav.createReaderFor (new juce::MemoryInputStream (r.data, (size_t) r.size, false), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->numChannels, 4u);
            EXPECT_EQ (reader->sampleRate, 48000.0);
            // 38400 samples at 48 kHz are 0.8 seconds.
            EXPECT_EQ (reader->lengthInSamples, 38400);
            EXPECT_EQ (reader->bitsPerSample, 32u);
            // Needed beside the bit depth, because 32-bit samples could also be integers.
            EXPECT_TRUE (reader->usesFloatingPointData);

            juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
            ASSERT_TRUE (reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true));
            // Both sums run over all four channels, so the decay is judged on the whole response
            // and not channel by channel.
            double total = 0, last20ms = 0;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                SCOPED_TRACE (c);
                const float* x = buffer.getReadPointer (c);
                float peak = 0;
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    // The peak alone would miss a NaN: std::max (peak, NaN) returns peak.
                    ASSERT_TRUE (std::isfinite (x[i]));
                    peak = std::max (peak, std::abs (x[i]));
                    total += (double) x[i] * x[i];
                    // 960 samples are 20 ms at 48 kHz, so this sum starts at sample 37440.
                    if (i >= buffer.getNumSamples() - 960)
                        last20ms += (double) x[i] * x[i];
                }
                EXPECT_GT (peak, 0.0f); // every path of the true-stereo response carries sound
                EXPECT_LE (peak, 1.0f);
            }
            EXPECT_LT (last20ms, total * 1e-10); // decayed below -100 dB before the end
            break;
        }

        case Kind::json:
        {
            // Every control in the layout must name one of the processor's parameters.
            const QuernfeldEffectsAudioProcessor processor;
            // Looks ids up in a real processor, so renaming a parameter without updating the
            // layout fails here. An unknown id gives a null pointer.
            const auto isParameterId = [&processor] (const juce::String& id)
            { return processor.parameters.getParameter (id) != nullptr; };

            // Passing the byte count keeps the read within the resource. Malformed JSON parses to
            // a void value, which the isObject check then catches.
            const auto layout = juce::JSON::parse (juce::String::fromUTF8 (r.data, r.size));
            ASSERT_TRUE (layout.isObject());
            EXPECT_EQ ((double) layout["width"], 1600.0);
            EXPECT_EQ ((double) layout["height"], 720.0);
            EXPECT_EQ ((double) layout["assetScale"], 2.0);
            const auto* knobs = layout["knobs"].getArray();
            // getArray returns null when the property is missing or isn't an array, so this has to
            // stop the test before the pointer is used.
            ASSERT_NE (knobs, nullptr);
            // The loop checks only the knobs it finds, so the count is what notices one that was
            // dropped.
            EXPECT_EQ (knobs->size(), 14);
            for (const auto& knob : *knobs)
            {
                SCOPED_TRACE (knob["param"].toString());
                EXPECT_TRUE (isParameterId (knob["param"].toString()));
                // These keys are optional, but one that is present must name two parameters: the
                // one it controls and the one given as its switch.
                for (auto* key : { "alternate", "alternate2", "alternate3", "alternate4" })
                    if (knob.hasProperty (key))
                    {
                        EXPECT_TRUE (isParameterId (knob[key]["param"].toString()));
                        EXPECT_TRUE (isParameterId (knob[key]["switch"].toString()));
                    }
            }
            for (auto* group : { "buttons", "switches" })
            {
                const auto* controls = layout[group].getArray();
                ASSERT_NE (controls, nullptr);
                EXPECT_EQ (controls->size(), 1);
                for (const auto& control : *controls)
                    EXPECT_TRUE (isParameterId (control["param"].toString()));
            }
            break;
        }

        case Kind::ttf:
        {
            auto typeface = juce::Typeface::createSystemTypefaceFor (r.data, (size_t) r.size);
            ASSERT_NE (typeface, nullptr);
            juce::Font font (typeface);
            font.setHeight (20.0f);
            // A positive width shows that the font gives usable metrics for this text, not merely
            // that the file loaded.
            EXPECT_GT (font.getStringWidthFloat ("SERIAL KVT00027"), 0.0f);
            break;
        }
    }
}

// Without this the TEST_P bodies would have no rows to run on. Tests get names such as
// BuiltIn/EachResource.DecodesAsItsKind/layout_json.
INSTANTIATE_TEST_SUITE_P (BuiltIn, EachResource, testing::ValuesIn (resources), resourceName);

//==============================================================================
TEST (BuiltInLayout, MixPadlockLabelSitsWhereThePadlockExpectsIt)
{
    const auto layout = juce::JSON::parse (juce::String::fromUTF8 (BinaryData::layout_json, BinaryData::layout_jsonSize));
    const juce::var* mix = nullptr;
    for (const auto& knob : *layout["knobs"].getArray())
        if (knob["param"] == "reverbMix")
            mix = &knob;
    // Points into the array held by layout, so it stays valid only while layout does. Null means
    // that no knob controls reverbMix.
    ASSERT_NE (mix, nullptr);
    const auto& labels = *(*mix)["labels"].getArray();
    // The label is found by position, as the fifth entry. Inserting or removing one changes the
    // count and stops the test before index 4 is read.
    ASSERT_EQ (labels.size(), 5);
    const auto& rect = labels.getReference (4)["rect"];
    EXPECT_FLOAT_EQ ((float) (double) rect["x"], 1126.45f);
    EXPECT_FLOAT_EQ ((float) (double) rect["y"], 565.19f);
    EXPECT_FLOAT_EQ ((float) (double) rect["w"], 15.31f);
    EXPECT_FLOAT_EQ ((float) (double) rect["h"], 11.18f);
}
