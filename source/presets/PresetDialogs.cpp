#include "PresetDialogs.h"

#include "FaceplateWidgets/FaceplateLookAndFeel.h"

#include <algorithm>

namespace quernfeld::presets
{
namespace
{
using namespace barColours;

// The card's geometry, in bar units.
constexpr float cardWidth = 460.0f;
constexpr float padding = 28.0f;
constexpr float topPadding = 22.0f;
constexpr float titleHeight = 28.0f;
constexpr float titleGap = 10.0f;
constexpr float iconSize = 40.0f;
constexpr float iconGap = 16.0f;
constexpr float fieldGap = 14.0f;
constexpr float fieldHeight = 34.0f;
constexpr float buttonGap = 22.0f;
constexpr float buttonHeight = 32.0f;
constexpr float buttonWidth = 112.0f;
constexpr float buttonSpacing = 12.0f;
constexpr float bottomPadding = 22.0f;

juce::TextLayout layoutOf (const juce::String& text, const juce::Font& font, float width)
{
    juce::AttributedString s;
    s.append (text, font, name);
    s.setLineSpacing (3.0f);
    juce::TextLayout layout;
    layout.createLayout (s, std::max (1.0f, width));
    return layout;
}
} // namespace

//==============================================================================
juce::Font DialogPanel::Look::getTextButtonFont (juce::TextButton&, int)
{
    return PresetBar::fontOf (typeface, 13.0f, 0.16f);
}

DialogPanel::DialogPanel (juce::String t, juce::String m, Icon i, std::vector<Button> b,
                          std::optional<juce::String> fieldText, juce::Typeface::Ptr face)
    : title (std::move (t)), message (std::move (m)), icon (i), choices (std::move (b)), typeface (std::move (face))
{
    setName (title);
    setTitle (title);
    setDescription (message);
    setWantsKeyboardFocus (true);
    // A click on the card or the dimmed editor leaves the focus in the field.
    setMouseClickGrabsKeyboardFocus (false);
    // In front of the editor's other always-on-top children (its tooltip window and resize corner).
    setAlwaysOnTop (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    look.typeface = typeface;
    setLookAndFeel (&look);

    // The message's width is fixed (the card's, less the icon): laid out once.
    const auto textWidth = cardWidth - 2.0f * padding - (icon != Icon::none ? iconSize + iconGap : 0.0f);
    messageLayout = layoutOf (message, PresetBar::fontOf (typeface, 15.5f, 0.0f), textWidth);

    if (fieldText.has_value())
    {
        field = std::make_unique<juce::TextEditor> ("name");
        field->setFont (PresetBar::fontOf (typeface, 15.5f, 0.04f));
        field->setIndents (10, 8);
        field->setJustification (juce::Justification::centredLeft);
        field->setColour (juce::TextEditor::backgroundColourId, boxFill);
        field->setColour (juce::TextEditor::outlineColourId, boxOutline);
        field->setColour (juce::TextEditor::focusedOutlineColourId, amber);
        field->setColour (juce::TextEditor::textColourId, name);
        field->setColour (juce::TextEditor::highlightColourId, amber.withAlpha (0.35f));
        field->setColour (juce::TextEditor::highlightedTextColourId, nameHovered);
        field->setColour (juce::CaretComponent::caretColourId, amber);
        // Return and Escape answer the dialog (keyPressed), not the field.
        field->setEscapeAndReturnKeysConsumed (false);
        field->setText (*fieldText, false);
        addAndMakeVisible (*field);
    }

    for (const auto& choice : choices)
    {
        auto button = std::make_unique<juce::TextButton> (choice.text);
        // A click on a button leaves the focus where it is (the field).
        button->setWantsKeyboardFocus (false);
        button->setMouseClickGrabsKeyboardFocus (false);
        button->setColour (juce::TextButton::buttonColourId, boxFill);
        button->setColour (juce::TextButton::buttonOnColourId, boxFill);
        button->setColour (juce::TextButton::textColourOffId, amber);
        button->setColour (juce::TextButton::textColourOnId, amberHovered);
        button->setColour (juce::ComboBox::outlineColourId, boxOutline);
        button->onClick = [this, result = choice.result] { dismiss (result); };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }
}

DialogPanel::~DialogPanel()
{
    setLookAndFeel (nullptr);
}

juce::TextEditor* DialogPanel::getTextEditor (const juce::String& editorName)
{
    return field != nullptr && field->getName() == editorName ? field.get() : nullptr;
}

juce::StringArray DialogPanel::buttonTexts() const
{
    juce::StringArray texts;
    for (const auto& choice : choices)
        texts.add (choice.text);
    return texts;
}

juce::Component& DialogPanel::focusTarget()
{
    return field != nullptr ? static_cast<juce::Component&> (*field) : *this;
}

void DialogPanel::open (juce::Component& o, std::function<void (int)> answerWith)
{
    owner = &o;
    // The window may be between losing and regaining the focus: then its peer knows who had it.
    focusBefore = juce::Component::getCurrentlyFocusedComponent();
    if (auto* peer = o.getPeer(); focusBefore == nullptr && peer != nullptr)
        if (auto* last = peer->getLastFocusedSubcomponent(); last != &peer->getComponent())
            focusBefore = last;
    auto* host = o.getParentComponent() != nullptr ? o.getParentComponent() : &o;
    place();
    answer = std::move (answerWith);
    waiting = true;
    // Covering the whole editor, in front, it takes every click there; the focus hold keeps the keys.
    host->addAndMakeVisible (*this);
    toFront (false);
    focusHold.take();
    if (field != nullptr)
        field->selectAll();
}

void DialogPanel::dismiss (int result)
{
    if (! waiting)
        return;

    // The keys go back where they went before the dialog opened, not to whichever control JUCE
    // would pick when the focused dialog hides.
    if (focusBefore != nullptr && focusBefore->isShowing())
        focusBefore->grabKeyboardFocus();
    else
        giveAwayKeyboardFocus();
    close (result);
}

void DialogPanel::closeNow()
{
    // Deleted here and now: a host may unload the plug-in right after its window closed, before
    // another message runs. The answer (Cancel) still comes at the next message.
    if (waiting)
    {
        waiting = false;
        juce::MessageManager::callAsync ([reply = std::move (answer)]
        {
            if (reply)
                reply (0);
        });
    }
    delete this;
}

void DialogPanel::close (int result)
{
    if (! waiting)
        return;
    waiting = false;

    // Gone from the editor at once; the answer comes a moment later, while the dialog (and its text)
    // is still there, and the dialog goes after it.
    setVisible (false);
    juce::MessageManager::callAsync ([dialog = juce::Component::SafePointer<DialogPanel> (this), reply = std::move (answer), result]
    {
        if (reply)
            reply (result);
        delete dialog.getComponent();
    });
    answer = nullptr;
}

void DialogPanel::place()
{
    if (owner == nullptr)
        return;
    auto* host = owner->getParentComponent();
    const auto transform = host != nullptr ? owner->getTransform() : juce::AffineTransform();
    const auto area = host != nullptr ? host->getLocalBounds() : owner->getLocalBounds();
    setTransform (transform);
    setBounds (area.toFloat().transformedBy (transform.inverted()).getSmallestIntegerContainer());
}

void DialogPanel::parentSizeChanged()
{
    // The editor has scaled the bar for its new size by now (its resized comes first).
    place();
}

float DialogPanel::messageHeight() const
{
    return std::max (messageLayout.getHeight(), icon != Icon::none ? iconSize : 0.0f);
}

juce::Rectangle<float> DialogPanel::card() const
{
    const auto height = topPadding + titleHeight + titleGap + messageHeight() + (field != nullptr ? fieldGap + fieldHeight : 0.0f)
                        + buttonGap + buttonHeight + bottomPadding;

    // Centred on the faceplate: the editor below the bar.
    const auto top = owner != nullptr && owner->getParentComponent() != nullptr ? (float) owner->getBottom() : 0.0f;
    const auto centreY = (top + (float) getHeight()) * 0.5f;
    return { std::round (((float) getWidth() - cardWidth) * 0.5f), std::max (0.0f, std::round (centreY - height * 0.5f)),
             cardWidth, height };
}

void DialogPanel::resized()
{
    const auto c = card();
    auto y = c.getY() + topPadding + titleHeight + titleGap + messageHeight();

    if (field != nullptr)
    {
        y += fieldGap;
        field->setBounds (juce::Rectangle<float> (c.getX() + padding, y, cardWidth - 2.0f * padding, fieldHeight).toNearestInt());
        y += fieldHeight;
    }

    y += buttonGap;
    const auto rowWidth = (float) buttons.size() * buttonWidth + (float) std::max (0, (int) buttons.size() - 1) * buttonSpacing;
    auto x = c.getCentreX() - rowWidth * 0.5f;
    for (auto& button : buttons)
    {
        button->setBounds (juce::Rectangle<float> (x, y, buttonWidth, buttonHeight).toNearestInt());
        x += buttonWidth + buttonSpacing;
    }
}

void DialogPanel::paint (juce::Graphics& g)
{
    const auto c = card();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x99));

