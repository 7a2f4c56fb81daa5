#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "state/StateDocument.h"
#include "state/UntrustedXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::StringArray reverbTypeNames { "Spring", "Plate", "Hall", "Room" };

constexpr const char* paramIds[] = {
    "reverbOn", "reverbDwell", "reverbDecay", "reverbTone", "reverbMix", "reverbDrip", "reverbType",
    "platePreDelay", "hallDecay", "springLowCut", "plateLowCut", "hallLowCut", "roomLowCut", "roomDecay",
    "roomSize", "reverbHighCut", "reverbDuck", "reverbMod", "reverbModSpeed", "reverbWidth", "reverbDensity",
    "springPreDelay", "outputGain", "masterBypass"
};
static_assert (std::size (paramIds) == (size_t) Param::count);

const std::vector<float>& cutLadder (bool lowCut)
{
    static const std::vector<float> lowPoints { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f };
    static const std::vector<float> highPoints { 1500.0f, 3000.0f, 5000.0f, 8000.0f, 12000.0f, 20000.0f };
    return lowCut ? lowPoints : highPoints;
}

/** A typed number; text that does not hold a finite number reads as 0. */
float parseFinite (const juce::String& text)
{
    const auto v = quernfeld::readNumber (text);
    return std::isfinite (v) ? (float) v : 0.0f;
}

float ladderToHz (const std::vector<float>& p, float normalised)
{
    const auto c = juce::jlimit (0.0f, 5.0f, std::isfinite (normalised) ? 5.0f * normalised : 0.0f);
    const auto i = std::min ((int) c, 4);
    return p[(size_t) i] * std::pow (p[(size_t) i + 1] / p[(size_t) i], c - (float) i);
}

float hzToLadder (const std::vector<float>& p, float hz)
{
    const auto v = juce::jlimit (p.front(), p.back(), std::isfinite (hz) ? hz : 0.0f);
    int k = 4;
    for (int j = 0; j < 4; ++j)
        if (v <= p[(size_t) j + 1]) { k = j; break; }
    return (std::log (v / p[(size_t) k]) / std::log (p[(size_t) k + 1] / p[(size_t) k]) + (float) k) / 5.0f;
}

juce::String cutText (bool lowCut, float v)
{
    if ((lowCut && v <= 20.2f) || (! lowCut && v >= 19800.0f))
        return "Off";
    if (v >= 1000.0f)
        return juce::String (v / 1000.0f, 2) + " kHz";
    return juce::String (juce::roundToInt (v)) + " Hz";
}

float cutParse (bool lowCut, const juce::String& text)
{
    if (text.trim().equalsIgnoreCase ("off"))
        return lowCut ? 20.0f : 20000.0f;
    return parseFinite (text) * (text.containsIgnoreCase ("k") ? 1000.0f : 1.0f);
}

template <size_t N>
juce::String decayText (const float (&table)[N], float v)
{
    return juce::String (QuernfeldEffectsAudioProcessor::tableSeconds (table, (int) N, v), 2) + " s";
}
} // namespace

float QuernfeldEffectsAudioProcessor::tableSeconds (const float* table, int entries, float position)
{
    const auto v = juce::jlimit (0.0f, (float) (entries - 1), position);
    const auto i = std::min ((int) v, entries - 2);
    return table[i] * std::pow (table[i + 1] / table[i], v - (float) i);
}

