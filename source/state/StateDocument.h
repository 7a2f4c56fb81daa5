#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace quernfeld
{
/** Reads the number at the start of a text (leading white space skipped; no number gives 0).
    Infinity and NaN spelled out are read as such, so callers can refuse them. */
double readNumber (const juce::String& text);
}

namespace quernfeld::state
{
using Migration = std::function<void (juce::XmlElement&, int)>;

/** The parameter tree as a state document: a "Parameters" root with one PARAM child per
    parameter and the attribute "stateVersion". */
std::unique_ptr<juce::XmlElement> toXml (juce::AudioProcessorValueTreeState& tree, int version);

/** Runs migrate on the document for every version from its "stateVersion" (1 when it has none; 0
    when it is below 0) up to currentVersion - 1; the attribute itself is left as it was. */
void migrateDocument (juce::XmlElement& document, int currentVersion, const Migration& migrate);

/** Brings a state document up to the current version and makes it the tree's state. Parameters
    that the document lacks, or holds as non-finite numbers, take their defaults. */
void loadXml (juce::AudioProcessorValueTreeState& tree, int currentVersion, const Migration& migrate,
              juce::XmlElement document);

/** The attributes that only a host state carries on the document's root. */
extern const char* const hostStateAttributes[3];
} // namespace quernfeld::state
