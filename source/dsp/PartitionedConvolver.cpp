/*
 * Convolves several inputs with stereo responses without added latency, by splitting each response
 * into a short head and frequency-domain partitions whose blocks grow with their distance from the
 * start. A ResponseSet holds the prepared heads and spectra; process() writes the input history,
 * runs the head directly and adds what the levels left in the output rings. At each tick boundary
 * runTick() hands every level its share of queued units, which transform a finished input frame,
 * multiply it with the partitions and add the inverse to a ring. New sets come in through offer(),
 * replace the old one with a crossfade once processing runs, and leave through retired().
 */
#include "PartitionedConvolver.h"

#include <fftw3.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace quernfeld
{
namespace
{
// Blocks grow by a factor of four from firstBlock, so a boundary of a large block is also a
// boundary of every smaller one; installing a set relies on this. maxInputs sizes the pointer
// arrays on the stack in runUnit() and process().
constexpr int firstBlock = 32, largestBlock = 8192, maxInputs = 8;

/** A real transform of 2B points and its inverse, planned once per process and size. FFTW runs a
    plan on other arrays of the same alignment from any thread, but its planner is not thread-safe:
    this cache is the only place in the process that plans, and it plans under its lock. */
struct Transforms
{
    fftwf_plan forward = nullptr, inverse = nullptr;
};

// Returns the plan pair for a size, making it on the first request. Planning takes the lock and
// allocates, so prepare() and the ResponseSet constructor call this ahead of time, and the
// processing path uses the plan pointers stored in each level.
const Transforms& transformsFor (int size)
{
    static std::mutex cacheLock;
    static auto* cache = new std::map<int, Transforms>(); // plans live as long as the process
    const std::lock_guard<std::mutex> lock (cacheLock);

    auto& entry = (*cache)[size];
    if (entry.forward == nullptr)
    {
        // These arrays serve only the planner. Their alignment matters, because the plans are
        // later run on other arrays, which must be aligned alike; the size + 2 floats hold the
        // size / 2 + 1 complex bins of a real transform.
        AlignedFloats real ((size_t) size), complex ((size_t) size + 2);
        auto* spectrum = reinterpret_cast<fftwf_complex*> (complex.data());
        entry.forward = fftwf_plan_dft_r2c_1d (size, real.data(), spectrum, FFTW_ESTIMATE);
        entry.inverse = fftwf_plan_dft_c2r_1d (size, spectrum, real.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    // The reference stays valid after the lock is released, since map nodes do not move when other
    // sizes are added and an entry is not changed once planned.
    return entry;
}

/** Work estimates that spread a period's units over its steps (relative units). */
float transformCost (int size) noexcept { return (float) size * std::log2 ((float) size) * 0.5f; }
float multiplyCost (int bins) noexcept { return (float) bins * 1.5f; }

/** sum += x * h on split spectra of `bins` bins (a multiple of 4): real parts first, then imaginary.
    With first set, sum = x * h. */
template <bool first>
inline void multiplyAdd (float* sum, const float* x, const float* h, int bins) noexcept
{
    // The loads and stores are aligned, so all three pointers must sit on 16-byte boundaries, and
    // bins must be a multiple of 4 for the imaginary half to be aligned too.
    float* sr = sum;
    float* si = sum + bins;
    const float* xr = x;
    const float* xi = x + bins;
    const float* hr = h;
    const float* hi = h + bins;

    for (int b = 0; b < bins; b += 4)
    {
        const auto a = _mm_load_ps (xr + b), c = _mm_load_ps (xi + b);
        const auto d = _mm_load_ps (hr + b), e = _mm_load_ps (hi + b);
        // The complex product (a + ic)(d + ie). For x = 1 + 2i and h = 3 + 4i this gives re = 3 -
        // 8 = -5 and im = 4 + 6 = 10.
        const auto re = _mm_sub_ps (_mm_mul_ps (a, d), _mm_mul_ps (c, e));
        const auto im = _mm_add_ps (_mm_mul_ps (a, e), _mm_mul_ps (c, d));
        // With first set the old sum is not read, so whatever the previous output left there needs
        // no clearing.
        _mm_store_ps (sr + b, first ? re : _mm_add_ps (_mm_load_ps (sr + b), re));
        _mm_store_ps (si + b, first ? im : _mm_add_ps (_mm_load_ps (si + b), im));
    }
}

/** The same for two inputs at once: sum += x0 * h0 + x1 * h1. */
template <bool first>
inline void multiplyAdd2 (float* sum, const float* x0, const float* h0, const float* x1, const float* h1, int bins) noexcept
{
    float* sr = sum;
    float* si = sum + bins;

    for (int b = 0; b < bins; b += 4)
    {
        const auto a0 = _mm_load_ps (x0 + b), c0 = _mm_load_ps (x0 + bins + b);
        const auto d0 = _mm_load_ps (h0 + b), e0 = _mm_load_ps (h0 + bins + b);
        const auto a1 = _mm_load_ps (x1 + b), c1 = _mm_load_ps (x1 + bins + b);
        const auto d1 = _mm_load_ps (h1 + b), e1 = _mm_load_ps (h1 + bins + b);
        const auto re = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (a0, d0), _mm_mul_ps (c0, e0)),
                                    _mm_sub_ps (_mm_mul_ps (a1, d1), _mm_mul_ps (c1, e1)));
        const auto im = _mm_add_ps (_mm_add_ps (_mm_mul_ps (a0, e0), _mm_mul_ps (c0, d0)),
                                    _mm_add_ps (_mm_mul_ps (a1, e1), _mm_mul_ps (c1, d1)));
        _mm_store_ps (sr + b, first ? re : _mm_add_ps (_mm_load_ps (sr + b), re));
        _mm_store_ps (si + b, first ? im : _mm_add_ps (_mm_load_ps (si + b), im));
    }
}

/** y[s] += sum over taps of h0[tap] x0[s - tap] (+ the same for a second input), for s below k:
    x points at the sample `tick - 1` before the first output's own, taps are stored four times each
    (a broadcast is then one load). */
inline void directHead (float* y, const float* x0, const float* h0, const float* x1, const float* h1, int k) noexcept
{
    // Output s takes tap t from x[taps - 1 - t + s]. With a tick of 32, output 0 reads x[31] for
    // tap 0 and x[0] for tap 31, so the caller must supply tick - 1 + k contiguous samples.
    constexpr auto taps = PartitionedConvolver::tick;
    int s = 0;
    for (; s + 4 <= k; s += 4)
    {
        auto acc = _mm_loadu_ps (y + s);
        for (int tap = 0; tap < taps; ++tap)
        {
            acc = _mm_add_ps (acc, _mm_mul_ps (_mm_load_ps (h0 + 4 * tap), _mm_loadu_ps (x0 + taps - 1 - tap + s)));
            if (x1 != nullptr)
                acc = _mm_add_ps (acc, _mm_mul_ps (_mm_load_ps (h1 + 4 * tap), _mm_loadu_ps (x1 + taps - 1 - tap + s)));
        }
        _mm_storeu_ps (y + s, acc);
    }
    // A call may start or end inside a tick, so k need not be a multiple of 4; the rest goes one
    // sample at a time, reading the first of each tap's four copies.
    for (; s < k; ++s)
    {
        auto acc = y[s];
        for (int tap = 0; tap < taps; ++tap)
        {
            acc += h0[4 * tap] * x0[taps - 1 - tap + s];
            if (x1 != nullptr)
                acc += h1[4 * tap] * x1[taps - 1 - tap + s];
        }
        y[s] = acc;
    }
}

/** y += x over n samples, and x cleared. */
inline void takeAndClear (float* y, float* x, int n) noexcept
{
    // Clearing while reading lets the ring be reused: when the position comes round again, the
    // inverse transforms add to zeros and not to output already played.
    int s = 0;
    const auto zero = _mm_setzero_ps();
    for (; s + 4 <= n; s += 4)
    {
        _mm_storeu_ps (y + s, _mm_add_ps (_mm_loadu_ps (y + s), _mm_loadu_ps (x + s)));
        _mm_storeu_ps (x + s, zero);
    }
    for (; s < n; ++s)
    {
        y[s] += x[s];
        x[s] = 0.0f;
    }
}

/** y += x over n samples. */
inline void add (float* y, const float* x, int n) noexcept
{
    int s = 0;
    for (; s + 4 <= n; s += 4)
        _mm_storeu_ps (y + s, _mm_add_ps (_mm_loadu_ps (y + s), _mm_loadu_ps (x + s)));
    for (; s < n; ++s)
        y[s] += x[s];
}

/** Interleaved bins 0..B of a transform into split form with 3 zero bins of padding (B is a
    multiple of 4). */
void split (const float* interleaved, float* out, int block) noexcept
{
    // A transform of 2 * block points has block + 1 bins. With a block of 32 that is 33, padded to
    // 36 so that the multiply loops can work in fours without a remainder.
    const auto bins = block + 4;
    for (int b = 0; b < block; b += 4)
    {
        // The two loads hold r0 i0 r1 i1 and r2 i2 r3 i3; the shuffles pick the even places for
        // the real half and the odd places for the imaginary half.
        const auto lo = _mm_load_ps (interleaved + 2 * b), hi = _mm_load_ps (interleaved + 2 * b + 4);
        _mm_store_ps (out + b, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_store_ps (out + bins + b, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    out[block] = interleaved[2 * block];
    out[bins + block] = interleaved[2 * block + 1];
    for (int b = block + 1; b < bins; ++b)
        out[b] = out[bins + b] = 0.0f;
}

// The reverse of split(), for the inverse transform: the padding bins are dropped and 2 * block +
// 2 floats are written.
void interleave (const float* in, float* interleaved, int block) noexcept
{
    const auto bins = block + 4;
    for (int b = 0; b < block; b += 4)
    {
        const auto re = _mm_load_ps (in + b), im = _mm_load_ps (in + bins + b);
        _mm_store_ps (interleaved + 2 * b, _mm_unpacklo_ps (re, im));
        _mm_store_ps (interleaved + 2 * b + 4, _mm_unpackhi_ps (re, im));
    }
    interleaved[2 * block] = in[block];
    interleaved[2 * block + 1] = in[bins + block];
}

// A power of two is returned unchanged, and anything up to 1 gives 1. Ring and history lengths go
// through here so that a position wraps with a bit mask.
int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

//==============================================================================
AlignedFloats::AlignedFloats (size_t countToUse) : count (countToUse)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so 17 floats, 68 bytes,
    // become 128. A count of zero still gets 64 bytes, which keeps the pointer valid to pass
    // around.
    const auto bytes = std::max<size_t> (64, (count * sizeof (float) + 63) / 64 * 64);
    auto* p = static_cast<float*> (std::aligned_alloc (64, bytes));
    if (p == nullptr)
        throw std::bad_alloc();
    block.reset (p);
    clear();
}

// Memory from aligned_alloc has to go back through free, not delete, hence the custom deleter.
void AlignedFloats::Free::operator() (float* p) const noexcept { std::free (p); }

void AlignedFloats::clear() noexcept
{
    if (count > 0)
        std::memset (block.get(), 0, count * sizeof (float));
}

//==============================================================================
std::vector<PartitionedConvolver::Level> PartitionedConvolver::plan (int maxLength)
{
    // With a tick of 32 and maxLength 100000 this gives 7 partitions of 32 from sample 32, then 6
    // of 128 from 256, 6 of 512 from 1024, 6 of 2048 from 4096 and 11 of 8192 from 16384. The
    // samples before the first offset belong to the direct head.
    std::vector<Level> levels;
    auto offset = tick;
    for (auto block = firstBlock; offset < maxLength; block *= 4)
    {
        Level level { block, offset, 0 };
        // Each level runs up to eight of its own blocks, which is twice the next block. A later
        // level therefore starts at 2 * block, giving it one block to collect its input and one
        // whole block to compute; the largest level takes all that remains.
        const auto end = block >= largestBlock ? maxLength : std::min (maxLength, 2 * block * 4);
        level.partitions = (end - offset + block - 1) / block;
        levels.push_back (level);
        offset += level.partitions * block;
    }
    return levels;
}

//==============================================================================
PartitionedConvolver::ResponseSet::ResponseSet (const std::vector<Level>& levels,
                                                const std::vector<const juce::AudioBuffer<float>*>& responses)
    : plannedLevels (levels)
{
    // A path is one response into one output channel, numbered 2 * r + c. Counts and starts are
    // indexed by path first and level second.
    const auto paths = 2 * responses.size();
    lengths.resize (responses.size());
    counts.assign (paths * levels.size(), 0);
    starts.assign (paths * levels.size(), 0);
    heads = AlignedFloats (paths * tick * 4);

    size_t total = 0;
    for (size_t r = 0; r < responses.size(); ++r)
    {
        const auto* response = responses[r];
        // A null response or one without channels counts as length 0 and gets no partitions, and
        // its head stays at zero.
        const auto length = response != nullptr && response->getNumChannels() > 0 ? response->getNumSamples() : 0;
        lengths[r] = length;

        for (size_t c = 0; c < 2; ++c)
            for (size_t k = 0; k < levels.size(); ++k)
            {
                const auto& level = levels[k];
                // Rounds up to whole partitions: 300 samples on a level of block 128 at offset 256
                // leave 44, which take one partition. A response that ends before the level gives
                // 0, and one longer than the plan is cut at the level's last partition.
                const auto count = std::clamp ((length - level.offset + level.block - 1) / level.block, 0, level.partitions);
                const auto index = (2 * r + c) * levels.size() + k;
                counts[index] = count;
                starts[index] = total;
                // Each spectrum takes 2 * (block + 4) floats, a multiple of 8 for these blocks, so
                // every partition starts aligned for the multiply loops.
                total += (size_t) count * (size_t) (2 * (level.block + 4));
            }
    }

    spectra = AlignedFloats (total);

    auto largest = 0;
    for (const auto& level : levels)
        largest = std::max (largest, level.block);
    AlignedFloats real ((size_t) (2 * largest)), complex ((size_t) (2 * largest + 2));

    for (size_t r = 0; r < responses.size(); ++r)
    {
        if (lengths[r] == 0)
            continue;

        for (int c = 0; c < 2; ++c)
        {
            // A mono response feeds both output channels; channels past the second are not used.
            const auto* taps = responses[r]->getReadPointer (std::min (c, responses[r]->getNumChannels() - 1));
            const auto path = (int) (2 * r) + c;
            // A response shorter than a tick leaves its remaining head taps at the zeros the
            // buffer was created with.
            for (int t = 0; t < std::min (tick, lengths[r]); ++t)
                std::fill_n (heads.data() + (size_t) (path * tick + t) * 4, 4, taps[t]);

            for (size_t k = 0; k < levels.size(); ++k)
            {
                const auto& level = levels[k];
                const auto& transforms = transformsFor (2 * level.block);
                const auto scale = 1.0f / (float) (2 * level.block); // FFTW's inverse is not scaled

                for (int p = 0; p < partitions (path, k); ++p)
                {
                    // The whole buffer is cleared for each partition: the second half must be zero
                    // so that the product of two blocks does not wrap around, and a last, partly
                    // filled partition needs zeros after its end.
                    real.clear();
                    const auto from = level.offset + p * level.block;
                    const auto count = std::min (level.block, lengths[r] - from);
                    for (int i = 0; i < count; ++i)
                        real.data()[i] = taps[from + i] * scale;

                    fftwf_execute_dft_r2c (transforms.forward, real.data(), reinterpret_cast<fftwf_complex*> (complex.data()));
                    split (complex.data(), spectra.data() + starts[(size_t) path * levels.size() + k]
                                               + (size_t) p * (size_t) (2 * (level.block + 4)), level.block);
                }
            }
        }
    }
}

//==============================================================================
void PartitionedConvolver::prepare (const Layout& layout, int maxLength, int fadeSamples)
{
    // Inputs are limited by the stack arrays, and groups by the 8-bit group field of a unit.
    jassert (layout.inputs <= maxInputs && layout.groups < 256);
    numInputs = layout.inputs;
    numGroups = layout.groups;
    // At least 1, because the fade divides by this length.
    fadeLength = std::max (1, fadeSamples);

    // Maps a group and an input to a response index, with -1 where the group does not hear that
    // input. A pair can hold one response, so if the layout lists a pair twice the later entry
    // counts.
    responseTable.assign ((size_t) (numGroups * numInputs), -1);
    for (size_t r = 0; r < layout.inputOf.size(); ++r)
        responseTable[(size_t) (layout.groupOf[r] * numInputs + layout.inputOf[r])] = (int) r;

    levelPlan = plan (maxLength);
    states.clear();
    states.resize (levelPlan.size());

    auto largest = tick, reach = 2 * tick;
    for (size_t k = 0; k < levelPlan.size(); ++k)
    {
        auto& state = states[k];
        state.level = levelPlan[k];
        const auto block = state.level.block;
        state.stride = 2 * (block + 4);
        const auto& transforms = transformsFor (2 * block);
        state.forwardPlan = transforms.forward;
        state.inversePlan = transforms.inverse;
        // Keeps the spectra of the last `partitions` input frames per input, as a ring indexed by
        // frame number modulo partitions. All groups share them.
        state.history = AlignedFloats ((size_t) (numInputs * state.level.partitions * state.stride));
        // Holds one extra spectrum per group and input, for the frame in which the group started;
        // gatedFrame records which frame that is.
        state.gated = AlignedFloats ((size_t) (numGroups * numInputs * state.stride));
        state.gatedFrame.assign ((size_t) numGroups, -1);
        // Each level needs its own sum, because its multiplies spread over many ticks while other
        // levels work in between. realWork and complexWork are used within a single unit only, so
        // all levels share them.
        state.sum = AlignedFloats ((size_t) state.stride);
        // The largest number of units a period can queue: the forward transforms, the gated ones,
        // and for two sets, all groups and two channels every partition plus an inverse.
        // beginPeriod() then pushes without allocating.
        state.units.reserve ((size_t) (numInputs * (1 + numGroups) + 2 * numGroups * 2 * (state.level.partitions + 1)));
        state.member.assign ((size_t) (2 * numGroups), false);
        state.wait = block / tick * (int) k / 16;
        largest = std::max (largest, block);
        // A result is added at the earliest one block after its frame began and ends offset + 2 *
        // block after it, so the ring must reach offset + block ahead of the clock without
        // touching samples not yet played.
        reach = std::max (reach, state.level.offset + block + 2 * tick);
    }

    // A frame's transform may run until almost a block after the frame ended, so two blocks of
    // input must survive. With a largest block of 8192 and a tick of 32 the sum is 16448, which
    // becomes 32768.
    historyLength = nextPowerOfTwo (2 * largest + 2 * tick);
    inputHistory = AlignedFloats ((size_t) (numInputs * 2 * historyLength));
    ringLength = nextPowerOfTwo (reach);
    rings = AlignedFloats ((size_t) (2 * numGroups * 2 * ringLength));
    realWork = AlignedFloats ((size_t) (2 * largest));
    complexWork = AlignedFloats ((size_t) (2 * largest + 8));
    window = AlignedFloats ((size_t) (numInputs * 2 * tick));

    active.assign ((size_t) numGroups, false);
    startTime.assign ((size_t) numGroups, 0);
    // Only the pointers are dropped. Sets held here do not pass through retired(), so their owner
    // must keep track of them across this call.
    sets[0] = sets[1] = incoming = nullptr;
    for (auto& r : retiredSets)
        r = nullptr;
    ringSlot[0] = 0;
    ringSlot[1] = 1;
    slotOneDirty = 0;
    reset();
}

void PartitionedConvolver::reset() noexcept
{
    // Ending a fade marks the whole of slot 1 as dirty, so the loop below clears it for every
    // group. This has to come before that loop.
    if (sets[1] != nullptr)
        endFade();

    // Frames before time 0 are never read again, so the spectra and the input history need no
    // clearing; the rings hold output already summed and must.
    for (int g = 0; g < numGroups; ++g)
        for (int slot = 0; slot < 2; ++slot)
            if (active[(size_t) g] || (slot == 1 && slotOneDirty > 0))
                for (int c = 0; c < 2; ++c)
                    std::fill (ring (slot, g, c), ring (slot, g, c) + ringLength, 0.0f);
    slotOneDirty = 0;
    // Stored times are counted on this clock, so the set starts and group starts go back to 0 with
    // it. Groups stay active across a reset.
    clock = 0;
    ran = false;
    setStart[0] = setStart[1] = 0;
    std::fill (startTime.begin(), startTime.end(), 0);

    for (auto& state : states)
    {
        state.units.clear();
        state.next = 0;
        state.total = state.done = 0.0;
        state.frame = -1;
        std::fill (state.gatedFrame.begin(), state.gatedFrame.end(), -1);
        std::fill (state.member.begin(), state.member.end(), false);
    }

    if (incoming != nullptr)
    {
        // No fade is needed here, since the rings are silent and there is no earlier output to
        // join up with.
        install (incoming, false);
        incoming = nullptr;
    }
}

bool PartitionedConvolver::canOffer() const noexcept
{
    // One set may wait at a time, and a new fade needs slot 1 free and its rings fully cleared,
    // because install() gives those rings to the new set. Check this before offer(), which
    // replaces a waiting set without retiring it.
    return incoming == nullptr && sets[1] == nullptr && slotOneDirty == 0;
}

void PartitionedConvolver::offer (const ResponseSet* set) noexcept
{
    // Before the first process() call the clock is still 0 and nothing has been heard, so the set
    // takes over at once; later it waits for runTick().
    if (! ran)
        install (set, false);
    else
        incoming = set;
}

const PartitionedConvolver::ResponseSet* PartitionedConvolver::retired() noexcept
{
    // Hands back one set per call and forgets it, so the owner calls again until it gets null.
    for (auto& r : retiredSets)
        if (r != nullptr)
        {
            const auto* set = r;
            r = nullptr;
            return set;
        }
    return nullptr;
}

void PartitionedConvolver::install (const ResponseSet* set, bool fade) noexcept
{
    // The old set moves to slot 1 along with the ring holding its pending output, and the new set
    // gets the clean ring. If no set was there before, the new one starts without a fade.
    if (fade && sets[0] != nullptr)
    {
        sets[1] = sets[0];
        setStart[1] = setStart[0];
        std::swap (ringSlot[0], ringSlot[1]); // slot 1's ring was cleared after the last fade
        fadePosition = 0;
        fadeEnd = clock + fadeLength;
    }
    else if (sets[0] != nullptr && sets[0] != set)
    {
        retire (sets[0]);
    }

    sets[0] = set;
    // The set hears only input from this time on; what came earlier stays with the set it
    // replaced.
    setStart[0] = clock;
}

void PartitionedConvolver::retire (const ResponseSet* set) noexcept
{
    // At most three sets are ever let go of before the owner collects them: one faded from, one
    // replaced without a fade, one dropped by a reset.
    for (auto& r : retiredSets)
        if (r == nullptr)
        {
            r = set;
            return;
        }
    jassertfalse;
}

void PartitionedConvolver::endFade() noexcept
{
    retire (sets[1]);
    sets[1] = nullptr;
    slotOneDirty = ringLength; // slot 1's rings may still hold output of the faded set
}

float* PartitionedConvolver::ring (int slot, int group, int channel) const noexcept
{
    return rings.data() + (size_t) (((ringSlot[slot] * numGroups + group) * 2 + channel) * ringLength);
}

void PartitionedConvolver::deactivate (int group) noexcept
{
    active[(size_t) group] = false;
    // The pending tail is erased in both slots, so a group that is switched on again starts from
    // silence.
    for (int slot = 0; slot < 2; ++slot)
        for (int c = 0; c < 2; ++c)
            std::fill (ring (slot, group, c), ring (slot, group, c) + ringLength, 0.0f);

    for (auto& state : states)
    {
        // Units already queued for this group must not run if it restarts within the same period:
        // their sum would be incomplete. The group takes part again from the next beginPeriod().
        state.member[(size_t) group] = false;
        state.member[(size_t) (numGroups + group)] = false;
    }
}

//==============================================================================
void PartitionedConvolver::transformFrame (LevelState& state, const float* samples, std::int64_t start, std::int64_t from,
                                           float* out) noexcept
{
    const auto block = state.level.block;
    auto* real = realWork.data();
    // Only the start is wrapped. The mirrored half of the history lets the block be read on in one
    // piece past historyLength.
    const auto* source = samples + (start & (historyLength - 1));
    // Samples before `from` are replaced with zeros. For a frame starting at 1280 and a group
    // started at 1300, the first 20 samples are silent; for the shared spectrum `from` equals the
    // start and nothing is skipped.
    const auto skip = (int) std::clamp<std::int64_t> (from - start, 0, block);
    std::fill (real, real + skip, 0.0f);
    std::copy (source + skip, source + block, real + skip);
    std::fill (real + block, real + 2 * block, 0.0f);

    // The transform goes through the work arrays, not straight to its destination, because the
    // plan needs their alignment and the output has to be split anyway.
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (state.forwardPlan), real, reinterpret_cast<fftwf_complex*> (complexWork.data()));
    split (complexWork.data(), out, block);
}

void PartitionedConvolver::beginPeriod (LevelState& state) noexcept
{
    const auto& level = state.level;
    const auto block = level.block;
    state.units.clear();
    state.next = 0;
    state.total = state.done = 0.0;
    std::fill (state.member.begin(), state.member.end(), false);
    // The frame that has just been completed. At clock 0 there is none, so the result is -1 and
    // the first period stays empty.
    state.frame = clock / block - 1;

    if (state.frame < 0)
        return;

    const auto level_ = (size_t) (&state - states.data());
    const auto frameStart = state.frame * block;
    const auto bins = block + 4;

    // Which sets take part: the current one, and the one faded from while this frame's output
    // starts before the fade ends.
    bool slotRuns[2] { false, false };
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto* set = sets[slot];
        if (set == nullptr || (slot == 1 && frameStart + level.offset >= fadeEnd))
            continue;
        for (int path = 0; path < 2 * set->numResponses() && ! slotRuns[slot]; ++path)
            slotRuns[slot] = set->partitions (path, level_) > 0;
    }

    // Skipping the transforms leaves old spectra in the history. They are not read later, because
    // a set that does have partitions here ignores frames from before its own start.
    if (! slotRuns[0] && ! slotRuns[1])
        return;

    // For the forward kinds the channel field carries the input index. These units come first,
    // since the multiplies after them read this frame's spectra.
    for (int i = 0; i < numInputs; ++i)
        state.units.push_back ({ Unit::forward, 0, 0, (std::uint8_t) i, 0, transformCost (2 * block) });

    for (int g = 0; g < numGroups; ++g)
    {
        const auto t0 = startTime[(size_t) g];
        // Only a start strictly inside the frame needs its own spectrum. On a frame boundary the
        // shared one is already right, and earlier frames are left out in runUnit().
        if (active[(size_t) g] && t0 > frameStart && t0 < frameStart + block)
            for (int i = 0; i < numInputs; ++i)
                if (responseOf (g, i) >= 0)
                    state.units.push_back ({ Unit::gatedForward, 0, (std::uint8_t) g, (std::uint8_t) i, 0, transformCost (2 * block) });
    }

    for (int slot = 0; slot < 2; ++slot)
    {
        if (! slotRuns[slot])
            continue;
        const auto* set = sets[slot];

        for (int g = 0; g < numGroups; ++g)
        {
            if (! active[(size_t) g])
                continue;
            state.member[(size_t) (slot * numGroups + g)] = true;

            for (int c = 0; c < 2; ++c)
            {
                int count = 0, used = 0;
                for (int i = 0; i < numInputs; ++i)
                    if (const auto r = responseOf (g, i); r >= 0)
                    {
                        // The longest of the group's responses sets the number of multiplies;
                        // inputs with fewer partitions drop out of the later ones.
                        count = std::max (count, set->partitions (2 * r + c, level_));
                        ++used;
                    }

                // An output's multiplies and its inverse stay next to each other in the queue,
                // because they share the level's single sum. Mixing the units of two outputs would
                // mix their spectra.
                for (int p = 0; p < count; ++p)
                    state.units.push_back ({ Unit::multiply, (std::uint8_t) slot, (std::uint8_t) g, (std::uint8_t) c, p,
                                             multiplyCost (bins * used) });
                if (count > 0)
                    state.units.push_back ({ Unit::inverse, (std::uint8_t) slot, (std::uint8_t) g, (std::uint8_t) c, 0,
                                             transformCost (2 * block) + (float) block });
            }
        }
    }

    for (const auto& unit : state.units)
        state.total += unit.cost;
}

void PartitionedConvolver::runUnit (LevelState& state, const Unit& unit) noexcept
{
    const auto& level = state.level;
    const auto block = level.block;
    const auto level_ = (size_t) (&state - states.data());
    const auto frameStart = state.frame * block;

    if (unit.kind == Unit::forward)
    {
        const auto slot = (int) (state.frame % level.partitions);
        transformFrame (state, inputHistory.data() + (size_t) unit.channel * (size_t) (2 * historyLength), frameStart, frameStart,
                        state.history.data() + (size_t) ((unit.channel * level.partitions + slot) * state.stride));
        return;
    }

    const auto g = (int) unit.group;

    if (unit.kind == Unit::gatedForward)
    {
        if (! active[(size_t) g])
            return;
        transformFrame (state, inputHistory.data() + (size_t) unit.channel * (size_t) (2 * historyLength), frameStart,
                        startTime[(size_t) g], state.gated.data() + (size_t) ((g * numInputs + unit.channel) * state.stride));
        state.gatedFrame[(size_t) g] = state.frame;
        return;
    }

    const auto* set = sets[unit.slot];
    // The fade may have ended or the group may have been switched off since the unit was queued.
    // All its remaining units are then skipped, and the next output's partition 0 overwrites the
    // unfinished sum.
    if (set == nullptr || ! active[(size_t) g] || ! state.member[(size_t) (unit.slot * numGroups + g)])
        return;

    const auto bins = block + 4;
    auto* sum = state.sum.data();

    if (unit.kind == Unit::multiply)
    {
        // The first partition of an output sets the sum instead of adding to it.
        const auto first = unit.partition == 0;
        // Partition p pairs with the frame p blocks back. Frame f - p plus a response part p
        // blocks later lands at the same output time for every p, so one inverse serves them all.
        const auto f = state.frame - unit.partition;
        const auto t0 = std::max (startTime[(size_t) g], setStart[unit.slot]);
        // This also catches negative frame numbers, since t0 is at least 0, and so keeps the
        // modulo below from going negative.
        if ((f + 1) * block <= t0)
        {
            if (first)
                std::fill (sum, sum + state.stride, 0.0f);
            return; // input from before the group or the set started
        }

        // The inputs' spectra and the matching partitions, multiplied and added two at a time.
        const float* x[maxInputs];
        const float* h[maxInputs];
        int count = 0;
        for (int i = 0; i < numInputs; ++i)
        {
            const auto r = responseOf (g, i);
            if (r < 0 || unit.partition >= set->partitions (2 * r + unit.channel, level_))
                continue;

            // The group started inside this frame, so its gated spectrum stands in for the shared
            // one. A set's start does not cut a frame, as sets start at clock 0 or on a boundary
            // of the largest block.
            if (f * block < t0)
            {
                if (state.gatedFrame[(size_t) g] != f)
                    continue;
                x[count] = state.gated.data() + (size_t) ((g * numInputs + i) * state.stride);
            }
            else
            {
                x[count] = state.history.data() + (size_t) ((i * level.partitions + (int) (f % level.partitions)) * state.stride);
            }
            h[count++] = set->spectrum (2 * r + unit.channel, level_, unit.partition);
        }

        if (count == 0)
        {
            if (first)
                std::fill (sum, sum + state.stride, 0.0f);
            return;
        }

        // Exactly one call may overwrite the sum: the first pair or a lone first input. The
        // remaining inputs are added in pairs, with a single one at the end if their number is
        // odd.
        int i = 0;
        if (count >= 2)
        {
            if (first)
                multiplyAdd2<true> (sum, x[0], h[0], x[1], h[1], bins);
            else
                multiplyAdd2<false> (sum, x[0], h[0], x[1], h[1], bins);
            i = 2;
        }
        else if (first)
        {
            multiplyAdd<true> (sum, x[0], h[0], bins);
            i = 1;
        }
        for (; i + 1 < count; i += 2)
            multiplyAdd2<false> (sum, x[i], h[i], x[i + 1], h[i + 1], bins);
        if (i < count)
            multiplyAdd<false> (sum, x[i], h[i], bins);
        return;
    }

    // Inverse: the summed spectrum back to samples, added into the output ring.
    interleave (sum, complexWork.data(), block);
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (state.inversePlan), reinterpret_cast<fftwf_complex*> (complexWork.data()), realWork.data());

    auto* out = ring (unit.slot, g, unit.channel);
    const auto mask = ringLength - 1;
    // With block 128 and offset 256, frame 10 covers input 1280 to 1407. Its work runs from clock
    // 1408 and its 256 output samples start at 1536, just when the period ends.
    const auto start = (int) ((frameStart + level.offset) & mask);
    // The 2 * block samples may run past the end of the ring; the rest continues at its start. The
    // second half overlaps the next frame's output, and adding the two completes the convolution.
    const auto first = std::min (2 * block, ringLength - start);
    const auto* y = realWork.data();
    add (out + start, y, first);
    add (out, y + first, 2 * block - first);
}

void PartitionedConvolver::runTick() noexcept
{
    if (incoming != nullptr)
    {
        const auto largest = levelPlan.empty() ? tick : levelPlan.back().block;
        // On a multiple of the largest block every level begins a new period, so no queued unit
        // changes set halfway and the new set's start cuts no frame.
        if (clock % largest == 0)
        {
            install (incoming, true);
            incoming = nullptr;
        }
    }

    for (auto& state : states)
    {
        const auto block = state.level.block;
        const auto phase = (int) (clock % block);
        if (phase == 0)
        {
            // The last step of a period already empties the queue, so this normally finds nothing;
            // it makes sure that no unit is lost when beginPeriod() clears the list.
            while (state.next < state.units.size())
                runUnit (state, state.units[state.next++]);
            beginPeriod (state);
        }

        // Level k waits k sixteenths of its period before it starts, so the levels' forward
        // transforms, which all fall due on the same step, land on different steps.
        const auto steps = block / tick, step = phase / tick, wait = state.wait;
        // With block 512, a tick of 32 and a wait of 2 there are 16 steps: step 2 aims for 1/14 of
        // the work and step 8 for half. The last step aims above the total, so rounding cannot
        // leave a unit behind.
        const auto target = step < wait ? 0.0
                            : step + 1 >= steps ? state.total + 1.0
                                                : state.total * (double) (step + 1 - wait) / (double) (steps - wait);
        // Units are not divided, so a step can overshoot its target by part of one unit; the
        // following steps then do less.
        while (state.next < state.units.size() && state.done < target)
        {
            const auto& unit = state.units[state.next++];
            runUnit (state, unit);
            state.done += unit.cost;
        }
    }
}

void PartitionedConvolver::process (const float* const* inputs, float* const* outputs, const bool* groupActive, int n) noexcept
{
    if (n <= 0)
        return;
    // From here on an offered set is faded in at a boundary and no longer installed at once.
    ran = true;

    for (int g = 0; g < numGroups; ++g)
    {
        if (groupActive[g] && ! active[(size_t) g])
        {
            active[(size_t) g] = true;
            // The start can fall anywhere, even inside a tick. The head and the partitions both
            // ignore earlier input for this group, so it does not hear sound from before it was
            // switched on.
            startTime[(size_t) g] = clock;
        }
        else if (! groupActive[g] && active[(size_t) g])
        {
            deactivate (g);
        }
    }

    const auto historyMask = historyLength - 1;
    const auto ringMask = ringLength - 1;

    for (int done = 0; done < n;)
    {
        // The tick's work comes before the ring is read, because the smallest level's result is
        // due at this very sample. The history already holds each frame that ends here.
        if (clock % tick == 0)
            runTick();

        // Segments end at tick boundaries, so a call of any length and alignment meets every tick
        // exactly once.
        const auto k = std::min (n - done, tick - (int) (clock % tick));

        // The input history, each sample written twice so that any window is contiguous.
        for (int i = 0; i < numInputs; ++i)
        {
            auto* h = inputHistory.data() + (size_t) i * (size_t) (2 * historyLength);
            for (int s = 0; s < k; ++s)
            {
                const auto at = (int) ((clock + s) & historyMask);
                h[at] = h[at + historyLength] = inputs[i][done + s];
            }
        }

        for (int g = 0; g < numGroups; ++g)
        {
            // The outputs of an inactive group are not written; they keep what the caller had in
            // them.
            if (! active[(size_t) g])
                continue;

            for (int c = 0; c < 2; ++c)
            {
                float* y = outputs[2 * g + c] + done;
                std::fill (y, y + k, 0.0f);
                float old[tick];

                for (int slot = 0; slot < 2; ++slot)
                {
                    const auto* set = sets[slot];
                    float* target = slot == 0 ? y : old;
                    if (slot == 1)
                    {
                        if (set == nullptr)
                            break;
                        std::fill (old, old + k, 0.0f);
                    }
                    if (set == nullptr)
                        continue;

                    // The direct head: the first taps in the time domain, for zero latency.
                    const auto t0 = std::max (startTime[(size_t) g], setStart[slot]);
                    const float* x[maxInputs];
                    const float* taps[maxInputs];
                    int count = 0;
                    for (int i = 0; i < numInputs; ++i)
                    {
                        const auto r = responseOf (g, i);
                        if (r < 0 || set->length (r) == 0)
                            continue;
                        // w[j] is the input at first + j; the mirrored half keeps the window contiguous.
                        const auto first = clock - (tick - 1);
                        const auto* w = inputHistory.data() + (size_t) i * (size_t) (2 * historyLength) + (first & historyMask);
                        // Input from before the group or set started is replaced with zeros in a
                        // copy, since the history is shared with groups that may still need it.
                        // This also hides the positions before clock 0.
                        if (first < t0)
                        {
                            float* gatedWindow = window.data() + (size_t) i * 2 * tick;
                            for (int j = 0; j < tick - 1 + k; ++j)
                                gatedWindow[j] = first + j < t0 ? 0.0f : w[j];
                            w = gatedWindow;
                        }
                        x[count] = w;
                        taps[count++] = set->head (2 * r + c);
                    }
                    int i = 0;
                    for (; i + 1 < count; i += 2)
                        directHead (target, x[i], taps[i], x[i + 1], taps[i + 1], k);
                    if (i < count)
                        directHead (target, x[i], taps[i], nullptr, nullptr, k);

                    // Segments never cross a step, and the ring's length is a whole number of steps.
                    takeAndClear (target, ring (slot, g, c) + (clock & ringMask), k);
                }

                if (sets[1] != nullptr)
                {
                    // With a fadeLength of 4 the old set's weights are 0.75, 0.5, 0.25 and 0, and
                    // the new set gets the rest. Past the end the weight stays at 0.
                    for (int s = 0; s < k; ++s)
                    {
                        // As JUCE's convolution fades: the old set's weight falls from 1 to 0 in
                        // fadeLength steps, the first step on the first sample.
                        const auto fall = 1.0f - (float) std::min (fadePosition + s + 1, fadeLength) / (float) fadeLength;
                        y[s] = y[s] * (1.0f - fall) + old[s] * fall;
                    }
                }
            }
        }

        if (sets[1] != nullptr)
        {
            // Advanced once all groups are mixed, so that every group and channel uses the same
            // weights for this segment.
            fadePosition += k;
            if (fadePosition >= fadeLength)
                endFade();
        }
        else if (slotOneDirty > 0)
        {
            // Slot 1's rings may still hold output of the faded set: cleared a share per step.
            const auto from = ringLength - slotOneDirty, count = std::min (slotOneDirty, 2048);
            // Spreading the clearing avoids a long pause at the end of a fade. Slot 1 has no set
            // meanwhile, and canOffer() stays false until the last share is done.
            for (int g = 0; g < numGroups; ++g)
                for (int c = 0; c < 2; ++c)
                    std::fill (ring (1, g, c) + from, ring (1, g, c) + from + count, 0.0f);
            slotOneDirty -= count;
        }

        clock += k;
        done += k;
    }
}
} // namespace quernfeld