juce::AudioProcessorValueTreeState::ParameterLayout QuernfeldEffectsAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    using Attributes = juce::AudioParameterFloatAttributes;

    auto addSwitch = [&] (const char* id, const char* name, bool on)
    { layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, on)); };

    auto addFloat = [&] (const char* id, const char* name, float min, float max, float def, const char* label, float step)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (min, max, step), def,
            Attributes().withLabel (label).withValueFromStringFunction (parseFinite)));
    };

    auto addTable = [&] (const char* id, const char* name, int entries, float def, std::function<juce::String (float)> text)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (0.0f, (float) (entries - 1), 0.0f), def,
            Attributes().withStringFromValueFunction ([text] (float v, int) { return text (v); })
                        .withValueFromStringFunction (parseFinite)));
    };

    auto addCut = [&] (const char* id, const char* name, bool lowCut, float def)
    {
        const auto& ladder = cutLadder (lowCut);
        juce::NormalisableRange<float> range (
            ladder.front(), ladder.back(),
            [&ladder] (float, float, float n) { return ladderToHz (ladder, n); },
            [&ladder] (float, float, float hz) { return hzToLadder (ladder, hz); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, range, def,
            Attributes().withStringFromValueFunction ([lowCut] (float v, int) { return cutText (lowCut, v); })
                        .withValueFromStringFunction ([lowCut] (const juce::String& t) { return cutParse (lowCut, t); })));
    };

    addSwitch ("reverbOn", "Reverb", true);
    addFloat ("reverbDwell", "Dwell", 0.0f, 10.0f, 5.0f, "", 0.1f);
    addTable ("reverbDecay", "Decay", 7, 3.0f, [] (float v) { return decayText (reverbDecaysSeconds, v); });
    addFloat ("reverbTone", "Reverb Tone", 0.0f, 10.0f, 5.0f, "", 0.1f);
    addFloat ("reverbMix", "Reverb Mix", 0.0f, 100.0f, 30.0f, "%", 1.0f);
    addFloat ("reverbDrip", "Drip", 0.0f, 10.0f, 6.0f, "", 0.1f);
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "reverbType", 1 }, "Reverb Mode",
                                                              reverbTypeNames, 2));
    addTable ("roomDecay", "Room Decay", 6, 2.0f, [] (float v) { return decayText (roomDecaysSeconds, v); });
    addFloat ("roomSize", "Room Size", 0.0f, 10.0f, 5.0f, "", 0.1f);
    addFloat ("platePreDelay", "Pre-Delay", 0.0f, 200.0f, 20.0f, "ms", 1.0f);
    addTable ("hallDecay", "Hall Decay", 7, 4.0f, [] (float v) { return decayText (hallDecaysSeconds, v); });
    addCut ("springLowCut", "Spring Low Cut", true, 100.0f);
    addCut ("plateLowCut", "Plate Low Cut", true, 100.0f);
    addCut ("hallLowCut", "Hall Low Cut", true, 100.0f);
    addCut ("roomLowCut", "Room Low Cut", true, 100.0f);
    addCut ("reverbHighCut", "Reverb High Cut", false, 8000.0f);
    addFloat ("reverbDensity", "Density", 0.0f, 10.0f, 7.0f, "", 0.1f);
    addFloat ("springPreDelay", "Spring Pre-Delay", 0.0f, 200.0f, 0.0f, "ms", 1.0f);
    addFloat ("reverbDuck", "Reverb Duck", -40.0f, 0.0f, 0.0f, "dB", 0.1f);
    addFloat ("reverbMod", "Reverb Mod Amount", 0.0f, 100.0f, 0.0f, "%", 1.0f);
    addFloat ("reverbModSpeed", "Reverb Mod Speed", 0.0f, 100.0f, 50.0f, "%", 1.0f);
    addFloat ("reverbWidth", "Reverb Width", 0.0f, 200.0f, 100.0f, "%", 1.0f);
    addFloat ("outputGain", "Output", -12.0f, 12.0f, 0.0f, "dB", 0.1f);
    addSwitch ("masterBypass", "Bypass", false);
    return layout;
}

QuernfeldEffectsAudioProcessor::QuernfeldEffectsAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout()),
      presetManager (parameters, currentStateVersion, &QuernfeldEffectsAudioProcessor::migrateSettings,
                     "Quernfeld Reverb",
                     { "Quernfeld Effects", "Quernfeld Tape Delay", "Quernfeld Reverb", "Quernfeld Harmonic Tremolo",
                       "Quernfeld Modulation" },
                     quernfeld::effects::reverbPresets())
{
    for (size_t i = 0; i < rawParams.size(); ++i)
        rawParams[i] = rawValueOrFallback (paramIds[i], 0.0f);

    if (! presetManager.factory.empty())
        presetManager.loaded (presetManager.factory.front().name, 0, {});

    presetManager.onChange = [this]
    { updateHostDisplay (ChangeDetails().withProgramChanged (true)); };

    parameters.addParameterListener ("reverbOn", this);
    parameters.addParameterListener ("masterBypass", this);
}

QuernfeldEffectsAudioProcessor::~QuernfeldEffectsAudioProcessor()
{
    parameters.removeParameterListener ("reverbOn", this);
    parameters.removeParameterListener ("masterBypass", this);
    cancelPendingUpdate();
}