    g.setColour (background);
    g.fillRoundedRectangle (c, 8.0f);
    g.setColour (label);
    g.drawRoundedRectangle (c.reduced (0.7f), 8.0f, 1.4f);

    g.setFont (PresetBar::fontOf (typeface, 17.0f, 0.12f));
    g.setColour (amber);
    g.drawText (title, juce::Rectangle<float> (c.getX() + padding, c.getY() + topPadding, cardWidth - 2.0f * padding, titleHeight),
                juce::Justification::centredLeft, true);

    auto messageArea = juce::Rectangle<float> (c.getX() + padding, c.getY() + topPadding + titleHeight + titleGap,
                                               cardWidth - 2.0f * padding, messageHeight());
    if (icon != Icon::none)
    {
        const auto iconArea = messageArea.removeFromLeft (iconSize).withHeight (iconSize);
        messageArea.removeFromLeft (iconGap);
        g.setColour (amber);
        if (icon == Icon::question)
        {
            g.drawEllipse (iconArea.reduced (1.5f), 2.0f);
            g.setFont (PresetBar::fontOf (typeface, 24.0f, 0.0f));
            g.drawText ("?", iconArea.translated (0.0f, 1.0f), juce::Justification::centred, false);
        }
        else
        {
            juce::Path triangle;
            triangle.addTriangle (iconArea.getCentreX(), iconArea.getY() + 2.0f, iconArea.getRight() - 1.5f,
                                  iconArea.getBottom() - 3.0f, iconArea.getX() + 1.5f, iconArea.getBottom() - 3.0f);
            g.strokePath (triangle, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved));
            g.setFont (PresetBar::fontOf (typeface, 20.0f, 0.0f));
            g.drawText ("!", iconArea.withTrimmedTop (12.0f).withTrimmedBottom (2.0f), juce::Justification::centred, false);
        }
    }

    // Beside an icon the text is centred on it when it is shorter.
    const auto textHeight = messageLayout.getHeight();
    messageLayout.draw (g, messageArea.withSizeKeepingCentre (messageArea.getWidth(), textHeight)
                               .withY (icon != Icon::none ? messageArea.getCentreY() - textHeight * 0.5f : messageArea.getY()));
}

