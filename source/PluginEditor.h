#pragma once

#include "FaceplateWidgets/ChromeSwitch.h"
#include "FaceplateWidgets/FaceplateKnob.h"
#include "FaceplateWidgets/FaceplateLayout.h"
#include "FaceplateWidgets/FaceplateLookAndFeel.h"
#include "FaceplateWidgets/InButton.h"
#include "FaceplateWidgets/PrintedLegend.h"
#include "FaceplateArt.h"
#include "PluginProcessor.h"
#include "presets/PresetBar.h"
#include "update/FaceplateUpdateTag.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The window size, the plug-in's only user setting: one settings file per user, shared by every
    instance in every host (Settings.xml in the Quernfeld DSP folder beside the presets). */
namespace quernfeld::window
{
/** The sizes the window accepts, in percent. */
inline constexpr std::array<int, 3> choices { 100, 125, 150 };

bool isChoice (int percent) noexcept;

/** The settings file: <application support>/Quernfeld DSP/Settings.xml. */
juce::File settingsFile();

/** The process's one settings store, created (and read from its file) on first use. Message thread. */
juce::PropertiesFile& settings();

/** Reads the store afresh from its file, as a new process would (settings() then returns the new one). */
void reopenSettings();

/** The percent the window opens at: a stored choice, otherwise 125 when the primary display's usable
    width (logical pixels; none without a display) holds the 125 % window plus a margin of 120, else 100. */
int openingPercent (int storedValue, std::optional<int> primaryUsableWidth, float layoutWidth);

/** Integer pixel sizes of the window for a faceplate layoutWidth units wide at the width/height
    ratio aspect (rounded to the nearest, ties to even). */
struct Size
{
    int width = 0, height = 0;
    bool operator== (const Size& other) const noexcept { return width == other.width && height == other.height; }
};
Size sizeAt (int percent, float layoutWidth, double aspect);
Size smallestSize (float layoutWidth, double aspect);
Size largestSize (float layoutWidth, double aspect);
} // namespace quernfeld::window

/** The plug-in's window: the faceplate, built from the layout description, under the preset bar,
    scaled as a whole to the window at a fixed aspect ratio. A 33 ms tick keeps the duck ring's level
    and fades the buttons' light with the bypass. */
class QuernfeldEffectsAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit QuernfeldEffectsAudioProcessorEditor (QuernfeldEffectsAudioProcessor& processor);
    ~QuernfeldEffectsAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Height of the preset bar above the faceplate, in layout units. */
    static constexpr float barHeight = 54.0f;

    /** The window's width/height ratio for a layout: width / (height + barHeight), in float. */
    static double aspectOf (const FaceplateLayout& layout);

    /** The photographic panel all faceplate controls sit on, in layout units. */
    class Faceplate : public juce::Component
    {
    public:
        explicit Faceplate (FaceplateArt& store);
        /** Gives the pictures made for its size back to the store, which lets go of those no other
            window holds. */
        ~Faceplate() override;
        void paint (juce::Graphics& g) override;
        /** Lays the faceplate's light over everything on it, controls included. */
        void paintOverChildren (juce::Graphics& g) override;

        /** The panel photograph (a built-in picture, drawn resampled to the window's pixel size). */
        FaceplateArt::Resource panel { nullptr, 0 };
        /** Painted over the panel, beneath the controls (the duck ring). */
        std::function<void (juce::Graphics&)> onPaint;

        /** The faceplate's light (a warm glow, a vignette, a bottom shade) over an area w x h. */
        static void paintLight (juce::Graphics& g, float w, float h);

    private:
        juce::Point<int> pixelSize (juce::Graphics& g) const;
        void drawAtPixelSize (juce::Graphics& g, const juce::Image& image) const;

        FaceplateArt& art;
        juce::Image scaledPanel; // the panel at the window's pixel size (shared with windows of that size)
        juce::Image light;       // the light at the window's pixel size (likewise)
    };

    class MixLock;   // FaceplateWidgets/MixLock.h
    struct DualScale; // FaceplateWidgets/ModeKnob.h
    struct ModeKnob;  // FaceplateWidgets/ModeKnob.h

private:
    void timerCallback() override;
    void updateScales();
    void updateDuckRing();
    void updateLight();
    float bypassedLight() const;
    /** The knobs (with the records of those that change job) and the buttons and switches. */
    void buildControls (QuernfeldEffectsAudioProcessor& processor);

    /** Makes the window resizable within its limits at the layout's aspect ratio and sizes it to percent. */
    void applyWindowSize (int percent, double aspect);
    /** What the preset bar's Size menu calls: stores the percent and resizes the window. */
    std::function<void (int)> windowSizeCallback();
    /** The window's own lines for the preset bar's menu and help: version, two tips, three sections. */
    static void addBarContent (quernfeld::presets::PresetBar& bar);

    friend struct EditorAccess; // tests and benchmarks

    juce::SharedResourcePointer<FaceplateArt> art; // the pictures, shared by every window of the process
    bool artRequested; // second: the pictures decode while the rest of the window is built
    FaceplateLookAndFeel lookAndFeel;
    FaceplateLayout layout;
    Faceplate faceplate;
    std::vector<std::unique_ptr<FaceplateKnob>> knobs;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<InButton>> inButtons;
    std::vector<std::unique_ptr<ChromeSwitch>> switches;
    std::vector<DualScale> dualScales;
    std::vector<ModeKnob> modeKnobs;
    const std::atomic<float>* bypassValue = nullptr;
    float lit = 1.0f;
    QuernfeldEffectsAudioProcessor* duckSource = nullptr;
    const FaceplateLayout::Knob* duckKnob = nullptr;
    juce::RangedAudioParameter* duckParameter = nullptr;
    float duckLevel = 0.0f;
    float duckShownValue = -1.0f;
    std::uint8_t duckMeter = 0;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    PrintedLegend legend;
    FaceplateUpdateTag updateTag;
    std::unique_ptr<MixLock> mixLock;
    juce::TooltipWindow tooltips;
    quernfeld::presets::PresetBar presetBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuernfeldEffectsAudioProcessorEditor)
};
