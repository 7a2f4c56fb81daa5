#pragma once

#include <mutex>

namespace quernfeld
{
/** JUCE's own FFTW engine runs FFTW's plans in place, and FFTW's in-place real transforms of 256
    points and more take heap memory on every run, which must never happen on the audio thread.
    This file puts an FFTW engine of our own in front of JUCE's: out-of-place plans on a work buffer
    that each transform owns, so running a juce::dsp::FFT never touches the heap. (The room's own
    convolver calls FFTW directly, on out-of-place plans as well.)

    True once that engine is in place (it registers while the program starts); calling it keeps the
    engine in the link. */
bool realtimeFftInstalled() noexcept;

/** The planning flags of that engine, so a test can check its results against FFTW's own. */
unsigned int realtimeFftPlanFlags() noexcept;

/** FFTW's planner is not thread-safe: every FFTW plan in the process is made and destroyed under
    this lock. */
std::mutex& fftwPlannerLock() noexcept;
} // namespace quernfeld
