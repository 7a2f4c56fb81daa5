#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quernfeld
{
/** Floats on 64-byte boundaries (FFTW's SIMD code runs only on aligned arrays), zeroed. */
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (size_t count);

    float* data() const noexcept { return block.get(); }
    size_t size() const noexcept { return count; }
    void clear() noexcept;

private:
    struct Free { void operator() (float* p) const noexcept; };
    std::unique_ptr<float, Free> block;
    size_t count = 0;
};

/** Zero-latency convolution of several inputs with stereo responses, summed into groups of stereo
    outputs, on FFTW.

    The first `tick` taps of every response run directly in the time domain; the rest runs in
    partitions whose size grows along the response: levels of 32, 128, 512, 2048 and 8192 samples,
    each starting at twice its own size (see plan()). So the work per sample grows with the logarithm
    of the response length.

    All work happens in process(), on the caller's thread, in steps of `tick` samples: a level of
    block B transforms the B samples it has just completed, multiplies and adds the spectra of its
    partitions and transforms the sums back over the next B / tick steps, a share of the period's
    work in every step, so no step carries a whole level. One forward transform per input and level
    serves every response that the input feeds; the spectra of all responses that reach one output
    of one group are summed before the one inverse transform.

    A group can be switched off; when it comes back it starts from silence (it convolves only input
    that arrives from then on). A new response set is taken up by pointer and crossfaded linearly
    from the set in use; both run during the fade. Like an engine built for the new responses, the
    new set convolves the input from its take-up on, so after the fade the output is what such an
    engine gives alone. Nothing in
    process(), reset() or offer() allocates, locks or calls the system. */
class PartitionedConvolver
{
public:
    static constexpr int tick = 32;

    struct Level
    {
        int block = 0, offset = 0, partitions = 0;
    };

    /** The levels for responses of up to maxLength samples: blocks of 32 x 4^k samples, the level
        of block B starting at 2B (so its work can take a whole period B), the largest level (8192)
        taking the rest. */
    static std::vector<Level> plan (int maxLength);

    /** Which input feeds each stereo response and which output group it adds into. */
    struct Layout
    {
        int inputs = 0, groups = 0;
        std::vector<int> inputOf, groupOf;
    };

    /** The spectra of a set of stereo responses, partitioned by a plan: made off the audio thread,
        read-only afterwards, shareable between convolvers prepared with the same plan. */
    class ResponseSet
    {
    public:
        /** responses[r] holds 2 channels (or none, for a silent response). */
        ResponseSet (const std::vector<Level>& levels, const std::vector<const juce::AudioBuffer<float>*>& responses);

        int numResponses() const noexcept { return (int) lengths.size(); }
        int length (int response) const noexcept { return lengths[(size_t) response]; }
        const std::vector<Level>& levels() const noexcept { return plannedLevels; }

        /** The first `tick` taps of response channel path = 2 response + channel, each four times. */
        const float* head (int path) const noexcept { return heads.data() + (size_t) path * tick * 4; }
        /** Partitions of a path in a level, and the split spectrum (B + 4 real parts, then B + 4
            imaginary parts) of one of them, scaled for the inverse transform. */
        int partitions (int path, size_t level) const noexcept { return counts[(size_t) path * plannedLevels.size() + level]; }
        const float* spectrum (int path, size_t level, int partition) const noexcept
        {
            return spectra.data() + starts[(size_t) path * plannedLevels.size() + level]
                   + (size_t) partition * (size_t) (2 * (plannedLevels[level].block + 4));
        }

    private:
        std::vector<Level> plannedLevels;
        std::vector<int> lengths, counts;
        std::vector<size_t> starts; // per path and level: first float of its partitions
        AlignedFloats heads, spectra;
    };

    /** Allocates for the layout and for responses of up to maxLength samples; fadeSamples is the
        length of the crossfade to a newly offered set. Then reset(). Not on the audio thread. */
    void prepare (const Layout& layout, int maxLength, int fadeSamples);

