#include "RoomReverb.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace quernfeld
{
namespace
{
constexpr double ln1000 = 6.9078; // 60 dB as a natural logarithm of amplitude
constexpr double speedOfSound = 343.0;

/** Opens WAV bytes; on success the whole file as floats, with its rate stored in sampleRate.
    Otherwise an empty buffer, and sampleRate is left alone. */
juce::AudioBuffer<float> readEmbedded (const void* data, size_t size, double& sampleRate)
{
    if (data == nullptr || size == 0)
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (data, size, false), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    buffer.clear();
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return buffer;
}

/** Splits a response into the halves excited by the left (channels 0, 1) and the right input
    (channels 2, 3). A response of fewer channels gives both halves its first and last of the
    first two channels at half level. */
void split (const juce::AudioBuffer<float>& response, juce::AudioBuffer<float>& half0, juce::AudioBuffer<float>& half1)
{
    const auto channels = response.getNumChannels(), length = response.getNumSamples();
    if (channels == 0 || length == 0)
    {
        half0 = {};
        half1 = {};
        return;
    }

    half0.setSize (2, length);
    half1.setSize (2, length);

    if (channels >= 4)
    {
        for (int c = 0; c < 2; ++c)
        {
            half0.copyFrom (c, 0, response, c, 0, length);
            half1.copyFrom (c, 0, response, c + 2, 0, length);
        }
        return;
    }

    const int sources[2] { 0, std::min (channels, 2) - 1 };
    for (auto* half : { &half0, &half1 })
        for (int c = 0; c < 2; ++c)
            half->copyFrom (c, 0, response.getReadPointer (sources[c]), length, 0.5f);
}

/** The octave band filter of the analysis and the shaping: a low-pass for the lowest band, a
    high-pass for the highest and constant-peak band-passes between. */
void designBand (Biquad& filter, int band, double rate)
{
    const auto f = std::min (RoomReverb::bandHz[(size_t) band], 0.45 * rate);

    if (band == 0)
    {
        filter.designLowPass (1.41 * f, rate, 1.4142136);
    }
    else if (band == 6)
    {
        filter.designHighPass (f / 1.41, rate, 1.4142136);
    }
    else
    {
        const auto w = juce::MathConstants<double>::twoPi * f / rate;
        const auto alpha = std::sin (w) / 2.82;
        filter.b0 = alpha / (1.0 + alpha);
        filter.b1 = 0.0;
        filter.b2 = -filter.b0;
        filter.a1 = -2.0 * std::cos (w) / (1.0 + alpha);
        filter.a2 = (1.0 - alpha) / (1.0 + alpha);
    }

    filter.clear();
}

/** The 30 ms mark and the 20 ms window after it, in samples of the responses. */
struct Marks
{
    explicit Marks (double rate) : start ((int) (0.03 * rate)), window ((int) (0.02 * rate)) {}
    int start, window;
};

std::array<RoomReverb::Recording, 3> builtInRecordings()
{
    return { { { BinaryData::room_closet_wav, (size_t) BinaryData::room_closet_wavSize },
               { BinaryData::room_booth_wav, (size_t) BinaryData::room_booth_wavSize },
               { BinaryData::room_small_wav, (size_t) BinaryData::room_small_wavSize } } };
}
} // namespace

//==============================================================================
RoomReverb::Recorded::Recorded (const std::array<Recording, 3>& recordings)
{
    auto rate = 48000.0;
    for (size_t r = 0; r < 3; ++r)
    {
        const auto response = readEmbedded (recordings[r].data, recordings[r].size, rate);
        split (response, halves[2 * r], halves[2 * r + 1]);
    }
    irSampleRate = rate;

    for (size_t r = 0; r < 3; ++r)
        analyseRoom (halves[2 * r], halves[2 * r + 1], irSampleRate, naturalDecaysSeconds[r],
                     bandDecays[r], bandLevels[2 * r], bandLevels[2 * r + 1]);
}

std::shared_ptr<const RoomReverb::Spectra> RoomReverb::Recorded::unshaped (double rate)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto& spectra = spectraByRate[rate];
    if (spectra == nullptr)
        spectra = makeSpectra (halves, irSampleRate, rate); // the recorded decay leaves the halves as they are
    return spectra;
}

