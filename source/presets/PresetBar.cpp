/*
 * Draws the preset strip and turns each click into a preset command. One set of measurements
 * places the painted parts and the click zones, so a release becomes a zone, and the zone becomes
 * a step, a save, a menu or the help panel. Menus and questions answer later: each callback
 * carries what it needs by value and a safe pointer to the bar, then continues in a second method
 * such as listChosen or saveNow. The current preset belongs to the manager and is read here under
 * its lock, while a timer keeps the last seen name and modified flag for painting.
 */
#include "PresetBar.h"

#include "HelpOverlay.h"
#include "NameCase.h"
#include "PresetDialogs.h"

#include "FaceplateWidgets/FaceplateLookAndFeel.h"

#include <algorithm>

namespace quernfeld::presets
{
namespace
{
using namespace barColours;

// The group is 76 for the label, a gap of 16, then 518 from the box's left edge to the end of the
// menu button: 610 in all. The box's 400 by 34 also appears as plain numbers in Geometry::nameBox
// and in paint, so a change here has to be made there too.
constexpr float groupWidth = 610.0f;
constexpr float boxWidth = 400.0f;
constexpr float boxHeight = 34.0f;
constexpr float arrowWidth = 34.0f;

juce::String quoted (const juce::String& s)
{
    return "\"" + s + "\"";
}

// The starting value of the public tips member, which openHelp hands to the help panel each time
// it opens.
std::vector<PresetBar::Tip> generalTips()
{
    return { { "Drag up or right", "Turns a knob" },
             { "Shift-drag", "Fine adjustment" },
             { "Double-click a knob", "Back to its default" },
             { "Click a printed value", "Jumps the knob straight to it" },
             { "Rest the pointer on a knob", "Shows its value" },
             { "Click the preset name", "Lists every preset; the arrows step through them" } };
}
} // namespace

//==============================================================================
PresetBar::Geometry PresetBar::geometryFor (float width, float height)
{
    // For a bar of 1000 by 61.4 the group starts at 195, the box at 287, the area above the rule
    // is 60 high and the box top is at 13. In a bar narrower than 610 the group's left edge goes
    // negative.
    Geometry g;
    g.width = width;
    g.height = height;
    g.group = (width - groupWidth) * 0.5f;
    g.box = g.group + 76.0f + 16.0f;
    g.above = height - 1.4f;
    g.boxTop = (g.above - boxHeight) * 0.5f;
    return g;
}

PresetBar::Geometry PresetBar::geometry() const
{
    return geometryFor ((float) getWidth(), (float) getHeight());
}

juce::Font PresetBar::fontOf (const juce::Typeface::Ptr& typeface, float height, float kerning)
{
    juce::Font font (typeface);
    font.setHeight (height);
    font.setExtraKerningFactor (kerning);
    return font;
}

// The manager is held by reference and polled by the timer, so it must outlive the bar.
PresetBar::PresetBar (PresetManager& m, std::shared_ptr<Dialogs> d)
    : tips (generalTips()),
      manager (m),
      typeface (createFaceplateTypeface()),
      revealFolder ([] (const juce::File& folder) { folder.revealToUser(); }),
      dialogs (d != nullptr ? std::move (d) : std::make_shared<AlertDialogs>())
{
    setTitle ("Presets");
    setRepaintsOnMouseActivity (true);
    startTimer (200);
}

// The Dialogs object is shared and may have other holders, so its windows are closed here
// explicitly instead of relying on its destructor.
PresetBar::~PresetBar()
{
    // Answers still on their way find the bar gone (their safe pointers) and do nothing.
    dialogs->closeAll();
}

//==============================================================================
int PresetBar::zoneAt (juce::Point<float> p) const
{
    // Every range includes its left or top edge and excludes its right or bottom one, so
    // neighbouring zones never both claim a point: box + 480 belongs to the menu, not to SAVE.
    const auto g = geometry();
    const auto x = p.x;
    const auto y = p.y;

    if (x >= g.box && y >= g.boxTop && y < g.boxTop + boxHeight && x < g.box + boxWidth)
    {
        // Inside the box the first 34 units step back, the last 34 step forward and the 332
        // between them open the list.
        if (x < g.box + arrowWidth)
            return previousZone;
        if (x >= g.box + boxWidth - arrowWidth)
            return nextZone;
        return nameZone;
    }

    // Save, menu and help take the full height above the rule, not just the height of the box,
    // which gives their small texts a larger target. The 22 units between the box and SAVE belong
    // to no zone.
    const bool aboveRule = y >= 0.0f && y < g.above;
    if (aboveRule && x >= g.box + 422.0f && x < g.box + 480.0f)
        return saveZone;
    if (aboveRule && x >= g.box + 480.0f && x < g.box + 518.0f)
        return menuZone;
    if (aboveRule && x >= g.width - 52.0f && x < g.width - 12.0f)
        return helpZone;
    return noZone;
}

juce::String PresetBar::nameText() const
{
    juce::String name;
    {
        // Only the copy is made under the lock; the text is built after it is released.
        const juce::ScopedLock sl (manager.lock);
        name = manager.currentName;
    }

    if (name.isEmpty())
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));

    name = upperCased (name);
    // The star comes from the flag the timer last stored, not from the manager, so it can trail a
    // change by one poll. The name itself is read fresh.
    return shownModified ? name + " *" : name;
}