    /** Clears every sample the convolver holds and ends a fade (the set faded from is retired). The
        responses in use stay. */
    void reset() noexcept;

    /** True when a set can be offered: none waits, no fade runs and the outputs of the last fade
        are cleared. */
    bool canOffer() const noexcept;

    /** Takes a set up: at once when nothing has run since the last reset, otherwise at the start of
        the next period of the largest level, with a crossfade. The set must outlive its use: the
        convolver reports it through retired() when it lets it go. */
    void offer (const ResponseSet* set) noexcept;

    /** A set the convolver no longer reads (or nullptr); each is reported once. */
    const ResponseSet* retired() noexcept;

    const ResponseSet* current() const noexcept { return sets[0]; }
    const ResponseSet* waiting() const noexcept { return incoming; }
    bool fading() const noexcept { return sets[1] != nullptr; }
    const std::vector<Level>& levels() const noexcept { return levelPlan; }

    /** Convolves n samples (any count) of inputs[i] and writes the sum of each active group into
        outputs[2 g] and outputs[2 g + 1]; outputs of inactive groups are left alone. A group that
        turns active starts from silence. */
    void process (const float* const* inputs, float* const* outputs, const bool* groupActive, int n) noexcept;

private:
    struct Unit
    {
        enum Kind : std::uint8_t { forward, gatedForward, multiply, inverse } kind;
        std::uint8_t slot, group, channel; // input for the forward kinds
        int partition;
        float cost;
    };

    struct LevelState
    {
        Level level;
        int stride = 0;      // floats of one split spectrum: 2 (B + 4)
        void* forwardPlan = nullptr;
        void* inversePlan = nullptr;
        AlignedFloats history;  // per input, `partitions` spectra of the last frames
        AlignedFloats gated;    // per group and input: the frame in which the group started
        std::vector<std::int64_t> gatedFrame;
        AlignedFloats sum;      // the spectrum being summed for one output
        std::vector<Unit> units;
        std::vector<bool> member; // per slot and group: its units of this period may run
        size_t next = 0;
        int wait = 0;           // steps of each period before its work starts
        double total = 0.0, done = 0.0;
        std::int64_t frame = -1;
    };

    void runTick() noexcept;
    void beginPeriod (LevelState& state) noexcept;
    void runUnit (LevelState& state, const Unit& unit) noexcept;
    void transformFrame (LevelState& state, const float* samples, std::int64_t start, std::int64_t from, float* out) noexcept;
    void install (const ResponseSet* set, bool fade) noexcept;
    void retire (const ResponseSet* set) noexcept;
    void endFade() noexcept;
    void deactivate (int group) noexcept;
    float* ring (int slot, int group, int channel) const noexcept;
    int responseOf (int group, int input) const noexcept { return responseTable[(size_t) (group * numInputs + input)]; }

    int numInputs = 0, numGroups = 0, fadeLength = 0;
    std::vector<int> responseTable; // per group and input: the response, or -1
    std::vector<Level> levelPlan;
    std::vector<LevelState> states;

    int historyLength = 0; // a power of two; each input is written twice, so any window is contiguous
    AlignedFloats inputHistory;
    int ringLength = 0;    // a power of two
    AlignedFloats rings;   // per slot (0 current, 1 faded from), group and channel
    AlignedFloats realWork, complexWork, window;
    std::int64_t clock = 0;
    bool ran = false;

    std::vector<bool> active;
    std::vector<std::int64_t> startTime;

    const ResponseSet* sets[2] { nullptr, nullptr };
    std::int64_t setStart[2] { 0, 0 }; // a set convolves only input from its take-up on
    int ringSlot[2] { 0, 1 };            // the physical rings of slots 0 and 1
    const ResponseSet* incoming = nullptr;
    const ResponseSet* retiredSets[3] { nullptr, nullptr, nullptr };
    int fadePosition = 0;
    std::int64_t fadeEnd = 0;
    /** Ring positions of slot 1 still to clear after a fade, counted down in steps. */
    int slotOneDirty = 0;
};
} // namespace quernfeld