namespace
{
/** The built-in rooms, read and analysed by the first instance and shared by all that live at once. */
std::shared_ptr<RoomReverb::Recorded> builtInRooms()
{
    static std::mutex lock;
    static std::weak_ptr<RoomReverb::Recorded> shared;
    const std::lock_guard<std::mutex> guard (lock);
    auto rooms = shared.lock();
    if (rooms == nullptr)
    {
        rooms = std::make_shared<RoomReverb::Recorded> (builtInRecordings());
        shared = rooms;
    }
    return rooms;
}

/** JUCE's convolution took responses of another rate through a ResamplingAudioSource and scaled
    them by the ratio of the rates; the same here, so the room sounds as it did at every rate. */
juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& buffer, double from, double to)
{
    if (from == to || buffer.getNumSamples() == 0)
        return buffer;

    const auto factor = from / to;
    juce::AudioBuffer<float> original (buffer);
    juce::MemoryAudioSource memory (original, false);
    juce::ResamplingAudioSource resampler (&memory, false, buffer.getNumChannels());
    const auto length = juce::roundToInt (std::max (1.0, buffer.getNumSamples() / factor));
    resampler.setResamplingRatio (factor);
    resampler.prepareToPlay (length, from);

    juce::AudioBuffer<float> result (buffer.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    result.applyGain ((float) (from / to));
    return result;
}
} // namespace

std::shared_ptr<const RoomReverb::Spectra> RoomReverb::makeSpectra (const HalfSet& halves, double responseRate, double rate)
{
    HalfSet atRate;
    std::vector<const juce::AudioBuffer<float>*> responses;
    for (size_t i = 0; i < 6; ++i)
    {
        atRate[i] = resampled (halves[i], responseRate, rate);
        responses.push_back (&atRate[i]);
    }
    return std::make_shared<const Spectra> (PartitionedConvolver::plan (longestResponse (halves, responseRate, rate)), responses);
}

int RoomReverb::longestResponse (const HalfSet& halves, double responseRate, double rate)
{
    // A lengthened half lasts at most 2 s, or as long as its recording when that is longer.
    auto longest = (int) (2.0 * responseRate);
    for (const auto& half : halves)
        longest = std::max (longest, half.getNumSamples());
    return juce::roundToInt (std::max (1.0, longest * rate / responseRate)) + 1;
}

int RoomReverb::Engine::getCurrentIRSize() const noexcept
{
    const auto* set = convolver.current();
    return set != nullptr ? set->length (half) : 0;
}

//==============================================================================
RoomReverb::RoomReverb() : RoomReverb (builtInRooms()) {}

RoomReverb::RoomReverb (const std::array<Recording, 3>& recordings)
    : RoomReverb (std::make_shared<Recorded> (recordings))
{
}

RoomReverb::RoomReverb (std::shared_ptr<Recorded> recordedRooms)
    : data (std::move (recordedRooms)),
      recorded (data->halves),
      bandDecays (data->bandDecays),
      bandLevels (data->bandLevels),
      irSampleRate (data->irSampleRate)
{
    for (size_t e = 0; e < 6; ++e)
        engines[e] = std::make_unique<Engine> (Engine { convolver, (int) e });

    // The first set (the recorded decay, 0.25 s) is the shared one; prepare hands it to the
    // convolver at the processing rate.
    shaper = std::make_unique<Shaper> (*this);
    shaper->startThread (juce::Thread::Priority::low);
}

RoomReverb::~RoomReverb()
{
    // The thread reads the hand-off fields and the recordings: it must be gone before any of them.
    shaper.reset();
}