bool DialogPanel::keyPressed (const juce::KeyPress& key)
{
    // Tab, with or without Shift, would take the focus on to the editor's controls behind.
    if (key.getKeyCode() == juce::KeyPress::tabKey)
        return true;

    if (key.getModifiers().isAnyModifierKeyDown() || choices.empty())
        return false;

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        dismiss (choices.front().result);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        dismiss (choices.back().result);
        return true;
    }
    return false;
}

//==============================================================================
juce::Typeface::Ptr AlertDialogs::typefaceOf (juce::Component& owner)
{
    if (auto* bar = dynamic_cast<PresetBar*> (&owner))
        return bar->typeface;
    return createFaceplateTypeface();
}

void AlertDialogs::askName (juce::Component& owner, const Box& box, const juce::String& initialText,
                            std::function<void (int, const juce::String&)> answer)
{
    auto* dialog = new DialogPanel (box.title, box.message, DialogPanel::Icon::none,
                                    { { box.button, 1 }, { "Cancel", 0 } }, initialText, typefaceOf (owner));

    // The dialog is deleted after this callback has run; until then the safe pointer reaches it.
    dialog->open (owner, [safeDialog = juce::Component::SafePointer<DialogPanel> (dialog), answer] (int result)
    {
        juce::String text;
        if (safeDialog != nullptr)
            if (auto* editor = safeDialog->getTextEditor ("name"))
                text = editor->getText();
        answer (result, text);
    });
    open.push_back (dialog);
}

void AlertDialogs::confirm (juce::Component& owner, const Box& box, std::function<void (int)> answer)
{
    auto* dialog = new DialogPanel (box.title, box.message, DialogPanel::Icon::question,
                                    { { box.button, 1 }, { "Cancel", 0 } }, std::nullopt, typefaceOf (owner));
    dialog->open (owner, std::move (answer));
    open.push_back (dialog);
}

void AlertDialogs::warn (juce::Component& owner, const Box& box)
{
    auto* dialog = new DialogPanel (box.title, box.message, DialogPanel::Icon::warning, { { box.button, 0 } },
                                    std::nullopt, typefaceOf (owner));
    dialog->open (owner, [] (int) {});
    open.push_back (dialog);
}

void AlertDialogs::showMenu (juce::Component&, juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                             std::function<void (int)> answer)
{
    // JUCE leaves a menu open when its target goes, so it is kept here to be closed with the bar.
    menu.showMenuAsync (options, std::move (answer));
    keepTopModal();
}

void AlertDialogs::keepTopModal()
{
    // The window that showMenuAsync just made modal (it does so before returning on the message thread).
    if (auto* window = juce::Component::getCurrentlyModalComponent())
        open.push_back (window);
}

void AlertDialogs::closeAll()
{
    auto windows = std::move (open);
    open.clear();
    for (auto& window : windows)
    {
        if (auto* dialog = dynamic_cast<DialogPanel*> (window.getComponent()))
            dialog->closeNow();
        else if (window != nullptr && window->isCurrentlyModal (false))
        {
            // Gone from the screen now; JUCE deletes it once its (now harmless) callback has run.
            window->setVisible (false);
            if (auto* parent = window->getParentComponent())
                parent->removeChildComponent (window.getComponent());
            window->exitModalState (0);
        }
    }
}
} // namespace quernfeld::presets
