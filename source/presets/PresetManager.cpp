/*
 * Turns a factory row or a preset file into parameter changes and writes the current state back
 * out as a file. Each route to a new current preset (loadFactory(), loadFile(), save()) ends in
 * loaded(), which records name, index and file with a snapshot of the values; isModified() later
 * compares against that snapshot. step() walks the order list() gives and hands each candidate to
 * one of the two loaders. Only step() and save() call onChange here, so a direct caller of a
 * loader has to announce the change itself.
 */
#include "PresetManager.h"

#include "FolderListing.h"
#include "NameCase.h"
#include "Paths.h"
#include "SafeFile.h"
#include "state/StateDocument.h"
#include "state/UntrustedXml.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quernfeld::presets
{
namespace
{
// Kept out of presets throughout: save() strips it, both loaders leave its value alone and
// isModified() ignores it, so browsing presets can't switch the bypass.
const juce::String masterBypassId { "masterBypass" };

/** Sets a parameter as one complete change gesture, and only when it actually moves. */
void setParameter (juce::RangedAudioParameter& parameter, float normalised)
{
    // Without this check, a preset load would send the host a gesture for each parameter that
    // already has its value.
    if (std::abs ((double) parameter.getValue() - (double) normalised) < 1.0e-7)
        return;

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

/** The bytes of a preset file, or nothing when it is not a regular file, cannot be read or is
    larger than the bound. */
std::optional<juce::MemoryBlock> readPresetBytes (const juce::File& file)
{
    return readRegularFile (file, PresetManager::maxFileBytes);
}

/** The children carrying this id, whatever their tag (the tree takes a value from any of them). */
std::vector<juce::XmlElement*> childrenWithId (juce::XmlElement& document, const juce::String& id)
{
    // Collected into a list first, so a caller can remove the children without disturbing the
    // iteration that finds them.
    std::vector<juce::XmlElement*> result;
    for (auto* child : document.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            result.push_back (child);
    return result;
}
} // namespace

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& tree, int stateVersion,
                              std::function<void (juce::XmlElement&, int)> migration, const juce::String& ownTitle,
                              const juce::StringArray& editionTitles, std::vector<FactoryPreset> factoryTable)
    : parameters (tree),
      version (stateVersion),
      migrate (std::move (migration)),
      productName (ownTitle),
      otherProducts (editionTitles),
      factory (std::move (factoryTable))
{
    // Runs from the end because remove() shifts later titles down. With its own title left in,
    // list() would show the user's files twice.
    for (int i = otherProducts.size(); --i >= 0;)
        if (otherProducts[i] == productName)
            otherProducts.remove (i);
}

// Keeps the processor's own order, which the snapshot relies on: value i belongs to parameter i.
std::vector<juce::RangedAudioParameter*> PresetManager::rangedParameters() const
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.push_back (ranged);
    return result;
}

bool PresetManager::isLocked (const juce::String& id) const
{
    // isModified() calls this with the lock already held, which works because a CriticalSection
    // can be entered again by the same thread. Ids are matched with case.
    const juce::ScopedLock sl (lock);
    return lockedParameters.contains (id, false);
}

void PresetManager::loaded (const juce::String& name, int index, const juce::File& file)
{
    // The values are read before the lock is taken, then all four fields change under one lock, so
    // a reader never sees a new name with an old snapshot. An index of -1 marks a preset that came
    // from a file.
    std::vector<float> values;
    for (auto* p : rangedParameters())
        values.push_back (p->getValue());

    const juce::ScopedLock sl (lock);
    currentName = name;
    currentIndex = index;
    currentFile = file;
    snapshot = std::move (values);
}

bool PresetManager::isModified() const
{
    const juce::ScopedLock sl (lock);

    // An empty name means there is no current preset, so there is nothing to differ from.
    if (currentName.isEmpty())
        return false;

    const auto ranged = rangedParameters();
    if (ranged.size() != snapshot.size())
        return true;

    for (size_t i = 0; i < ranged.size(); ++i)
    {
        const auto& id = ranged[i]->getParameterID();
        if (id == masterBypassId || isLocked (id))
            continue;

        // The tolerance is in normalised units: with a snapshot of 0.5, a value of 0.50005 still
        // counts as unchanged and 0.5002 counts as modified.
        if (std::abs (ranged[i]->getValue() - snapshot[i]) > 1.0e-4f)
            return true;
    }

    return false;
}

void PresetManager::loadFactory (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) factory.size()))
        return;

    // Defaults go in first so that a parameter the row doesn't mention can't keep a value from the
    // previous preset.
    for (auto* p : rangedParameters())
        if (p->getParameterID() != masterBypassId && ! isLocked (p->getParameterID()))
            setParameter (*p, p->getDefaultValue());

    const auto& row = factory[(size_t) index];
    for (const auto& [id, value] : row.values)
    {
        auto* p = parameters.getParameter (id);
        if (p == nullptr || id == masterBypassId || isLocked (id))
            continue;

        // Rows hold values in the parameter's own units, so they are converted to 0..1 here.
        setParameter (*p, p->convertTo0to1 (value));
    }

    loaded (row.name, index, {});
}

