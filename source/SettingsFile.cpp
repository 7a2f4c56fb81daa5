#include "SettingsFile.h"

#include "presets/SafeFile.h"
#include "state/UntrustedXml.h"

#include <map>

namespace quernfeld::window
{
SettingsFile::SettingsFile (const juce::File& path, const Options& storeOptions)
    : juce::PropertiesFile (juce::File(), storeOptions), target (path)
{
    const auto bytes = readRegularFile (target, maxBytes);
    const auto document = bytes ? state::parseUntrustedXml (bytes->getData(), bytes->getSize()) : nullptr;
    if (document == nullptr || ! document->getTagName().equalsIgnoreCase ("PROPERTIES"))
        return;

    // As JUCE reads it (an element inside a VALUE is its value, as text; of two entries with one name
    // the later wins), but gathered in a map first: adding them one by one searches all the names
    // added before, each time. The entries thus come in the order of their names.
    std::map<juce::String, juce::String> entries;
    for (auto* entry : document->getChildWithTagNameIterator ("VALUE"))
        if (const auto name = entry->getStringAttribute ("name"); name.isNotEmpty())
            entries[name] = entry->getFirstChildElement() != nullptr
                                ? entry->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                : entry->getStringAttribute ("val");
    getAllProperties().addMap (entries);
}

void SettingsFile::propertyChanged()
{
    sendChangeMessage();

    // Nothing is reported when the file cannot be written: the window works on without it.
    if (target.isDirectory() || ! target.getParentDirectory().createDirectory().wasOk())
        return;

    juce::XmlElement document ("PROPERTIES");
    const auto& all = getAllProperties();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* entry = document.createNewChildElement ("VALUE");
        entry->setAttribute ("name", all.getAllKeys()[i]);
        const auto& value = all.getAllValues()[i];
        if (auto element = state::parseUntrustedXml (value.toRawUTF8(), value.getNumBytesAsUTF8()))
            entry->addChildElement (element.release()); // a value that is XML stays XML
        else
            entry->setAttribute ("val", value);
    }

    const auto text = document.toString();
    replaceFileContent (target, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
} // namespace quernfeld::window
