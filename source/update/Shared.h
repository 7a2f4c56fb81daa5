#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quernfeld
{

/** Looks up, once a day at most, whether a newer version of this edition is out. Built with the
    process's shared object; nothing starts it until an editor asks. */
class UpdateCheck
{
public:
    UpdateCheck() = default;
};

/** The one object per process that every processor shares through juce::SharedResourcePointer. */
struct Shared
{
    Shared() : updateCheck (std::make_unique<UpdateCheck>()) {}

    std::unique_ptr<UpdateCheck> updateCheck;
};

} // namespace quernfeld