void PresetManager::step (int delta)
{
    const auto entries = list();
    if (entries.empty())
        return;

    const auto n = (int) entries.size();
    int current = -1;
    for (int i = 0; i < n; ++i)
    {
        const auto& e = entries[(size_t) i];
        // Held only for the comparison and released before anything is loaded, because loading
        // sets parameters and that calls listeners.
        const juce::ScopedLock sl (lock);
        if (currentName.isEmpty())
            continue;
        if ((e.factoryIndex >= 0 && e.factoryIndex == currentIndex)
            || (e.factoryIndex < 0 && currentIndex == -1 && e.file == currentFile))
            current = i;
    }

    // With no current entry, +1 starts at the first and -1 at the last. Otherwise the index wraps:
    // with n = 5, going +1 from 4 gives 10 % 5 = 0, and -1 from 0 gives 4. The second "+ n) % n"
    // covers larger negative steps, where C++'s % is negative: -7 from 0 gives -2, then 3.
    auto k = current < 0 ? (delta < 1 ? n - 1 : 0) : ((n + current + delta) % n + n) % n;
    bool done = false;
    // At most n tries, so a list in which no file loads still ends, with the current preset
    // unchanged.
    for (int tries = 0; tries < n && ! done; ++tries)
    {
        const auto& e = entries[(size_t) k];
        if (e.factoryIndex >= 0)
        {
            loadFactory (e.factoryIndex);
            done = true;
        }
        else
        {
            done = loadFile (e.file);
        }

        if (! done)
            k = ((n + delta + k) % n + n) % n;
    }

    if (done && onChange)
        onChange();
}

//==============================================================================
juce::File PresetManager::folderFor (const juce::String& title)
{
    // "Quernfeld Abc" gives the folder "Abc". A title without the prefix, or with nothing after
    // it, is used whole, so the result doesn't collapse into the shared Presets folder.
    const juce::String prefix { "Quernfeld " };
    auto name = title.fromFirstOccurrenceOf (prefix, false, false);
    if (! title.contains (prefix) || name.isEmpty())
        name = title;

    return applicationSupportFolder().getChildFile ("Quernfeld DSP").getChildFile ("Presets").getChildFile (name);
}

juce::String PresetManager::legalName (const juce::String& name)
{
    // Control characters (line breaks in a "name" attribute, say) become blanks first.
    juce::String s;
    // Walks by character pointer, so each step takes a whole Unicode character rather than a byte.
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        s << ((c < 0x20 || (c >= 0x7f && c < 0xa0)) ? juce::juce_wchar (' ') : c);
    }

    s = juce::File::createLegalFileName (s.trim());

    // No hidden files, no "." or "..", and no "~" that a path could read as a home folder.
    int start = 0;
    // Blanks are skipped along with dots and tildes, so a mixed start such as ". ~ .Pad" is
    // stripped in one pass to "Pad".
    while (start < s.length() && (s[start] == '.' || s[start] == ' ' || s[start] == '~'))
        ++start;
    s = s.substring (start).trim();

    // Counted in UTF-8 bytes because common file systems limit a name to 255 of them. The rest
    // leaves room for the extension and for the longer temporary name used while saving. Whole
    // characters are dropped, so none is cut in half.
    while (s.getNumBytesAsUTF8() > 180)
        s = s.dropLastCharacters (1).trimEnd();

    return s;
}