//==============================================================================
void RoomReverb::analyseRoom (const juce::AudioBuffer<float>& half0, const juce::AudioBuffer<float>& half1,
                              double rate, double fallbackDecay, std::array<double, 7>& decays,
                              std::array<std::array<double, 7>, 2>& levels0,
                              std::array<std::array<double, 7>, 2>& levels1)
{
    const Marks marks (rate);
    const juce::AudioBuffer<float>* halves[2] { &half0, &half1 };
    std::array<std::array<double, 7>, 2>* levels[2] { &levels0, &levels1 };
    const auto length = std::max (half0.getNumSamples(), half1.getNumSamples());

    for (auto* l : levels)
        for (auto& channel : *l)
            channel.fill (0.0);

    std::vector<double> energy ((size_t) length);

    for (int b = 0; b < 7; ++b)
    {
        std::fill (energy.begin(), energy.end(), 0.0);

        for (int h = 0; h < 2; ++h)
        {
            const auto& half = *halves[h];
            const auto n = half.getNumSamples();
            // The level window must lie inside the response, as the shaping requires.
            const auto measureLevel = marks.start + marks.window < n;

            for (int c = 0; c < std::min (half.getNumChannels(), 2); ++c)
            {
                Biquad filter;
                designBand (filter, b, rate);
                const auto* x = half.getReadPointer (c);
                auto windowSum = 0.0;

                for (int k = 0; k < n; ++k)
                {
                    const auto y = filter.process (x[k], 0);
                    energy[(size_t) k] += y * y;
                    if (k >= marks.start && k < marks.start + marks.window)
                        windowSum += y * y;
                }

                (*levels[h])[(size_t) c][(size_t) b] =
                    measureLevel ? std::sqrt (windowSum / std::max (marks.window, 1)) : 0.0;
            }
        }

        // Backward integration of the energy, then the -5 and -25 dB crossings.
        for (auto k = length - 2; k >= 0; --k)
            energy[(size_t) k] += energy[(size_t) k + 1];

        auto decay = fallbackDecay;
        if (length > 0)
        {
            const auto total = std::max (energy[0], 1e-30);
            int k5 = -1, k25 = -1;

            for (int k = 0; k < length; ++k)
            {
                const auto level = 10.0 * std::log10 (std::max (energy[(size_t) k] / total, 1e-30));
                if (k5 < 0 && level <= -5.0)
                    k5 = k;
                if (level <= -25.0)
                {
                    k25 = k;
                    break;
                }
            }

            if (k5 >= 0 && k25 > k5)
                decay = juce::jlimit (0.03, 3.0, 3.0 * (k25 - k5) / rate);
        }

        decays[(size_t) b] = decay;
    }
}

//==============================================================================
void RoomReverb::shape (float decay, HalfSet& out, const juce::Thread* cancel) const
{
    const auto rate = irSampleRate;
    const Marks marks (rate);
    const auto m = marks.start, window = marks.window;
    const auto s = (double) decay * 4.0;
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->threadShouldExit(); };

    for (size_t i = 0; i < 6; ++i)
    {
        if (cancelled())
            return;

        const auto r = i / 2;
        const auto& source = recorded[i];
        const auto n = source.getNumSamples(), channels = source.getNumChannels();
        auto& target = out[i];

        if (approximatelyEqual (s, 1.0) || m + window >= n)
        {
            target.makeCopyOf (source);
            continue;
        }

        if (s < 1.0)
        {
            // Re-envelope after 30 ms: the room's decay h becomes s h.
            target.makeCopyOf (source);
            const auto h = naturalDecaysSeconds[r];
            const auto k = -ln1000 * (1.0 / (s * h) - 1.0 / h);

            for (int c = 0; c < channels; ++c)
            {
                auto* x = target.getWritePointer (c);
                for (int t = m; t < n; ++t)
                    x[t] = (float) (x[t] * std::exp ((t - m) * k / rate));
            }
            continue;
        }

        // Longer: a synthesised tail in which every band decays s times slower than measured.
        auto longest = 0.0;
        for (auto d : bandDecays[r])
            longest = std::max (longest, d * s);

        auto length = m + window + (int) (longest * rate);
        length = length < n ? n : std::min (length, (int) (2.0 * rate));

        target.setSize (2, length);
        target.clear();
        for (int c = 0; c < 2; ++c)
            target.copyFrom (c, 0, source, std::min (c, std::min (channels, 2) - 1), 0, m + window);

        std::vector<double> shared ((size_t) length), ownLeft ((size_t) length), ownRight ((size_t) length);
        Random48 random { 6221056ull + i };
        const auto draw = [&random] { return 2.0 * std::min (random.next(), 0.9999999) - 1.0; };
        for (int t = 0; t < length; ++t)
        {
            shared[(size_t) t] = draw();
            ownLeft[(size_t) t] = draw();
            ownRight[(size_t) t] = draw();
        }

        std::vector<double> sum ((size_t) length), band ((size_t) length);

        for (int c = 0; c < 2; ++c)
        {
            std::fill (sum.begin(), sum.end(), 0.0);
            const auto& own = c == 0 ? ownLeft : ownRight;

            for (int b = 0; b < 7; ++b)
            {
                if (cancelled())
                    return;

                // Coherence of two microphones micSpacing apart in a diffuse field.
                const auto x = juce::MathConstants<double>::twoPi * bandHz[(size_t) b] / speedOfSound * micSpacing[r];
                const auto rho = std::abs (std::sin (x) / x);
                const auto sigma = std::sqrt (1.0 - rho * rho);

                Biquad filter;
                designBand (filter, b, rate);
                const auto bandDecay = bandDecays[r][(size_t) b] * s;
                auto windowSum = 0.0;

                for (int t = 0; t < length; ++t)
                {
                    auto o = filter.process (rho * shared[(size_t) t] + sigma * own[(size_t) t], 0);
                    if (t >= m)
                        o *= std::exp (-ln1000 * (t - m) / (rate * bandDecay));
                    band[(size_t) t] = o;
                    if (t >= m && t < m + window)
                        windowSum += o * o;
                }

                const auto root = std::sqrt (windowSum / std::max (window, 1));
                const auto gain = root > 0.0 ? bandLevels[i][(size_t) c][(size_t) b] / root : 0.0;
                for (int t = 0; t < length; ++t)
                    sum[(size_t) t] += gain * band[(size_t) t];
            }

            // The recording hands over to the new tail between 30 and 50 ms.
            const auto* rec = source.getReadPointer (std::min (channels - 1, c));
            auto* y = target.getWritePointer (c);
            for (int t = m; t < length; ++t)
            {
                const auto fade = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi
                                                        * juce::jlimit (0.0, 1.0, (double) (t - m) / window));
                const auto recordedSample = t < n ? (double) rec[t] : 0.0;
                y[t] = (float) (fade * sum[(size_t) t] + (1.0 - fade) * recordedSample);
            }
        }

        // A linear fade over the last 30 ms.
        const auto z = std::min ((int) (0.03 * rate), length);
        for (int c = 0; c < 2; ++c)
        {
            auto* y = target.getWritePointer (c, length - z);
            for (int j = 0; j < z; ++j)
                y[j] *= 1.0f - (float) j / (float) z;
        }
    }
}

