#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quernfeld::state
{
/** Parses XML text that came from outside the plug-in (a host's saved state, a preset file).

    Refused, giving null: a document type declaration (JUCE's parser would expand its entities
    recursively and read an external subset from disk) and elements nested deeper than
    maxXmlDepth (the parser recurses once per level). Otherwise the result of
    juce::XmlDocument::parse on the text, which never opens a file. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

constexpr int maxXmlDepth = 64;
} // namespace quernfeld::state
