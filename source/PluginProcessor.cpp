#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "state/StateDocument.h"
#include "state/UntrustedXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/** False for infinities and NaN; written as a comparison so that loops over it vectorise. */
inline bool isFinite (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max(); }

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
    return (float) (p[(size_t) i] * std::pow ((double) p[(size_t) i + 1] / p[(size_t) i], (double) c - i));
}

float hzToLadder (const std::vector<float>& p, float hz)
{
    const auto v = juce::jlimit (p.front(), p.back(), std::isfinite (hz) ? hz : 0.0f);
    int k = 4;
    for (int j = 0; j < 4; ++j)
        if (v <= p[(size_t) j + 1]) { k = j; break; }
    const auto n = (float) ((std::log ((double) v / p[(size_t) k]) / std::log ((double) p[(size_t) k + 1] / p[(size_t) k]) + k) / 5.0);

    // Where a normalised value gives exactly this frequency, take it, so that a frequency a host or
    // a saved state hands back lands on itself (the nearest one can be a float step beside it).
    if (ladderToHz (p, n) != v)
        for (const auto candidate : { std::nextafter (n, 0.0f), std::nextafter (n, 1.0f) })
            if (ladderToHz (p, candidate) == v)
                return candidate;

    return n;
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

juce::String decayText (const float* table, int entries, float v)
{
    return juce::String (QuernfeldEffectsAudioProcessor::tableSeconds (table, entries, v), 2) + " s";
}

/** A typed decay: a time ("2.00 s", "2 s", "350 ms") is placed where the decay text shows it, so a
    host writing back the parameter's own text gets the same value; a bare number is a position. */
float decayParse (const float* table, int entries, const juce::String& text)
{
    const auto unit = text.trim().toLowerCase();
    const auto number = parseFinite (text);
    if (unit.endsWith ("ms"))
        return QuernfeldEffectsAudioProcessor::tablePosition (table, entries, number * 0.001f);
    if (unit.endsWith ("s"))
        return QuernfeldEffectsAudioProcessor::tablePosition (table, entries, number);
    return number;
}
} // namespace

float QuernfeldEffectsAudioProcessor::tableSeconds (const float* table, int entries, float position)
{
    const auto v = juce::jlimit (0.0f, (float) (entries - 1), position);
    const auto i = std::min ((int) v, entries - 2);
    return table[i] * std::pow (table[i + 1] / table[i], v - (float) i);
}

float QuernfeldEffectsAudioProcessor::tablePosition (const float* table, int entries, float seconds)
{
    const auto s = juce::jlimit (table[0], table[entries - 1], seconds);
    int i = 0;
    while (i < entries - 2 && s > table[i + 1])
        ++i;
    return (float) i + (float) (std::log ((double) s / table[i]) / std::log ((double) table[i + 1] / table[i]));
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

    auto addTable = [&] (const char* id, const char* name, const float* table, int entries, float def)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (0.0f, (float) (entries - 1), 0.0f), def,
            Attributes().withStringFromValueFunction ([table, entries] (float v, int) { return decayText (table, entries, v); })
                        .withValueFromStringFunction ([table, entries] (const juce::String& t) { return decayParse (table, entries, t); })));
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
    addTable ("reverbDecay", "Decay", reverbDecaysSeconds, (int) std::size (reverbDecaysSeconds), 3.0f);
    addFloat ("reverbTone", "Reverb Tone", 0.0f, 10.0f, 5.0f, "", 0.1f);
    addFloat ("reverbMix", "Reverb Mix", 0.0f, 100.0f, 30.0f, "%", 1.0f);
    addFloat ("reverbDrip", "Drip", 0.0f, 10.0f, 6.0f, "", 0.1f);
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "reverbType", 1 }, "Reverb Mode",
                                                              reverbTypeNames, 2));
    addTable ("roomDecay", "Room Decay", roomDecaysSeconds, (int) std::size (roomDecaysSeconds), 2.0f);
    addFloat ("roomSize", "Room Size", 0.0f, 10.0f, 5.0f, "", 0.1f);
    addFloat ("platePreDelay", "Pre-Delay", 0.0f, 200.0f, 20.0f, "ms", 1.0f);
    addTable ("hallDecay", "Hall Decay", hallDecaysSeconds, (int) std::size (hallDecaysSeconds), 4.0f);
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

    onSwitch = parameters.getParameter ("reverbOn");
    bypassSwitch = parameters.getParameter ("masterBypass");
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
    requestRoomDecay (roomDecayTarget());
    room.prepare (sampleRate);

    for (auto* glide : { &reverbOnGain, &plateWeight, &hallWeight, &roomWeight, &effectAmount })
        glide->reset (sampleRate, 0.02);
    for (auto* glide : { &mixAmount, &widthAmount, &outputLevel })
        glide->reset (sampleRate, 0.03);
    duckEnvelope = 0.0f;
    duckAttack = (float) std::exp (-1.0 / (0.008 * sampleRate));
    duckRelease = (float) std::exp (-1.0 / (0.35 * sampleRate));

    updateTargets (true);
    setLatencySamples (0);
    prepared = true;
}

