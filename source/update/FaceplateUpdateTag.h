#pragma once

#include "update/UpdateCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** "UPDATE AVAILABLE", printed under the serial plate once the process's update check has found a
    newer version; a click on it opens the download page in the browser. Building the tag starts the
    check (once per process, whichever editor comes first), then it polls the result every second
    until it has seen an update. Only its notice row takes clicks, and only while the notice shows;
    elsewhere clicks go through to the faceplate. */
class FaceplateUpdateTag : public juce::Component
{
public:
    /** check may be null: the tag then stays empty. */
    FaceplateUpdateTag (quernfeld::UpdateCheck* check, juce::Typeface::Ptr typeface);
    ~FaceplateUpdateTag() override;

    void paint (juce::Graphics& g) override;
    bool hitTest (int x, int y) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseMove (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    /** A point is in the notice row (y from 22 to 42 of the tag) when its y is above this. */
    static constexpr int rowAbove = 21;
    static constexpr const char* notice = "UPDATE AVAILABLE";

    /** The notice's font: the faceplate typeface at 12 points, letters spaced by 0.28. */
    juce::Font font() const;

    quernfeld::UpdateCheck* const check;
    juce::Typeface::Ptr typeface;
    /** The flag as the tag last showed it. */
    bool shownAvailable = false;

    /** Opens the download page; the browser by default. */
    std::function<void (const juce::URL&)> openPage;

private:
    /** A timer that calls a function. */
    struct Poll : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    };

    bool available() const;
    void poll();

    friend struct EditorAccess; // tests

    Poll updatePoll;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaceplateUpdateTag)
};