//==============================================================================
RoomReverb::Shaper::Shaper (RoomReverb& ownerToUse) : juce::Thread ("Quernfeld Room"), owner (ownerToUse) {}

RoomReverb::Shaper::~Shaper()
{
    // The thread sleeps on its own event, not on the base class's: wake it so it sees the request.
    signalThreadShouldExit();
    wake.signal();
    stopThread (2000);
}

void RoomReverb::Shaper::run()
{
    while (! threadShouldExit())
    {
        wake.wait (500);
        if (threadShouldExit())
            return;

        const juce::ScopedLock sl (owner.shapeLock);
        owner.releaseRetired();

        if (owner.irsReady.load())
            continue; // a set still waits to be installed

        const auto wanted = owner.requestedDecay.load();
        if (approximatelyEqual (wanted, lastShaped))
            continue;

        auto set = owner.setFor (wanted, this);
        if (threadShouldExit() || set == nullptr)
            return;

        owner.keptSets.push_back (set);
        owner.pendingSet = set.get();
        for (size_t i = 0; i < 6; ++i)
            owner.pending[i].length = set->length ((int) i);

        lastShaped = wanted;
        owner.irsReady.exchange (true);
    }
}

void RoomReverb::requestShape()
{
    if (shaper != nullptr)
        shaper->wake.signal();
}

std::shared_ptr<const RoomReverb::Spectra> RoomReverb::setFor (float decay, const juce::Thread* cancel)
{
    if (approximatelyEqual (decay, 0.25f))
        return data->unshaped (setRate);

    HalfSet halves;
    shape (decay, halves, cancel);
    if (cancel != nullptr && cancel->threadShouldExit())
        return {};
    return makeSpectra (halves, irSampleRate, setRate);
}

void RoomReverb::releaseRetired()
{
    for (auto& slot : retiredSets)
        if (const auto* set = slot.exchange (nullptr))
            keptSets.erase (std::remove_if (keptSets.begin(), keptSets.end(),
                                            [set] (const auto& kept) { return kept.get() == set; }),
                            keptSets.end());
}