void PresetBar::paint (juce::Graphics& g)
{
    const auto geo = geometry();
    // The hover is worked out anew at each paint and not stored. With the pointer elsewhere it is
    // noZone, which matches none of the parts, so nothing is highlighted.
    const auto hovered = isMouseOver (false) ? zoneAt (getMouseXYRelative().toFloat()) : (int) noZone;
    auto colourFor = [hovered] (int zone) { return hovered == zone ? amberHovered : amber; };

    g.fillAll (background);

    g.setColour (rule);
    g.fillRect (juce::Rectangle<float> (0.0f, geo.height - 1.4f, geo.width, 1.4f));

    g.setColour (label);
    g.setFont (fontOf (typeface, 11.0f, 0.32f));
    g.drawText ("PRESET", juce::Rectangle<float> (geo.group, 0.0f, 76.0f, geo.above), juce::Justification::centredRight, true);

    const auto box = geo.nameBox();
    g.setColour (boxFill);
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (boxOutline);
    // The outline is 1.4 thick and is drawn centred on its path, so the path is inset by 0.7 on
    // each side (400 - 1.4 = 398.6) to keep the stroke within the box.
    g.drawRoundedRectangle ({ box.getX() + 0.7f, box.getY() + 0.7f, 398.6f, 32.6f }, 5.0f, 1.4f);

    g.setFont (fontOf (typeface, 19.0f, 0.0f));
    g.setColour (colourFor (previousZone));
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9")), juce::Rectangle<float> (geo.box, geo.boxTop, 34.0f, 34.0f),
                juce::Justification::centred, true);
    g.setColour (colourFor (nextZone));
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xba")),
                juce::Rectangle<float> (geo.box + 366.0f, geo.boxTop, 34.0f, 34.0f), juce::Justification::centred, true);

    g.setFont (fontOf (typeface, 14.0f, 0.12f));
    g.setColour (hovered == nameZone ? nameHovered : barColours::name);
    // The text area leaves 38 units on each side for the arrows (400 - 76 = 324). A long name is
    // squeezed to no less than 75% of its width before it is cut short with an ellipsis.
    g.drawFittedText (nameText(), juce::Rectangle<int> (juce::roundToInt (geo.box + 38.0f), juce::roundToInt (geo.boxTop), 324, 34),
                      juce::Justification::centred, 1, 0.75f);

    g.setFont (fontOf (typeface, 12.0f, 0.22f));
    g.setColour (colourFor (saveZone));
    g.drawText ("SAVE", juce::Rectangle<float> (geo.box + 422.0f, 0.0f, 58.0f, geo.above), juce::Justification::centred, true);

    g.setFont (fontOf (typeface, 18.0f, 0.0f));
    g.setColour (colourFor (menuZone));
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xc2\xb7\xc2\xb7\xc2\xb7")), geo.menuButton(), juce::Justification::centred, true);

    g.setColour (colourFor (helpZone));
    // The circle is 22 wide, from width - 43 to width - 21, which centres it in the help zone that
    // zoneAt tests.
    const juce::Point<float> c (geo.width - 43.0f, (geo.above - 22.0f) * 0.5f);
    g.drawEllipse (c.x + 0.7f, c.y + 0.7f, 20.6f, 20.6f, 1.4f);
    g.setFont (fontOf (typeface, 13.0f, 0.0f));
    g.drawText ("?", juce::Rectangle<float> (c.x + 0.3f, c.y + 0.5f, 22.0f, 22.0f), juce::Justification::centred, true);
}

// The repaint on mouse activity set in the constructor covers entering, leaving and pressing, but
// not moving within the bar. Without this the highlight would not follow the pointer from one part
// to the next.
void PresetBar::mouseMove (const juce::MouseEvent&)
{
    repaint();
}

