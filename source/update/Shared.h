#pragma once

#include "UpdateCheck.h"

#include <memory>

namespace quernfeld
{
/** The one object per process that every processor shares through juce::SharedResourcePointer. */
struct Shared
{
    Shared() : updateCheck (std::make_unique<UpdateCheck>()) {}

    /** Built with the shared object and never started by it: the first editor starts it. */
    std::unique_ptr<UpdateCheck> updateCheck;
};

} // namespace quernfeld
