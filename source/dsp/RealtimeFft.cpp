#include "RealtimeFft.h"

#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>

#include <atomic>
#include <complex>
#include <mutex>
#include <vector>

// juce::dsp::FFT picks the engine of highest priority among those registered through its internal
// FFT::Engine list. The three definitions below are JUCE's own (juce_FFT.cpp), repeated token for
// token as the language requires of a class defined in more than one file; they exist only so that
// one more engine can register. Any other JUCE version must be checked against them first.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "check the FFT engine definitions below against this JUCE's juce_FFT.cpp");

namespace juce
{
namespace dsp
{

struct FFT::Instance
{
    virtual ~Instance() = default;
    virtual void perform (const Complex<float>* input, Complex<float>* output, bool inverse) const noexcept = 0;
    virtual void performRealOnlyForwardTransform (float*, bool) const noexcept = 0;
    virtual void performRealOnlyInverseTransform (float*) const noexcept = 0;
};

struct FFT::Engine
{
    Engine (int priorityToUse) : enginePriority (priorityToUse)
    {
        auto& list = getEngines();
        list.add (this);
        std::sort (list.begin(), list.end(), [] (Engine* a, Engine* b) { return b->enginePriority < a->enginePriority; });
    }

    virtual ~Engine() = default;

    virtual FFT::Instance* create (int order) const = 0;

    //==============================================================================
    static FFT::Instance* createBestEngineForPlatform (int order)
    {
        for (auto* engine : getEngines())
            if (auto* instance = engine->create (order))
                return instance;

        jassertfalse;  // This should never happen as the fallback engine should always work!
        return nullptr;
    }

private:
    static Array<Engine*>& getEngines()
    {
        static Array<Engine*> engines;
        return engines;
    }

    int enginePriority; // used so that faster engines have priority over slower ones
};

template <typename InstanceToUse>
struct FFT::EngineImpl  : public FFT::Engine
{
    EngineImpl() : FFT::Engine (InstanceToUse::priority)        {}
    FFT::Instance* create (int order) const override            { return InstanceToUse::create (order); }
};

} // namespace dsp
} // namespace juce

namespace quernfeld
{
namespace
{
constexpr unsigned int planFlags = FFTW_UNALIGNED | FFTW_ESTIMATE;
std::atomic<int> transformsMade { 0 };


/** FFTW with out-of-place plans: each transform copies through a buffer of its own. */
struct RealtimeFftw : juce::dsp::FFT::Instance
{
    // Above JUCE's own FFTW engine (3), below the vendor libraries it would use on other platforms.
    static constexpr int priority = 6;

    static RealtimeFftw* create (int order)
    {
        if (order < 1 || order > 24)
            return nullptr;

        transformsMade.fetch_add (1);
        return new RealtimeFftw (1 << order);
    }

    explicit RealtimeFftw (int sizeToUse) : size (sizeToUse), work ((size_t) (2 * sizeToUse + 2)), other ((size_t) (2 * sizeToUse + 2))
    {
        const std::lock_guard<std::mutex> lock (fftwPlannerLock());
        auto* real = work.data();
        auto* complex = reinterpret_cast<fftwf_complex*> (other.data());
        forward = fftwf_plan_dft_r2c_1d (size, real, complex, planFlags);
        inverse = fftwf_plan_dft_c2r_1d (size, complex, real, planFlags);
        complexForward = fftwf_plan_dft_1d (size, reinterpret_cast<fftwf_complex*> (real), complex, FFTW_FORWARD, planFlags);
        complexInverse = fftwf_plan_dft_1d (size, reinterpret_cast<fftwf_complex*> (real), complex, FFTW_BACKWARD, planFlags);
    }

    ~RealtimeFftw() override
    {
        const std::lock_guard<std::mutex> lock (fftwPlannerLock());
        for (auto plan : { forward, inverse, complexForward, complexInverse })
            if (plan != nullptr)
                fftwf_destroy_plan (plan);
    }

    void perform (const juce::dsp::Complex<float>* input, juce::dsp::Complex<float>* output, bool inverseTransform) const noexcept override
    {
        // The plan is out of place: go through the work buffer when the caller works in place.
        auto* source = reinterpret_cast<fftwf_complex*> (const_cast<juce::dsp::Complex<float>*> (input));
        if (input == output)
        {
            std::copy (input, input + size, reinterpret_cast<juce::dsp::Complex<float>*> (work.data()));
            source = reinterpret_cast<fftwf_complex*> (work.data());
        }

        fftwf_execute_dft (inverseTransform ? complexInverse : complexForward, source, reinterpret_cast<fftwf_complex*> (output));

        if (inverseTransform)
            juce::FloatVectorOperations::multiply (reinterpret_cast<float*> (output), 1.0f / (float) size, size * 2);
    }

    void performRealOnlyForwardTransform (float* data, bool ignoreNegativeFrequencies) const noexcept override
    {
        std::copy (data, data + size, work.data());
        auto* out = reinterpret_cast<juce::dsp::Complex<float>*> (data);
        fftwf_execute_dft_r2c (forward, work.data(), reinterpret_cast<fftwf_complex*> (data));

        if (! ignoreNegativeFrequencies)
            for (int i = size >> 1; i < size; ++i)
                out[i] = std::conj (out[size - i]);
    }

    void performRealOnlyInverseTransform (float* data) const noexcept override
    {
        // c2r overwrites its input: run it on a copy of the spectrum.
        std::copy (data, data + size + 2, other.data());
        fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (other.data()), data);
        juce::FloatVectorOperations::multiply (data, 1.0f / (float) size, size);
    }

    const int size;
    mutable std::vector<float> work, other;
    fftwf_plan forward = nullptr, inverse = nullptr, complexForward = nullptr, complexInverse = nullptr;
};

#if QUERNFELD_FFTW
juce::dsp::FFT::EngineImpl<RealtimeFftw> realtimeFftwEngine;
#endif
} // namespace

bool realtimeFftInstalled() noexcept
{
    const auto before = transformsMade.load();
    const juce::dsp::FFT probe (2);
    return transformsMade.load() != before;
}

unsigned int realtimeFftPlanFlags() noexcept { return planFlags; }

std::mutex& fftwPlannerLock() noexcept
{
    static std::mutex lock;
    return lock;
}
} // namespace quernfeld