void PresetBar::timerCallback()
{
    const bool modified = manager.isModified();
    juce::String name;
    {
        const juce::ScopedLock sl (manager.lock);
        name = manager.currentName;
    }

    // Repaints only on a difference, so an idle bar costs no drawing. Both values are stored
    // together, as nameText takes its star from shownModified.
    if (modified != shownModified || name != shownName)
    {
        shownModified = modified;
        shownName = name;
        repaint();
    }
}

//==============================================================================
void PresetBar::mouseUp (const juce::MouseEvent& e)
{
    // A press that turned into a drag runs no command, even when it ends on a button.
    if (e.mouseWasDraggedSinceMouseDown())
        return;

    click (zoneAt (e.position));
}

void PresetBar::click (int zone)
{
    switch (zone)
    {
        case previousZone: manager.step (-1); break;
        case nextZone: manager.step (1); break;
        case nameZone: showList(); break;
        case saveZone:
            // The current user file is saved in place; any other file the name leads to is only
            // replaced after asking (saveNamed), and anything else asks for a name first.
            if (const auto entry = currentUserEntry())
                saveNamed (entry->name);
            else
                saveAs();
            break;
        case menuZone: showMenu(); break;
        case helpZone: openHelp(); break;
        default: break;
    }
}

std::optional<PresetManager::Entry> PresetBar::currentUserEntry() const
{
    const auto file = manager.currentUserFile();
    // An empty path means that the current preset is not a file of the user's own. The index -1 in
    // the entry below marks it as a file instead of a factory preset, which deleteEntry checks.
    if (file.getFullPathName().isEmpty())
        return {};

    const juce::ScopedLock sl (manager.lock);
    return PresetManager::Entry { manager.currentName, -1, file, "User" };
}

juce::PopupMenu::Options PresetBar::menuOptions (juce::Rectangle<float> area) const
{
    const auto screenArea = localAreaToGlobal (area.getSmallestIntegerContainer());
    // The order matters: setting the target component also sets the target area to the whole bar,
    // so the narrower area has to come after it.
    return juce::PopupMenu::Options()
        .withTargetComponent (const_cast<PresetBar*> (this))
        .withTargetScreenArea (screenArea);
}

//==============================================================================
juce::PopupMenu PresetBar::buildMenu (const std::optional<PresetManager::Entry>& entry) const
{
    juce::PopupMenu menu;
    if (versionText.isNotEmpty())
    {
        // Disabled, so this line only informs and its id never arrives in menuChosen.
        menu.addItem (4, versionText, false);
        menu.addSeparator();
    }

    menu.addItem (1, "Save as...");
    menu.addItem (2, entry.has_value() ? "Delete " + quoted (entry->name) : juce::String ("Delete"), entry.has_value());
    menu.addItem (3, "Show presets folder");

    if (onWindowSize)
    {
        juce::PopupMenu sizes;
        // The ids are the percentage plus 100 (200, 225 and 250), which keeps them clear of the
        // fixed items 1 to 4. menuChosen subtracts the 100 again.
        for (const int percent : { 100, 125, 150 })
            sizes.addItem (percent + 100, juce::String (percent) + "%", true, windowPercent == percent);

        menu.addSeparator();
        menu.addSubMenu ("Size", sizes);
    }
    return menu;
}

void PresetBar::menuChosen (int result, const std::optional<PresetManager::Entry>& entry)
{
    if (result == 1)
    {
        saveAs();
    }
    else if (result == 2)
    {
        // This is the entry from when the menu opened, so the preset deleted is the one the menu
        // item named, even if another has been loaded since.
        if (entry.has_value())
            confirmDelete (*entry);
    }
    else if (result == 3)
    {
        const auto folder = PresetManager::folderFor (manager.productName);
        if (! folder.isDirectory())
            folder.createDirectory();
        if (revealFolder)
            revealFolder (folder);
    }
    else if (result >= 101 && onWindowSize)
    {
        // Stored before the callback runs, so code called from it already sees the new size, and
        // the next menu ticks it.
        windowPercent = result - 100;
        onWindowSize (result - 100);
    }
}