//==============================================================================
void RoomReverb::install()
{
    // Sets the convolver has let go of go back to the shaping side, which frees them when it next
    // wakes (at the latest with the next install's signal or its half-second poll).
    for (auto& slot : retiredSets)
    {
        if (slot.load() != nullptr)
            continue;
        const auto* set = convolver.retired();
        if (set == nullptr)
            break;
        slot.store (set);
    }

    // A set waits while the last fade still runs; it is taken up at once after it.
    if (! irsReady.load() || ! convolver.canOffer())
        return;

    convolver.offer (pendingSet); // spectra made by the Shaper: no copy, no allocation
    pendingSet = nullptr;
    for (auto& half : pending)
        half.length = 0;

    if (shaper != nullptr)
        decayInUse = shaper->lastShaped;

    irsReady.exchange (false);

    if (shaper != nullptr)
        shaper->wake.signal(); // serves a request that came while the set waited
}

void RoomReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    maxBlock = 32;

    {
        // A set for another decay than the one requested must not open a render: take a waiting set
        // when it is the requested one at this rate, otherwise shape here, and hand it over before
        // anything runs.
        const juce::ScopedLock sl (shapeLock);
        const auto wanted = requestedDecay.load();
        const auto sameRate = setRate == sampleRate;

        std::shared_ptr<const Spectra> set;
        const auto kept = [this] (const Spectra* wantedSet)
        {
            for (const auto& s : keptSets)
                if (s.get() == wantedSet)
                    return s;
            return std::shared_ptr<const Spectra> {};
        };

        if (irsReady.load())
        {
            if (sameRate && shaper != nullptr && approximatelyEqual (shaper->lastShaped, wanted))
            {
                set = kept (pendingSet);
                decayInUse = shaper->lastShaped;
            }
            pendingSet = nullptr;
            for (auto& half : pending)
                half.length = 0;
            irsReady.exchange (false);
        }

        if (set == nullptr && sameRate && approximatelyEqual (wanted, decayInUse))
            set = kept (convolver.current());

        setRate = sampleRate;
        if (set == nullptr)
        {
            set = setFor (wanted);
            decayInUse = wanted;
        }

        convolver.prepare ({ 2, 3, { 0, 1, 0, 1, 0, 1 }, { 0, 0, 1, 1, 2, 2 } },
                           longestResponse (recorded, irSampleRate, sampleRate), (int) std::floor (0.05 * sampleRate));
        convolver.offer (set.get());
        keptSets = { set };
        for (auto& slot : retiredSets)
            slot.store (nullptr);

        if (shaper != nullptr)
            shaper->lastShaped = decayInUse;
    }

    // Cleared as well as sized: a room never in reach is summed with weight 0, and 0 x NaN is NaN.
    sides.setSize (2, maxBlock);
    sides.clear();
    for (auto& buffer : scratch)
    {
        buffer.setSize (2, maxBlock);
        buffer.clear();
    }
    engineActive.fill (false);

    for (auto& line : preDelay)
        line.assign ((size_t) std::ceil (0.2 * sampleRate) + 8, 0.0f);
    preDelayIndex = 0;

    wetCut.prepare (sampleRate);

    drive.reset (sampleRate, 0.05);
    makeUp.reset (sampleRate, 0.05);
    preDelaySamples.reset (sampleRate, 0.05);
    position.reset (sampleRate, 0.08);

    reset();
    designTone();
}

void RoomReverb::reset()
{
    convolver.reset();

    for (auto& line : preDelay)
        std::fill (line.begin(), line.end(), 0.0f);
    preDelayIndex = 0;

    wetCut.reset();
    tone.clear();
    idle = true;
    silentSamples = 0;
}

void RoomReverb::snapToTargets()
{
    toneAmount = toneTarget;
    designTone();
    wetCut.snap();
}

void RoomReverb::designTone() noexcept
{
    const auto f = std::min (0.45 * sampleRate, 3000.0 * std::pow (16.0 / 3.0, (double) toneAmount));
    tone.designLowPass (f, sampleRate, 1.4142136);
}

