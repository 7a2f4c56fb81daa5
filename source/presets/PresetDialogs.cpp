#include "PresetDialogs.h"

namespace quernfeld::presets
{
void AlertDialogs::askName (juce::Component& owner, const Box& box, const juce::String& initialText,
                            std::function<void (int, const juce::String&)> answer)
{
    auto* window = new juce::AlertWindow (box.title, box.message, juce::MessageBoxIconType::NoIcon, &owner);
    window->addTextEditor ("name", initialText);
    window->addButton (box.button, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // JUCE deletes the window after this callback has run; until then the safe pointer reaches it.
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, answer] (int result)
    {
        juce::String text;
        if (safeWindow != nullptr)
            if (auto* editor = safeWindow->getTextEditor ("name"))
                text = editor->getText();
        answer (result, text);
    }), true);

    open.push_back (window);
}

void AlertDialogs::confirm (juce::Component& owner, const Box& box, std::function<void (int)> answer)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle (box.title)
                                      .withMessage (box.message)
                                      .withButton (box.button)
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (&owner),
                                  std::move (answer));
    keepTopModal();
}

void AlertDialogs::warn (juce::Component& owner, const Box& box)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (box.title)
                                      .withMessage (box.message)
                                      .withButton (box.button)
                                      .withAssociatedComponent (&owner),
                                  nullptr);
    keepTopModal();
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
    // The window that showAsync or showMenuAsync just made modal (they do so before returning on the
    // message thread).
    if (auto* window = juce::Component::getCurrentlyModalComponent())
        open.push_back (window);
}

void AlertDialogs::closeAll()
{
    auto windows = std::move (open);
    open.clear();
    for (auto& window : windows)
    {
        if (window != nullptr && window->isCurrentlyModal (false))
        {
            // Gone from the screen now; JUCE deletes it once its (now harmless) callback has run.
            window->setVisible (false);
            window->exitModalState (0);
        }
    }
}
} // namespace quernfeld::presets
