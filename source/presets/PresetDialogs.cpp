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
    keepTopAlert();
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
    keepTopAlert();
}

void AlertDialogs::showMenu (juce::Component&, juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                             std::function<void (int)> answer)
{
    // The menu targets the bar: JUCE dismisses it by itself once the bar is gone.
    menu.showMenuAsync (options, std::move (answer));
}

void AlertDialogs::keepTopAlert()
{
    // showAsync has made its window modal before it returns (we are on the message thread).
    if (auto* window = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
        open.push_back (window);
}

void AlertDialogs::closeAll()
{
    auto windows = std::move (open);
    open.clear();
    for (auto& window : windows)
        if (window != nullptr && window->isCurrentlyModal (false))
            window->exitModalState (0);
}
} // namespace quernfeld::presets