//==============================================================================
void RoomReverb::process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet)
{
    wetCut.update (n, false);
    install();

    const auto inputOff = input.start <= 0.0f && input.end <= 0.0f;

    if (idle && inputOff)
    {
        drive.skip (n);
        makeUp.skip (n);
        preDelaySamples.skip (n);
        position.skip (n);
        if (toneAmount != toneTarget)
        {
            toneAmount = toneTarget;
            designTone();
        }
        return;
    }

    if (approachTarget (toneAmount, toneTarget, n, sampleRate))
        designTone();

    auto peak = 0.0f;

    if (n > 0)
    {
        // The bias through the same runtime tanh as the loop (not a value folded by the compiler, which
        // may differ in the last bit), so silence drives to exactly 0.
        volatile float bias = 0.04f;
        const auto c0 = std::tanh ((float) bias), c1 = 1.0f - c0 * c0;
        const auto lineLength = (int) preDelay[0].size();
        const auto outputs = std::min (channels, 2);
        const float* inputSides[2] { in[0], in[channels >= 2 ? 1 : 0] };

        for (int start = 0; start < n; start += maxBlock)
        {
            const auto k = std::min (maxBlock, n - start);

            // Saturation and pre-delay, one line per input side.
            auto* left = sides.getWritePointer (0);
            auto* right = sides.getWritePointer (1);
            for (int i = 0; i < k; ++i)
            {
                const auto d = drive.getNextValue();
                const auto delay = std::max (preDelaySamples.getNextValue(), 0.0f);
                const auto whole = (int) delay;
                const auto fraction = delay - (float) whole;
                const auto gain = input.at (start + i, n);

                auto at = [&] (int offset)
                {
                    const auto p = preDelayIndex - offset;
                    return p < 0 ? p + lineLength : p;
                };

                float* results[2] { left, right };
                for (int side = 0; side < 2; ++side)
                {
                    auto& line = preDelay[(size_t) side];
                    line[(size_t) preDelayIndex] = (std::tanh (inputSides[side][start + i] * d + 0.04f) - c0) / c1 * gain;
                    const auto y0 = line[(size_t) at (whole)], y1 = line[(size_t) at (whole + 1)];
                    results[side][i] = y0 + (y1 - y0) * fraction;
                }

                if (++preDelayIndex >= lineLength)
                    preDelayIndex = 0;
            }

            // Rooms within reach of the position's current value and its target.
            const auto p0 = position.getCurrentValue(), p1 = position.getTargetValue();
            bool inReach[3];
            for (int r = 0; r < 3; ++r)
            {
                const auto room = (float) r;
                inReach[r] = std::abs (p0 - room) < 1.0f || std::abs (p1 - room) < 1.0f
                             || (room >= std::min (p0, p1) && room <= std::max (p0, p1));
            }

            // A room that leaves reach starts from silence when it comes back (the convolver clears
            // it); its output is zero while it is away.
            for (size_t e = 0; e < 6; ++e)
            {
                if (engineActive[e] && ! inReach[e / 2])
                    scratch[e / 2].clear();
                engineActive[e] = inReach[e / 2];
            }

            const float* convolverInputs[2] { left, right };
            float* roomOutputs[6];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 2; ++c)
                    roomOutputs[2 * r + c] = scratch[(size_t) r].getWritePointer (c);
            convolver.process (convolverInputs, roomOutputs, inReach, k);

            // Equal-power blend, wet filters, tone, make-up and soft clip.
            for (int i = 0; i < k; ++i)
            {
                const auto p = position.getNextValue();
                const auto g = wet.at (start + i, n) * makeUp.getNextValue();
                float w[3];
                for (int r = 0; r < 3; ++r)
                    w[r] = std::sqrt (std::max (1.0f - std::abs (p - (float) r), 0.0f));

                for (int c = 0; c < outputs; ++c)
                {
                    const auto t = channels >= 2 ? c : 0;
                    auto y = 0.5f * (w[0] * scratch[0].getSample (t, i) + w[1] * scratch[1].getSample (t, i)
                                     + w[2] * scratch[2].getSample (t, i));
                    y = wetCut.process (y, c);
                    const auto v = (float) tone.process (y, c);
                    const auto clipped = gainAndSoftClip (v, 2.32f);
                    out[c][start + i] += g * clipped;
                    peak = std::max (peak, std::abs (clipped));
                }
            }
        }
    }

    if (countSilence (inputOff, peak, n, sampleRate, silentSamples, idle))
        reset();
}
} // namespace quernfeld
