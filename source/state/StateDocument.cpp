#include "StateDocument.h"

#include <cmath>
#include <cstdlib>

namespace quernfeld
{
double readNumber (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    const auto lower = trimmed.toLowerCase();
    const auto sign = lower.startsWithChar ('-') ? -1.0 : 1.0;
    const auto body = lower.trimCharactersAtStart ("+-");

    if (body.startsWith ("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (body.startsWith ("inf"))
        return sign * std::numeric_limits<double>::infinity();

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    return end == utf8.c_str() ? 0.0 : value;
}
} // namespace quernfeld

namespace quernfeld::state
{
const char* const hostStateAttributes[3] = { "preset", "presetModified", "locked" };

std::unique_ptr<juce::XmlElement> toXml (juce::AudioProcessorValueTreeState& tree, int version)
{
    auto xml = tree.copyState().createXml();
    xml->setAttribute ("stateVersion", version);
    return xml;
}

void migrateDocument (juce::XmlElement& document, int currentVersion, const Migration& migrate)
{
    if (! migrate)
        return;

    auto version = document.hasAttribute ("stateVersion") ? document.getIntAttribute ("stateVersion") : 1;
    for (version = std::max (version, 0); version < currentVersion; ++version)
        migrate (document, version);
}

void loadXml (juce::AudioProcessorValueTreeState& tree, int currentVersion, const Migration& migrate,
              juce::XmlElement document)
{
    const auto stateType = tree.state.getType().toString();
    if (! document.getTagName().equalsIgnoreCase (stateType))
        return;

    // Keep the tree's own type whatever case the document used, so later saves write it unchanged.
    document.setTagName (stateType);

    migrateDocument (document, currentVersion, migrate);

    for (auto* parameter : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();
        const auto defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        bool found = false;

        // Every child with this id is checked, whatever its tag: the tree takes a value from any
        // child carrying the id, so neither a duplicate nor another element may bring a bad one in.
        for (auto* child : document.getChildIterator())
        {
            if (child->getStringAttribute ("id") != id)
                continue;

            found = true;
            if (! child->hasAttribute ("value") || ! std::isfinite (readNumber (child->getStringAttribute ("value"))))
                child->setAttribute ("value", defaultValue);
        }

        if (! found)
        {
            auto* child = document.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            child->setAttribute ("value", defaultValue);
        }
    }

    document.setAttribute ("stateVersion", currentVersion);

    // What only a host state carries never becomes part of the tree (and so of a preset file).
    for (auto* attribute : hostStateAttributes)
        document.removeAttribute (attribute);

    tree.replaceState (juce::ValueTree::fromXml (document));

    // The tree passes over a value it believes unchanged, and an on/off parameter keeps the fraction
    // a host wrote (0.8 counts as on, like the 1 the document holds). Left alone, a switch would come
    // back at 0.8 or at 1 depending on what was written before; it is put at the loaded value exactly.
    for (auto* parameter : tree.processor.getParameters())
    {
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) == nullptr)
            continue;

        const auto exact = parameter->getValue() >= 0.5f ? 1.0f : 0.0f;
        if (parameter->getValue() != exact)
            parameter->setValueNotifyingHost (exact);
    }
}
} // namespace quernfeld::state