QuernfeldEffectsAudioProcessor::MixGains QuernfeldEffectsAudioProcessor::mixGains (quernfeld::Ramp on,
                                                                                    quernfeld::Ramp mix) noexcept
{
    const auto wet = [] (float m) { return m >= 0.5f ? 1.0f : 2.0f * m; };
    const auto dry = [] (float o, float m) { return 1.0f + o * (m <= 0.5f ? 0.0f : 1.0f - 2.0f * m); };
    return { { dry (on.start, mix.start), dry (on.end, mix.end) }, { wet (mix.start), wet (mix.end) } };
}

float QuernfeldEffectsAudioProcessor::duckAmount (float envelope, float thresholdDb) noexcept
{
    const auto level = envelope > 0.0f ? std::max (20.0f * std::log10 (envelope), -120.0f) : -120.0f;
    return juce::jlimit (0.0f, 1.0f, (level - thresholdDb) / 20.0f);
}

float QuernfeldEffectsAudioProcessor::mixStereo (float* const* io, const float* const* input, const float* const* wet,
                                                 int len, quernfeld::Ramp dry, quernfeld::Ramp width, float thresholdDb,
                                                 float attack, float release, float& envelope) noexcept
{
    const auto ducking = thresholdDb < -0.01f;
    float g = 0.0f;

    for (int i = 0; i < len; ++i)
    {
        const auto p = std::max (std::abs (input[0][i]), std::abs (input[1][i]));
        const auto k = p > envelope ? attack : release;
        envelope = envelope * k + p * (1.0f - k);

        g = ducking ? duckAmount (envelope, thresholdDb) : 0.0f;
        const auto duck = 1.0f - 0.875f * g;
        const auto w = width.at (i, len);
        const auto d = dry.at (i, len);

        const auto mid = (wet[0][i] + wet[1][i]) * 0.5f;
        const auto side = (wet[0][i] - wet[1][i]) * 0.5f * w;
        io[0][i] = io[0][i] * d + (mid + side) * duck;
        io[1][i] = io[1][i] * d + (mid - side) * duck;
    }

    return g;
}

bool QuernfeldEffectsAudioProcessor::applyOutputStage (float* const* io, const float (*dry)[subBlockSize], int channels,
                                                       int len, quernfeld::LinearGlide& level,
                                                       quernfeld::LinearGlide& effect) noexcept
{
    float gain[subBlockSize], amount[subBlockSize];
    for (int i = 0; i < len; ++i)
    {
        gain[i] = level.getNextValue();
        amount[i] = effect.getNextValue();
    }

    int nonFinite = 0;
    for (int c = 0; c < channels; ++c)
    {
        auto* x = io[c];
        const auto* d = dry[c];
        for (int i = 0; i < len; ++i)
        {
            const auto bad = ! isFinite (x[i]);
            nonFinite |= (int) bad;
            const auto s = bad ? 0.0f : x[i];
            const auto y = (s * gain[i] - d[i]) * amount[i] + d[i];
            x[i] = isFinite (y) ? y : 0.0f;
        }
    }

    return nonFinite != 0;
}

void QuernfeldEffectsAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // A coupling that came due where the host may not be called is done here, with the values this
    // call brought; the host hears of it through this call's parameter changes.
    if (couplingInNextBlock.load (std::memory_order_relaxed) && couplingInNextBlock.exchange (false))
        coupleSwitches (false);

    const auto numSamples = buffer.getNumSamples();
    const auto totalIn = getTotalNumInputChannels();
    for (auto c = totalIn; c < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    const auto n = std::min ({ numChannels, totalIn, buffer.getNumChannels() });
    if (n < 1 || ! prepared)
        return;

    updateTargets (false);

    using quernfeld::Ramp;
    constexpr int maxChannels = 2;
    float dry[maxChannels][subBlockSize];
    float input[maxChannels][subBlockSize];
    float wet[maxChannels][subBlockSize];
    float* io[maxChannels] {};
    const float* const inputs[maxChannels] { input[0], input[1] };
    float* const wets[maxChannels] { wet[0], wet[1] };
    bool modelsNonFinite = false;

    for (int offset = 0; offset < numSamples; offset += subBlockSize)
    {
        const auto len = std::min (subBlockSize, numSamples - offset);

        for (int c = 0; c < n; ++c)
        {
            io[c] = buffer.getWritePointer (c, offset);
            juce::FloatVectorOperations::copy (dry[c], io[c], len);
            for (int i = 0; i < len; ++i)
                io[c][i] = isFinite (io[c][i]) ? io[c][i] : 0.0f;
        }

        const auto on = reverbOnGain.advance (len);
        const auto mix = mixAmount.advance (len);
        const auto plateShare = plateWeight.advance (len);
        const auto hallShare = hallWeight.advance (len);
        const auto roomShare = roomWeight.advance (len);
        const Ramp springShare { std::max (1.0f - plateShare.start - hallShare.start - roomShare.start, 0.0f),
                                 std::max (1.0f - plateShare.end - hallShare.end - roomShare.end, 0.0f) };

        for (int c = 0; c < n; ++c)
            juce::FloatVectorOperations::copy (input[c], io[c], len);

        const auto width = widthAmount.advance (len);
        const auto gains = mixGains (on, mix);

        const auto ducking = duckThreshold < -0.01f;
        const auto stereoPath = n == 2
                                && (ducking || duckEnvelope > 1.0e-6f
                                    || ! quernfeld::approximatelyEqual (width.start, 1.0f)
                                    || ! quernfeld::approximatelyEqual (width.end, 1.0f));

        if (! stereoPath)
        {
            spring.process (io, n, len, on * springShare, gains.dry, springShare * gains.wet);
            plate.process (inputs, io, n, len, on * plateShare, plateShare * gains.wet);
            hall.process (inputs, io, n, len, on * hallShare, hallShare * gains.wet);
            room.process (inputs, io, n, len, on * roomShare, roomShare * gains.wet);
        }
        else
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::copy (wet[c], io[c], len);

            spring.process (wets, 2, len, on * springShare, Ramp {}, springShare * gains.wet);
            plate.process (inputs, wets, 2, len, on * plateShare, plateShare * gains.wet);
            hall.process (inputs, wets, 2, len, on * hallShare, hallShare * gains.wet);
            room.process (inputs, wets, 2, len, on * roomShare, roomShare * gains.wet);

            const auto g = mixStereo (io, inputs, wets, len, gains.dry, width, duckThreshold, duckAttack,
                                      duckRelease, duckEnvelope);

            duckMeters[1].store (raw (Param::reverbOn) >= 0.5f ? g : 0.0f, std::memory_order_relaxed);

            if (! ducking)
                duckEnvelope *= 0.5f;
        }

        modelsNonFinite |= applyOutputStage (io, dry, n, len, outputLevel, effectAmount);
    }

    // Whatever a model left in its state after a non-finite sample would keep poisoning the wet path.
    if (modelsNonFinite)
    {
        spring.reset();
        plate.reset();
        hall.reset();
        room.reset();
    }
}

//==============================================================================
namespace
{
float decibelsToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }

float lowCutTarget (float hz) noexcept { return juce::jlimit (20.0f, 2000.0f, hz); }
float highCutTarget (float hz) noexcept { return juce::jlimit (1000.0f, 20000.0f, hz); }
} // namespace

float QuernfeldEffectsAudioProcessor::roomDecayTarget() const noexcept
{
    return juce::jlimit (0.1f, 1.0f, tableSeconds (roomDecaysSeconds, (int) std::size (roomDecaysSeconds), raw (Param::roomDecay)));
}

bool QuernfeldEffectsAudioProcessor::requestRoomDecay (float seconds) noexcept
{
    if (std::abs (seconds - room.requestedDecay.load()) > 0.005f)
    {
        room.requestedDecay.exchange (seconds);
        return true;
    }

    return false;
}

