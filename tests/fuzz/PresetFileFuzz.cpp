// A preset file: any bytes written to a file in the user's preset folder and loaded with loadFile,
// then the preset list read.

#include "FuzzHost.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = fuzz::host();
    h.reset();

    auto& presets = h.processor->presetManager;
    const auto file = presets.folderFor ("Quernfeld Reverb").getChildFile ("Fuzz.quernfeld-preset");
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data, size))
        std::abort();

    presets.loadFile (file);
    presets.list();
    return 0;
}