std::vector<PresetManager::Entry> PresetManager::list() const
{
    std::vector<Entry> entries;
    for (size_t i = 0; i < factory.size(); ++i)
        entries.push_back ({ factory[i].name, (int) i, {}, "Factory" });

    auto scan = [&entries] (const juce::File& folder, const juce::String& section)
    {
        // A folder that was never created just adds no entries.
        if (! folder.isDirectory())
            return;

        auto files = listFiles (folder, juce::String ("*") + fileExtension);

        // By full path ignoring case on every platform and in every locale; names that differ only in
        // case (possible where the file system tells them apart) keep a fixed order.
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
        {
            const auto byCase = compareIgnoringCase (a.getFullPathName(), b.getFullPathName());
            return byCase != 0 ? byCase < 0 : a.getFullPathName().compare (b.getFullPathName()) < 0;
        });

        for (const auto& f : files)
            entries.push_back ({ f.getFileNameWithoutExtension(), -1, f, section });
    };

    scan (folderFor (productName), "User");
    for (const auto& title : otherProducts)
        scan (folderFor (title), title);

    return entries;
}

juce::File PresetManager::currentUserFile() const
{
    // The path is copied under the lock and the disk is checked after it is released, so slow file
    // access can't hold up other threads.
    juce::File file;
    {
        const juce::ScopedLock sl (lock);
        if (currentIndex >= 0)
            return {};
        file = currentFile;
    }

    if (file != juce::File() && file.isAChildOf (folderFor (productName)) && isRegularFile (file))
        return file;

    return {};
}

juce::Result PresetManager::save (const juce::String& name)
{
    const auto legal = legalName (name);
    if (legal.isEmpty())
        return juce::Result::fail ("Please give the preset a name.");

    const auto folder = folderFor (productName);
    if (folder.createDirectory().failed())
        return juce::Result::fail ("Couldn't create " + folder.getFullPathName());

    const auto file = folder.getChildFile (legal + fileExtension);
    const auto saveFailed = juce::Result::fail ("Couldn't save " + file.getFullPathName()
                                                + ". The folder may be read-only.");

    // The file must sit directly in the folder under the legal name, and whatever already has its
    // name must be a file this save may replace (not a folder or a FIFO).
    if (file.getParentDirectory() != folder || file.getFileName() != legal + fileExtension)
        return saveFailed;
    // An existing regular file passes and is overwritten without a question; asking the user first
    // is up to the caller.
    if (file.exists() && ! isRegularFile (file))
        return saveFailed;

    juce::XmlElement root (rootTag);
    root.setAttribute ("product", productName);
    root.setAttribute ("name", legal);

    // The bypass and the host-state attributes are taken out of this XML copy only; the live state
    // keeps them.
    auto document = state::toXml (parameters, version);
    for (auto* child : childrenWithId (*document, masterBypassId))
        document->removeChildElement (child, true);
    for (auto* attribute : state::hostStateAttributes)
        document->removeAttribute (attribute);
    // release() hands the document to root, which deletes it.
    root.addChildElement (document.release());

    // The whole text is built in memory and then swapped in through a temporary file, so a failed
    // write leaves the earlier preset as it was.
    juce::MemoryOutputStream text;
    root.writeTo (text);
    if (! replaceFileContent (file, text.getMemoryBlock()))
        return saveFailed;

    // Reached only after the file is written, so a failed save keeps the previous current preset
    // and its snapshot.
    loaded (legal, -1, file);
    if (onChange)
        onChange();
    return juce::Result::ok();
}