juce::PopupMenu PresetBar::buildList (const std::vector<PresetManager::Entry>& entries) const
{
    // JUCE's menu window asks the X server whether it is showing once per item whenever it scrolls or
    // moves its items, so a window of thousands of items takes seconds per wheel step and seems frozen
    // (keys, Escape included, wait behind it). A long section is therefore split into submenus of
    // consecutive entries, and no window holds more than a few hundred items.
    constexpr size_t longestFlatSection = 250;
    constexpr size_t mostSubmenus = 100;      // per section
    constexpr size_t shortestSubmenu = 100;

    // The current preset, read once for the whole list.
    bool anyCurrent = false;
    int currentIndex = -1;
    juce::File currentFile;
    {
        const juce::ScopedLock sl (manager.lock);
        anyCurrent = manager.currentName.isNotEmpty();
        currentIndex = manager.currentIndex;
        currentFile = manager.currentFile;
    }

    // Adds entry i as item i + 1, ticked when it is the current preset; returns the tick.
    const auto addEntry = [&] (juce::PopupMenu& to, size_t i)
    {
        const auto& entry = entries[i];
        // A factory entry is matched by index and a file entry by its path, the latter only while
        // no factory preset is current. Names are not compared, so two presets with the same name
        // are not both ticked.
        const bool ticked = anyCurrent
                            && (entry.factoryIndex >= 0 ? entry.factoryIndex == currentIndex
                                                        : currentIndex == -1 && entry.file == currentFile);
        // Id 0 means a dismissed menu, so the ids start at 1; listChosen takes the 1 off again.
        to.addItem ((int) i + 1, entry.name, true, ticked);
        return ticked;
    };

    juce::PopupMenu menu;
    juce::String section;

    for (size_t start = 0; start < entries.size();)
    {
        // Finds the end of the run of neighbouring entries that share a section. The list must
        // arrive grouped by section, or a section would get its header more than once.
        auto end = start + 1;
        while (end < entries.size() && entries[end].section == entries[start].section)
            ++end;

        if (entries[start].section != section)
        {
            section = entries[start].section;
            menu.addSectionHeader (section == "Factory" ? juce::String ("Factory presets")
                                   : section == "User"  ? juce::String ("User")
                                                        : "From " + section);
        }

        const auto count = end - start;
        if (count <= longestFlatSection)
        {
            for (auto i = start; i < end; ++i)
                addEntry (menu, i);
        }
        else
        {
            // The division rounds up. 251 entries give 3, raised to 100, so the submenus hold 100,
            // 100 and 51; 25000 entries give 250 each in 100 submenus.
            const auto perSubmenu = std::max (shortestSubmenu, (count + mostSubmenus - 1) / mostSubmenus);
            for (auto first = start; first < end; first += perSubmenu)
            {
                const auto last = std::min (first + perSubmenu, end) - 1;
                juce::PopupMenu part;
                bool ticked = false;
                // addEntry must stand on the left of the "or": the other way round, the entries
                // after the ticked one would be skipped and missing from the submenu.
                for (auto i = first; i <= last; ++i)
                    ticked = addEntry (part, i) || ticked;
                // The submenu's own item carries the tick too, so the current preset can be found
                // without opening each one.
                menu.addSubMenu (entries[first].name + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 ")) + entries[last].name,
                                 std::move (part), true, nullptr, ticked);
            }
        }
        start = end;
    }
    return menu;
}

void PresetBar::listChosen (int result, const std::vector<PresetManager::Entry>& entries)
{
    // Drops the 0 of a dismissed menu and any id beyond the list before it is used as an index.
    if (result <= 0 || result > (int) entries.size())
        return;

    const auto entry = entries[(size_t) result - 1];
    if (entry.factoryIndex >= 0)
    {
        manager.loadFactory (entry.factoryIndex);
        if (manager.onChange)
            manager.onChange();
    }
    else if (manager.loadFile (entry.file))
    {
        if (manager.onChange)
            manager.onChange();
    }
    else
    {
        dialogs->warn (*this, { "Preset not loaded",
                                quoted (entry.name) + " couldn't be read. The file may be damaged or from a newer version.",
                                "OK" });
    }
    repaint();
}

void PresetBar::showList()
{
    auto entries = manager.list();
    // Built in its own statement, before the entries are moved into the callback below. As an
    // argument of the same call it could be evaluated after the move and find the list empty.
    const auto menu = buildList (entries);
    dialogs->showMenu (*this, menu, menuOptions (geometry().nameBox()),
                       [bar = SafePointer<PresetBar> (this), entries = std::move (entries)] (int result)
                       {
                           if (bar != nullptr)
                               bar->listChosen (result, entries);
                       });
}

void PresetBar::showMenu()
{
    // The same copy feeds the menu's text and its answer, so the two can't disagree.
    const auto entry = currentUserEntry();
    dialogs->showMenu (*this, buildMenu (entry), menuOptions (geometry().menuButton()),
                       [bar = SafePointer<PresetBar> (this), entry] (int result)
                       {
                           if (bar != nullptr)
                               bar->menuChosen (result, entry);
                       });
}