std::atomic<float>* QuernfeldEffectsAudioProcessor::rawValueOrFallback (const juce::String& id, float fallback)
{
    if (auto* value = parameters.getRawParameterValue (id))
        return value;

    // A second lookup of the same id hands out the same constant, so no earlier pointer dangles.
    auto& slot = fallbackValues[id];
    if (slot == nullptr)
        slot = std::make_unique<std::atomic<float>> (fallback);
    return slot.get();
}

//==============================================================================
const juce::String QuernfeldEffectsAudioProcessor::getName() const { return "Quernfeld Reverb"; }
void QuernfeldEffectsAudioProcessor::releaseResources() {}
double QuernfeldEffectsAudioProcessor::getTailLengthSeconds() const { return 12.0; }
bool QuernfeldEffectsAudioProcessor::acceptsMidi() const { return false; }
bool QuernfeldEffectsAudioProcessor::producesMidi() const { return false; }
bool QuernfeldEffectsAudioProcessor::isMidiEffect() const { return false; }
bool QuernfeldEffectsAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorParameter* QuernfeldEffectsAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter ("masterBypass");
}

juce::AudioProcessorEditor* QuernfeldEffectsAudioProcessor::createEditor()
{
    return new QuernfeldEffectsAudioProcessorEditor (*this);
}

bool QuernfeldEffectsAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

//==============================================================================
void QuernfeldEffectsAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    numChannels = getTotalNumInputChannels() >= 2 ? 2 : 1;
    spring.prepare (sampleRate);
    plate.prepare (sampleRate);
    hall.prepare (sampleRate);
    // A restored project may want another room decay than the one shaped: ask for it before the
    // room prepares, which then shapes it at once, so a render never starts on the wrong responses.
    const auto roomDecay = juce::jlimit (0.1f, 1.0f, tableSeconds (roomDecaysSeconds, 6, raw (Param::roomDecay)));
    if (std::abs (roomDecay - room.requestedDecay.load()) > 0.005f)
        room.requestedDecay.exchange (roomDecay);
    room.prepare (sampleRate);
    setLatencySamples (0);
    prepared = true;
}

void QuernfeldEffectsAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto c = getTotalNumInputChannels(); c < getTotalNumOutputChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

//==============================================================================
int QuernfeldEffectsAudioProcessor::getNumPrograms() { return std::max (1, (int) presetManager.factory.size()); }

int QuernfeldEffectsAudioProcessor::getCurrentProgram()
{
    const juce::ScopedLock sl (presetManager.lock);
    return presetManager.currentIndex < 0 || presetManager.isModified() ? 0 : presetManager.currentIndex;
}

void QuernfeldEffectsAudioProcessor::setCurrentProgram (int index)
{
    if (index != getCurrentProgram())
        presetManager.loadFactory (index);
}

const juce::String QuernfeldEffectsAudioProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, (int) presetManager.factory.size())
               ? presetManager.factory[(size_t) index].name
               : juce::String();
}

void QuernfeldEffectsAudioProcessor::changeProgramName (int, const juce::String&) {}

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"

void writeLittleEndian (juce::uint8* destination, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        destination[i] = (juce::uint8) (value >> (8 * i));
}

juce::uint32 readLittleEndian (const juce::uint8* source)
{
    return (juce::uint32) source[0] | ((juce::uint32) source[1] << 8) | ((juce::uint32) source[2] << 16)
           | ((juce::uint32) source[3] << 24);
}
} // namespace

void QuernfeldEffectsAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto document = quernfeld::state::toXml (parameters, currentStateVersion);

    juce::String presetName;
    juce::StringArray locked;
    {
        const juce::ScopedLock sl (presetManager.lock);
        presetName = presetManager.currentName;
        locked = presetManager.lockedParameters;
    }

    document->setAttribute ("preset", presetName);
    document->setAttribute ("presetModified", presetManager.isModified() ? "1" : "0");
    document->setAttribute ("locked", locked.joinIntoString (","));

    // The binary XML wrapper hosts know: magic, text length (little-endian), UTF-8 text, a zero.
    const auto text = document->toString (juce::XmlElement::TextFormat().singleLine());
    const auto length = text.getNumBytesAsUTF8();

    destData.setSize (8 + length + 1, false);
    auto* bytes = static_cast<juce::uint8*> (destData.getData());
    writeLittleEndian (bytes, stateMagic);
    writeLittleEndian (bytes + 4, (juce::uint32) length);
    text.copyToUTF8 (reinterpret_cast<char*> (bytes + 8), length + 1);
}

void QuernfeldEffectsAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (readLittleEndian (bytes) != stateMagic)
        return;

    const auto storedLength = (juce::int32) readLittleEndian (bytes + 4);
    if (storedLength <= 0)
        return;

    // A copy with a terminating zero, so decoding a character cut off at the end stays inside it.
    const auto length = std::min ((size_t) storedLength, (size_t) sizeInBytes - 8);
    juce::HeapBlock<char> utf8 (length + 1, true);
    std::memcpy (utf8.get(), bytes + 8, length);

    const auto document = quernfeld::state::parseUntrustedXml (juce::String::fromUTF8 (utf8.get(), (int) length));
    if (document == nullptr)
        return;

    quernfeld::state::loadXml (parameters, currentStateVersion, migrateSettings, *document);

    // The locked list becomes the saved identifiers, each once, in their saved order.
    juce::StringArray saved;
    for (const auto& id : juce::StringArray::fromTokens (document->getStringAttribute ("locked"), ",", {}))
        if (id.isNotEmpty())
            saved.add (id);
    saved.removeDuplicates (false);
    {
        const juce::ScopedLock sl (presetManager.lock);
        presetManager.lockedParameters = saved;
    }

    const auto name = document->getStringAttribute ("preset");
    const auto modified = document->getBoolAttribute ("presetModified", false);

    if (name.isEmpty())
    {
        presetManager.loaded ({}, -1, {});
    }
    else
    {
        const auto& rows = presetManager.factory;
        auto row = std::find_if (rows.begin(), rows.end(), [&] (const auto& r) { return r.name == name; });
        if (row == rows.end())
            row = std::find_if (rows.begin(), rows.end(), [&] (const auto& r) { return r.alias.isNotEmpty() && r.alias == name; });

        if (row != rows.end())
        {
            presetManager.loaded (row->name, (int) std::distance (rows.begin(), row), {});
        }
        else
        {
            juce::File file;
            for (const auto& entry : presetManager.list())
            {
                if (entry.factoryIndex < 0 && entry.name == name)
                {
                    file = entry.file;
                    break;
                }
            }
            presetManager.loaded (name, -1, file);
        }
    }

    if (modified)
    {
        const juce::ScopedLock sl (presetManager.lock);
        presetManager.snapshot.clear();
    }
}

//==============================================================================
void QuernfeldEffectsAudioProcessor::migrateSettings (juce::XmlElement& document, int fromVersion)
{
    if (fromVersion != 11)
        return;

    // Until version 11 the ducking was an amount from 0 to 100; it is now a level in dB.
    for (auto* child : document.getChildWithTagNameIterator ("PARAM"))
    {
        if (child->getStringAttribute ("id") == "reverbDuck")
        {
            const auto amount = juce::jlimit (0.0, 100.0, quernfeld::readNumber (child->getStringAttribute ("value", "0")));
            child->setAttribute ("value", amount * -0.4 + 0.0); // + 0.0: no "-0" for an amount of 0
            return;
        }
    }
}

//==============================================================================
void QuernfeldEffectsAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    lastChangedSwitch.store (parameterID == "masterBypass" ? 2 : 1);
    triggerAsyncUpdate();
}

void QuernfeldEffectsAudioProcessor::handleAsyncUpdate()
{
    auto* on = parameters.getParameter ("reverbOn");
    auto* bypass = parameters.getParameter ("masterBypass");
    if (on == nullptr || bypass == nullptr)
        return;

    const auto a = on->getValue() >= 0.5f;
    const auto b = bypass->getValue() >= 0.5f;
    if (a != b)
        return;

    // The switch that moved last wins; the other follows it to the opposite position.
    const auto bypassMovedLast = lastChangedSwitch.load() == 2;
    auto* target = bypassMovedLast ? on : bypass;
    const auto newValue = (bypassMovedLast ? b : a) ? 0.0f : 1.0f;
    target->beginChangeGesture();
    target->setValueNotifyingHost (newValue);
    target->endChangeGesture();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuernfeldEffectsAudioProcessor();
}
