#include "FactoryPresets.h"

namespace quernfeld::effects
{
std::vector<presets::FactoryPreset> reverbPresets()
{
    return { { "Default", {}, {} } };
}
} // namespace quernfeld::effects
