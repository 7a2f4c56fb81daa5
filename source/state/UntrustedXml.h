#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace quernfeld::state
{
/** Parses XML that came from outside the plug-in (a host's saved state, a preset file).

    The text is the UTF-8 bytes up to the first zero byte or the end of the data, whichever comes
    first; a leading byte-order mark is allowed. expat checks it first: streaming and without
    recursion, with no document type declaration (so no entities and nothing external), and with
    elements nested at most maxXmlDepth deep. Only a document that passes goes on to JUCE's parser,
    which recurses once per level, keeps going after errors and expects valid UTF-8. Anything
    else gives null. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t size);

constexpr int maxXmlDepth = 64;
} // namespace quernfeld::state
