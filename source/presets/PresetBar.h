#pragma once

#include "PresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quernfeld::presets
{
/** The preset bar's colours, shared with its help overlay. */
namespace barColours
{
inline const juce::Colour background { 0xff0e0a0c }; // the bar, and the help card
inline const juce::Colour rule { 0xff3c2d1c };       // the bar's bottom rule, the rules under help headings
inline const juce::Colour label { 0xff8c642d };      // "PRESET", help headings, the card's outline
inline const juce::Colour boxFill { 0xff100b0d };
inline const juce::Colour boxOutline { 0xff46341e };
inline const juce::Colour amber { 0xffeba73a };      // buttons, arrows, help titles
inline const juce::Colour amberHovered { 0xfff0bd6d };
inline const juce::Colour name { 0xffecd6aa };       // the preset name, help texts
inline const juce::Colour nameHovered { 0xfff0e0c0 };
} // namespace barColours

/** The strip along the top of the editor: the label "PRESET", the name box with its arrows, "SAVE",
    the "···" menu and the "?" help button. Nothing of it is a child component: the bar paints every
    part and finds the part under a point by geometry (zoneAt); every command runs on the release of
    a click. A 200 ms poll repaints it when the current preset's name or modified state changes. */
class PresetBar : public juce::Component, private juce::Timer
{
public:
    /** One help line: what to do (drawn amber), then what it does. */
    struct Tip
    {
        juce::String title;
        juce::String text;
    };

    /** Help for one group of controls, under its title upper-cased. */
    struct Section
    {
        juce::String title;
        std::vector<Tip> tips;
    };

    class HelpText;
    class TipsPanel;
    class Dialogs;

    /** The parts of the bar; the number is also the hover state and the command of a release. */
    enum Zone
    {
        noZone = 0,
        previousZone,
        nameZone,
        nextZone,
        saveZone,
        menuZone,
        helpZone
    };

    /** Where the centred group lies in a bar of a given size (bar units). */
    struct Geometry
    {
        float width = 0, height = 0;
        float group = 0;   ///< left edge of the 610-unit group ("PRESET" starts here)
        float box = 0;     ///< left edge of the name box
        float above = 0;   ///< height above the bottom rule
        float boxTop = 0;  ///< top of the 34-unit name box

        juce::Rectangle<float> nameBox() const { return { box, boxTop, 400.0f, 34.0f }; }
        juce::Rectangle<float> menuButton() const { return { box + 480.0f, 0.0f, 38.0f, above }; }
    };

    static Geometry geometryFor (float width, float height);
    Geometry geometry() const;

    /** A font of the bar's typeface with this height and kerning factor. */
    static juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height, float kerning);

    /** The bar over a preset manager. Without `dialogs` it asks and reports through JUCE's alert
        windows and popup menus; tests hand in their own. */
    explicit PresetBar (PresetManager& manager, std::shared_ptr<Dialogs> dialogs = {});
    ~PresetBar() override;

    /** The zone under a point in bar units, 0 to 6. */
    int zoneAt (juce::Point<float> position) const;
    /** The text the name box shows: the upper-cased name, " *" when modified, "—" for none. */
    juce::String nameText() const;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** What a release in this zone does. */
    void click (int zone);

    /** The current preset when it is a preset file of this edition's own folder. */
    std::optional<PresetManager::Entry> currentUserEntry() const;
    /** Popup-menu options for a menu that belongs to this part of the bar. */
    juce::PopupMenu::Options menuOptions (juce::Rectangle<float> area) const;

    /** The "···" menu, with `entry` the current user entry when it opens. */
    juce::PopupMenu buildMenu (const std::optional<PresetManager::Entry>& entry) const;
    /** A choice from the "···" menu (0 when it was dismissed). */
    void menuChosen (int result, const std::optional<PresetManager::Entry>& entry);
    /** The preset list as a menu: ids are the entry's index plus 1, one header per section. A section
        of more than 250 entries is split into submenus of consecutive entries (at least 100 each, at
        most 100 submenus), each titled by its first and last names. */
    juce::PopupMenu buildList (const std::vector<PresetManager::Entry>& entries) const;
    /** A choice from the preset list, from the entries as they were when it opened. */
    void listChosen (int result, const std::vector<PresetManager::Entry>& entries);

    void showList();
    void showMenu();

    /** Asks for a name, then saves under it. */
    void saveAs();
    /** Saves under a typed name, asking first before replacing any other existing preset file. */
    void saveNamed (const juce::String& typed);
    /** Asks, then deletes the entry's file. */
    void confirmDelete (const PresetManager::Entry& entry);
    /** Shows a failed result; says nothing on success. */
    void report (const juce::Result& result);

    /** Opens a fresh help overlay over the whole parent (the editor). */
    void openHelp();
    /** Lays the help overlay over the whole parent again; the editor calls it when it resizes. */
    void placeHelp();

    //==============================================================================
    std::function<void (int)> onWindowSize;
    int windowPercent = 100;
    std::vector<Tip> tips;
    std::vector<Section> sections;
    PresetManager& manager;
    juce::Typeface::Ptr typeface;
    juce::String versionText;
    std::unique_ptr<TipsPanel> tipsPanel;

    /** Shows a folder in the desktop's file browser (tests replace it: they never start a program). */
    std::function<void (const juce::File&)> revealFolder;

private:
    void timerCallback() override;
    void saveNow (const juce::String& typed);
    void deleteEntry (const PresetManager::Entry& entry);

    bool shownModified = false;
    juce::String shownName;
    std::shared_ptr<Dialogs> dialogs;

    JUCE_DECLARE_NON_COPYABLE (PresetBar)
};

/** How the bar asks, confirms, reports and shows its menus. Every answer arrives later on the
    message thread and may arrive after the bar is gone; the bar's answers check for that. */
class PresetBar::Dialogs
{
public:
    /** Title, message and the confirming (first) button of a box. */
    struct Box
    {
        juce::String title;
        juce::String message;
        juce::String button;
    };

    virtual ~Dialogs() = default;

    /** A name entry with a text field "name": answers 1 and the text for the button, 0 for "Cancel". */
    virtual void askName (juce::Component& owner, const Box& box, const juce::String& initialText,
                          std::function<void (int, const juce::String&)> answer) = 0;
    /** A question with the box's button and "Cancel": answers 1 for the first, 0 otherwise. */
    virtual void confirm (juce::Component& owner, const Box& box, std::function<void (int)> answer) = 0;
    /** A warning with the box's button. */
    virtual void warn (juce::Component& owner, const Box& box) = 0;
    /** Shows a popup menu; answers the chosen id, 0 when dismissed. */
    virtual void showMenu (juce::Component& owner, juce::PopupMenu menu,
                           const juce::PopupMenu::Options& options, std::function<void (int)> answer) = 0;
    /** Closes every dialog and menu still open (the bar is going). */
    virtual void closeAll() = 0;
};
} // namespace quernfeld::presets