QuernfeldEffectsAudioProcessor::DriveGains QuernfeldEffectsAudioProcessor::driveGains (float d, float range,
                                                                                    float offset) noexcept
{
    const auto driveDb = range * d + offset;
    const auto makeUpDb = -range * (d - 0.5f) + 3.0f * (1.0f - std::pow (1.0f - d, 3.0f)) - 2.625f
                          + 22.0f * juce::square (std::max (d - 0.5f, 0.0f));
    return { decibelsToGain (driveDb), decibelsToGain (makeUpDb) };
}

float QuernfeldEffectsAudioProcessor::densityOf (float knob, float topExtra) noexcept
{
    const auto r = juce::jlimit (0.0f, 10.0f, knob);
    return r <= 7.0f ? 0.25f + 0.75f * r / 7.0f : 1.0f + topExtra * (r - 7.0f) / 3.0f;
}

void QuernfeldEffectsAudioProcessor::updateTargets (bool snap)
{
    const auto set = [snap] (auto& glide, float value)
    {
        if (snap)
            glide.setCurrentAndTargetValue (value);
        else
            glide.setTargetValue (value);
    };

    const auto setDrive = [&] (auto& model, float range, float offset, float dwell)
    {
        const auto gains = driveGains (dwell, range, offset);
        set (model.drive, gains.drive);
        set (model.makeUp, gains.makeUp);
    };

    const auto preDelay = [this] (float ms, double limitSeconds)
    { return (float) (juce::jlimit (0.0, limitSeconds, (double) ms * 0.001) * sampleRate); };

    const auto setCuts = [snap] (quernfeld::WetCut& cut, float lowHz, float highHz)
    {
        cut.lowTarget = lowCutTarget (lowHz);
        cut.highTarget = highCutTarget (highHz);
        if (snap)
            cut.snap();
    };

    const auto dwell = juce::jlimit (0.0f, 1.0f, raw (Param::reverbDwell) * 0.1f);
    const auto tone = juce::jlimit (0.0f, 1.0f, raw (Param::reverbTone) * 0.1f);
    const auto reverbDecay = tableSeconds (reverbDecaysSeconds, (int) std::size (reverbDecaysSeconds),
                                           raw (Param::reverbDecay));
    const auto hallDecay = tableSeconds (hallDecaysSeconds, (int) std::size (hallDecaysSeconds), raw (Param::hallDecay));
    const auto sharedPreDelay = preDelay (raw (Param::platePreDelay), 0.2); // plate, hall and room
    const auto highCut = raw (Param::reverbHighCut);

    // 1. Spring
    setDrive (spring, 36.0f, -18.0f, dwell);
    spring.decayTarget = juce::jlimit (0.2f, 20.0f, reverbDecay);
    spring.toneTarget = tone;
    spring.dripTarget = juce::jlimit (0.0f, 1.0f, raw (Param::reverbDrip) * 0.1f);
    if (snap)
        spring.snapToTargets();

    // 2. Plate
    setDrive (plate, 30.0f, -12.0f, dwell);
    set (plate.preDelaySamples, sharedPreDelay);
    plate.decayTarget = juce::jlimit (0.2f, 20.0f, reverbDecay);
    plate.toneTarget = tone;
    if (snap)
        plate.snapToTargets();

    // 3. Hall
    setDrive (hall, 30.0f, -12.0f, dwell);
    set (hall.preDelaySamples, sharedPreDelay);
    hall.decayTarget = juce::jlimit (0.5f, 20.0f, hallDecay);
    hall.toneTarget = tone;
    if (snap)
        hall.snapToTargets();

    // 4. Wet filters of spring, plate and hall
    setCuts (spring.wetCut, raw (Param::springLowCut), highCut);
    setCuts (plate.wetCut, raw (Param::plateLowCut), highCut);
    setCuts (hall.wetCut, raw (Param::hallLowCut), highCut);

    // 5. Room
    setDrive (room, 24.0f, -12.0f, dwell);
    set (room.preDelaySamples, sharedPreDelay);
    set (room.position, 2.0f * juce::jlimit (0.0f, 1.0f, raw (Param::roomSize) * 0.1f));
    room.decayTarget = roomDecayTarget();
    room.toneTarget = tone;
    if (snap)
        room.snapToTargets();

    // 6. A new room decay is shaped in the background, whatever the mode, so it is ready when needed.
    if (requestRoomDecay (room.decayTarget))
        room.requestShape();

    // 7. Room wet filter
    setCuts (room.wetCut, raw (Param::roomLowCut), highCut);

    // 8. Crossfade, on switch and mix
    const auto mode = juce::roundToInt (raw (Param::reverbType));
    set (plateWeight, mode == 1 ? 1.0f : 0.0f);
    set (hallWeight, mode == 2 ? 1.0f : 0.0f);
    set (roomWeight, mode == 3 ? 1.0f : 0.0f);
    set (reverbOnGain, raw (Param::reverbOn) >= 0.5f ? 1.0f : 0.0f);
    set (mixAmount, raw (Param::reverbMix) * 0.01f);

    // 9. Modulation, density and the spring's pre-delay
    const auto modDepth = 1.0 + 3.0 * juce::jlimit (0.0, 1.0, (double) raw (Param::reverbMod) * 0.01);
    const auto modRate = juce::jlimit (0.25, 4.0, std::exp2 (((double) raw (Param::reverbModSpeed) - 50.0) / 25.0));
    plate.modDepth = modDepth;
    plate.modRate = modRate;
    hall.modRate = modRate;
    plate.setDensity (densityOf (raw (Param::reverbDensity), 0.12f));
    hall.setDensity (densityOf (raw (Param::reverbDensity), 0.15f));
    set (spring.preDelaySamples, preDelay (raw (Param::springPreDelay), 0.25));
    hall.modDepth = modDepth;

    // 10. Output side
    duckThreshold = raw (Param::reverbDuck);
    set (widthAmount, raw (Param::reverbWidth) * 0.01f);
    set (outputLevel, decibelsToGain (raw (Param::outputGain)));
    set (effectAmount, raw (Param::masterBypass) >= 0.5f ? 0.0f : 1.0f);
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

namespace
{
/** The switch that a processor's coupling is writing on this thread, if any. */
struct CouplingWrite
{
    const QuernfeldEffectsAudioProcessor* processor = nullptr;
    int which = 0; // as lastChangedSwitch counts
};
thread_local CouplingWrite couplingWrite;

/** The processor whose state a host is restoring on this thread, if any. */
thread_local const QuernfeldEffectsAudioProcessor* restoring = nullptr;

/*  A host takes edits, gestures and restarts only on its own UI thread. That is JUCE's message thread
    in a standalone app and under every host that drives our message loop; but JUCE's VST3 wrapper on
    Linux runs the loop on a thread of its own while no host run loop is attached (no editor open), and
    a host that hears from that thread adds automation on a thread it does not know. No thread that
    this plug-in's JUCE started belongs to the host. */
bool onTheHostsMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread() && juce::Thread::getCurrentThread() == nullptr;
}
} // namespace

void QuernfeldEffectsAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    finishCoupling();
    auto document = quernfeld::state::toXml (parameters, currentStateVersion);
    settleSwitches (*document);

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

    const auto length = std::min ((size_t) storedLength, (size_t) sizeInBytes - 8);
    const auto document = quernfeld::state::parseUntrustedXml (bytes + 8, length);
    if (document == nullptr)
        return;

    {
        const juce::ScopedValueSetter<const QuernfeldEffectsAudioProcessor*> restoringHere (restoring, this);
        quernfeld::state::loadXml (parameters, currentStateVersion, migrateSettings, *document);
    }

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
    const auto which = parameterID == "masterBypass" ? 2 : 1;

    // The coupling's own write of a switch is no move of the host's or the user's: were it taken for
    // one, a host write of the other switch landing on another thread meanwhile would lose.
    if (couplingWrite.processor == this && couplingWrite.which == which)
        return;

    lastChangedSwitch.store (which);
    // A host that restores a state reads every value back afterwards (JUCE's VST3 edit controller
    // asks it to), so a switch the restore moved needs no telling. Nor is telling it from the audio
    // thread safe then: JUCE's wrapper reads its restoring flag there, unguarded, while the host's
    // thread writes it.
    if (restoring != this)
        movedSwitches.fetch_or (which);
    triggerAsyncUpdate();
}

QuernfeldEffectsAudioProcessor::Switches QuernfeldEffectsAudioProcessor::coupledSwitches (Switches now,
                                                                                          int lastChanged) noexcept
{
    if (now.on != now.bypass)
        return now;

    // The switch that moved last wins; the other follows it to the opposite position.
    if (lastChanged == 2)
        return { ! now.bypass, now.bypass };
    return { now.on, ! now.on };
}