//==============================================================================
void PresetBar::saveAs()
{
    juce::String initial;
    if (const auto entry = currentUserEntry())
        initial = entry->name;

    dialogs->askName (*this, { "Save preset", "Name for this preset:", "Save" }, initial,
                      [bar = SafePointer<PresetBar> (this)] (int result, const juce::String& typed)
                      {
                          if (result == 1 && bar != nullptr)
                              bar->saveNamed (typed);
                      });
}

void PresetBar::saveNamed (const juce::String& typed)
{
    const auto legal = PresetManager::legalName (typed);
    // The legal form of the name serves only to find the file that would be replaced; the typed
    // text itself goes on to the manager. With "Foo" current, saving as "Foo" overwrites without a
    // question, while an existing "Bar" is asked about first. A name with nothing legal in it
    // skips the question and goes straight to save.
    const auto target = PresetManager::folderFor (manager.productName).getChildFile (legal + PresetManager::fileExtension);

    // The same file by juce::File equality (case-sensitive where the file system is): "foo" is
    // another preset than the current "Foo".
    if (legal.isNotEmpty() && target.existsAsFile() && target != manager.currentUserFile())
    {
        dialogs->confirm (*this, { "Replace preset", quoted (target.getFileNameWithoutExtension()) + " already exists. Replace it?", "Replace" },
                          [bar = SafePointer<PresetBar> (this), typed] (int result)
                          {
                              if (result == 1 && bar != nullptr)
                                  bar->saveNow (typed);
                          });
        return;
    }

    saveNow (typed);
}

void PresetBar::saveNow (const juce::String& typed)
{
    report (manager.save (typed));
    repaint();
}

void PresetBar::confirmDelete (const PresetManager::Entry& entry)
{
    // The entry is copied into the callback because the caller's reference may be gone by the time
    // the answer arrives.
    dialogs->confirm (*this, { "Delete preset", "Delete " + quoted (entry.name) + "? This can't be undone.", "Delete" },
                      [bar = SafePointer<PresetBar> (this), entry] (int result)
                      {
                          if (result == 1 && bar != nullptr)
                              bar->deleteEntry (entry);
                      });
}

void PresetBar::deleteEntry (const PresetManager::Entry& entry)
{
    const auto folder = PresetManager::folderFor (manager.productName);
    // The checks run from left to right and the deletion comes last, so a factory preset or a file
    // outside this product's folder is never touched and ends in the error below. JUCE also
    // reports success for a file that no longer exists.
    if (entry.factoryIndex == -1 && entry.file.isAChildOf (folder) && entry.file.deleteFile())
    {
        {
            const juce::ScopedLock sl (manager.lock);
            // Clears the current preset only if it is the file just deleted; the name box then
            // shows its dash. Deleting by an entry that is no longer current leaves the loaded one
            // as it is.
            if (manager.currentName.isNotEmpty() && manager.currentIndex == -1 && entry.file == manager.currentFile)
            {
                manager.currentName = {};
                manager.currentFile = juce::File();
                manager.currentIndex = -1;
            }
        }
        // Called after the lock is released, so the listener doesn't run while this method holds
        // it.
        if (manager.onChange)
            manager.onChange();
    }
    else
    {
        report (juce::Result::fail ("Couldn't delete " + entry.file.getFullPathName() + ". The folder may be read-only."));
    }
    repaint();
}

void PresetBar::report (const juce::Result& result)
{
    if (result.failed())
        dialogs->warn (*this, { "Preset", result.getErrorMessage(), "OK" });
}

//==============================================================================
void PresetBar::openHelp()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    // A new panel replaces any earlier one, so it shows the tips and sections as they are now. It
    // has to exist before placeHelp, which does nothing without it, and be visible before it takes
    // the focus.
    tipsPanel = std::make_unique<TipsPanel> (tips, sections, typeface);
    placeHelp();
    parent->addAndMakeVisible (*tipsPanel);
    tipsPanel->focusHold.take(); // (a window that is not on screen has no focus to give)
}

void PresetBar::placeHelp()
{
    auto* parent = getParentComponent();
    if (tipsPanel == nullptr || parent == nullptr)
        return;

    const auto transform = getTransform();
    tipsPanel->setTransform (transform);
    // The panel shares the bar's transform, so the parent's area is first converted back into bar
    // units. With a scale of 1.5, a parent of 1500 by 900 gives bounds of 1000 by 600, which the
    // transform enlarges to cover it again. Rounding outwards leaves no uncovered edge.
    tipsPanel->setBounds (parent->getLocalBounds().toFloat().transformedBy (transform.inverted()).getSmallestIntegerContainer());
}
} // namespace quernfeld::presets