void PresetManager::keepCurrentValue (juce::XmlElement& document, const juce::String& id) const
{
    auto* p = parameters.getParameter (id);
    if (p == nullptr)
        return;

    // The document stores values in the parameter's own units, not 0..1.
    const auto current = (double) p->convertFrom0to1 (p->getValue());

    // Every child carrying the id gets the current value: with duplicates, a later one would
    // otherwise win when the tree takes the state.
    auto children = childrenWithId (document, id);
    // A document that lacks the id gets a child for it, so the outcome doesn't depend on how the
    // load treats an absent parameter.
    if (children.empty())
    {
        auto* child = document.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        children.push_back (child);
    }

    for (auto* child : children)
        child->setAttribute ("value", current);
}

bool PresetManager::loadFile (const juce::File& file)
{
    const auto bytes = readPresetBytes (file);
    if (! bytes.has_value())
        return false;

    // Every check up to the product comparison comes before the first parameter change, so a
    // rejected file leaves the sound and the current preset alone.
    const auto root = state::parseUntrustedXml (bytes->getData(), bytes->getSize());
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase (rootTag))
        return false;

    const auto stateType = parameters.state.getType().toString();
    const juce::XmlElement* found = nullptr;
    for (auto* child : root->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase (stateType))
        {
            found = child;
            break;
        }
    }
    if (found == nullptr)
        return false;

    // A copy, because the kept values are written into it before loading.
    juce::XmlElement document (*found);
    const auto product = root->getStringAttribute ("product");

    if (product == productName)
    {
        // This edition's own files load as a whole state, which can't skip single parameters. The
        // bypass and the locked ones are therefore overwritten in the document with their present
        // values, and the load sets them to what they already are.
        keepCurrentValue (document, masterBypassId);

        juce::StringArray locked;
        {
            const juce::ScopedLock sl (lock);
            locked = lockedParameters;
        }
        for (const auto& id : locked)
            keepCurrentValue (document, id);

        state::loadXml (parameters, version, migrate, document);

        // Repeats each parameter's present value to its listeners, including those the load didn't
        // move.
        for (auto* p : rangedParameters())
            p->sendValueChangedMessageToListeners (p->getValue());
    }
    else if (otherProducts.contains (product, false))
    {
        // A sibling's file is applied one parameter at a time, so migration has to run before ids
        // and values are read. Parameters the file doesn't mention keep their current values;
        // there is no reset to defaults as in loadFactory().
        state::migrateDocument (document, version, migrate);

        for (auto* child : document.getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");
            auto* p = parameters.getParameter (id);
            if (p == nullptr || id == masterBypassId || isLocked (id))
                continue;

            // A missing value becomes NaN, which the finite check below turns into a skip.
            const auto value = child->hasAttribute ("value") ? readNumber (child->getStringAttribute ("value"))
                                                             : std::numeric_limits<double>::quiet_NaN();
            const auto& range = p->getNormalisableRange();
            // The margin lets through rounding in the stored text: for a range of 0 to 1, 1.0005
            // is accepted and 1.01 is skipped, leaving that parameter as it was.
            if (! std::isfinite (value) || value < (double) range.start - 0.001 || value > (double) range.end + 0.001)
                continue;

            setParameter (*p, p->convertTo0to1 ((float) value));
        }
    }
    else
    {
        return false;
    }

    // The stored name may later be saved under, so it gets the file-name-safe form (no change for
    // any name this family wrote); a name with nothing legal in it falls back to the file's name.
    auto name = file.getFileNameWithoutExtension();
    // With no attribute the file's name stands, and "..." falls back to it as well. An attribute
    // that is present but empty gives an empty name, which isModified() and step() treat as no
    // current preset.
    if (root->hasAttribute ("name"))
    {
        const auto stored = root->getStringAttribute ("name");
        const auto legal = legalName (stored);
        if (stored.isEmpty() || legal.isNotEmpty())
            name = legal;
    }

    loaded (name, -1, file);
    return true;
}
} // namespace quernfeld::presets