void QuernfeldEffectsAudioProcessor::handleAsyncUpdate()
{
    {
        const std::lock_guard<std::mutex> hold (couplingMutex);
        couplingBusy = true;
    }
    // Written here, a switch would reach the host on this thread (JUCE's wrapper tells the host at
    // once of a change made on the message thread); from the audio thread it goes out with the
    // process call's parameter changes, the way a host expects to hear from any other thread.
    if (onTheHostsMessageThread())
        coupleSwitches (true);
    else
        couplingInNextBlock.store (true);

    {
        const std::lock_guard<std::mutex> hold (couplingMutex);
        couplingBusy = false;
        ++couplingRuns;
    }
    couplingRan.notify_all();
}

void QuernfeldEffectsAudioProcessor::coupleSwitches (bool withGestures)
{
    auto* on = onSwitch;
    auto* bypass = bypassSwitch;
    if (on == nullptr || bypass == nullptr)
        return;

    const auto moved = movedSwitches.exchange (0);
    const Switches now { on->getValue() >= 0.5f, bypass->getValue() >= 0.5f };
    const auto settled = coupledSwitches (now, lastChangedSwitch.load());
    juce::RangedAudioParameter* target = nullptr;
    if (settled.on != now.on || settled.bypass != now.bypass)
    {
        target = settled.on != now.on ? on : bypass;
        const juce::ScopedValueSetter<CouplingWrite> writing (couplingWrite, { this, target == on ? 1 : 2 });
        if (withGestures)
            target->beginChangeGesture();
        target->setValueNotifyingHost ((settled.on != now.on ? settled.on : settled.bypass) ? 1.0f : 0.0f);
        if (withGestures)
            target->endChangeGesture();
    }

    // A switch can move without the host hearing of it: a preset that a host's program change loads
    // on the audio thread, or a host write that reaches the processor a second time, through the edit
    // controller, after the coupling answered the first. The host is told where each switch that
    // moved since the last run stands now (it may have moved and come back), so that its view of the
    // pair is the one the engine uses.
    for (const auto& [p, which] : { std::pair { on, 1 }, std::pair { bypass, 2 } })
    {
        if ((moved & which) == 0 || p == target)
            continue;
        const juce::ScopedValueSetter<CouplingWrite> telling (couplingWrite, { this, which });
        p->setValueNotifyingHost (p->getValue());
    }
}

/*  A switch that moved since the coupling last ran may stand where the host has not heard of it: a
    preset that the host's own program change loads as it hands over its pending writes, right before
    it asks for the state. The host hears of it only from the coupling; taken before the coupling on
    the host's message thread told it, the state would bring back a pair other than the one the host
    saw. A host waiting on something the message thread needs costs the wait, and the state is taken
    as it stands. Where the coupling is left to the next process call, there is nothing to wait for:
    the host hears of it from that call. */
void QuernfeldEffectsAudioProcessor::finishCoupling()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr)
        return;

    if (messages->isThisTheMessageThread())
    {
        handleUpdateNowIfNeeded();
        return;
    }

    std::unique_lock<std::mutex> hold (couplingMutex);
    const auto runs = couplingRuns;
    if (! couplingBusy && ! isUpdatePending() && (movedSwitches.load() == 0 || couplingInNextBlock.load()))
        return;
    couplingRan.wait_for (hold, std::chrono::milliseconds (200), [&] { return couplingRuns != runs; });
}

/*  The coupling runs on the message thread, so a state taken just after one switch moved can find
    both on or both off. Restoring such a pair later reacts to whichever switch the restore happened
    to change (a switch already in its saved position reports nothing): a state saved with the effect
    off came back on when only the bypass moved. Saved as the coupling is about to leave it, the pair
    restores exactly and the coupling has nothing left to do. */
void QuernfeldEffectsAudioProcessor::settleSwitches (juce::XmlElement& document) const
{
    auto* onChild = document.getChildByAttribute ("id", "reverbOn");
    auto* bypassChild = document.getChildByAttribute ("id", "masterBypass");
    if (onChild == nullptr || bypassChild == nullptr)
        return;

    const Switches saved { onChild->getDoubleAttribute ("value") >= 0.5, bypassChild->getDoubleAttribute ("value") >= 0.5 };
    const auto settled = coupledSwitches (saved, lastChangedSwitch.load());
    if (settled.on != saved.on)
        onChild->setAttribute ("value", settled.on ? 1.0 : 0.0);
    if (settled.bypass != saved.bypass)
        bypassChild->setAttribute ("value", settled.bypass ? 1.0 : 0.0);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuernfeldEffectsAudioProcessor();
}
