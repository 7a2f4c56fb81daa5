#pragma once

#include "PresetBar.h"

namespace quernfeld::presets
{
/** The bar's dialogs as JUCE alert windows and its menus as JUCE popup menus, all asynchronous and
    modal over the bar. Keeps a safe pointer to every window it opened, so the bar can close them
    when it goes (JUCE would leave them open). */
class AlertDialogs : public PresetBar::Dialogs
{
public:
    void askName (juce::Component& owner, const Box& box, const juce::String& initialText,
                  std::function<void (int, const juce::String&)> answer) override;
    void confirm (juce::Component& owner, const Box& box, std::function<void (int)> answer) override;
    void warn (juce::Component& owner, const Box& box) override;
    void showMenu (juce::Component& owner, juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                   std::function<void (int)> answer) override;
    void closeAll() override;

private:
    /** Remembers the window that was just made modal. */
    void keepTopModal();

    std::vector<juce::Component::SafePointer<juce::Component>> open;
};
} // namespace quernfeld::presets
