// The host's saved state: any bytes through setStateInformation. Whatever a state restores must
// save and restore again to the same bytes.

#include "FuzzHost.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& h = fuzz::host();
    h.reset();
    h.processor->setStateInformation (data, (int) size);

    juce::MemoryBlock saved, again;
    h.processor->getStateInformation (saved);
    h.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    h.processor->getStateInformation (again);
    if (saved != again)
        std::abort();

    return 0;
}
