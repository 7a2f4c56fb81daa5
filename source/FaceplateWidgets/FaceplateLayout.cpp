#include "FaceplateLayout.h"

namespace
{
float number (const juce::var& v) { return (float) (double) v; }

juce::Rectangle<float> rect (const juce::var& v)
{
    return { number (v["x"]), number (v["y"]), number (v["w"]), number (v["h"]) };
}

std::vector<juce::Rectangle<float>> labels (const juce::var& list)
{
    std::vector<juce::Rectangle<float>> out;
    if (auto* a = list.getArray())
        for (auto& l : *a)
            out.push_back (rect (l["rect"]));
    return out;
}
} // namespace

FaceplateLayout FaceplateLayout::parse (const juce::String& json)
{
    FaceplateLayout layout;
    const auto root = juce::JSON::parse (json);
    layout.width = number (root["width"]);
    layout.height = number (root["height"]);
    layout.assetScale = number (root["assetScale"]);

    if (auto* knobs = root["knobs"].getArray())
        for (auto& k : *knobs)
        {
            Knob knob;
            knob.param = k["param"].toString();
            knob.colour = k["colour"].toString();
            knob.centre = { number (k["centre"]["x"]), number (k["centre"]["y"]) };
            knob.scale = number (k["scale"]);
            knob.hitRadius = number (k["hitRadius"]);
            knob.reversed = (bool) k["reversed"];
            knob.labels = labels (k["labels"]);
            std::optional<Knob::Alternate>* slots[] { &knob.alternate, &knob.alternate2, &knob.alternate3, &knob.alternate4 };
            const char* keys[] { "alternate", "alternate2", "alternate3", "alternate4" };
            for (int i = 0; i < 4; ++i)
                if (k.hasProperty (keys[i]))
                {
                    const auto a = k[keys[i]];
                    Knob::Alternate alt;
                    alt.param = a["param"].toString();
                    alt.switchParam = a["switch"].toString();
                    if (a.hasProperty ("showFrom"))
                        alt.showFrom = number (a["showFrom"]);
                    alt.reversed = (bool) a["reversed"];
                    alt.labels = labels (a["labels"]);
                    if (auto* patches = a["patches"].getArray())
                        for (auto& p : *patches)
                            alt.patches.push_back (rect (p));
                    *slots[i] = alt;
                }
            layout.knobs.push_back (knob);
        }

    if (auto* buttons = root["buttons"].getArray())
        for (auto& b : *buttons)
            layout.buttons.push_back ({ b["param"].toString(), rect (b["rect"]) });
    if (auto* switches = root["switches"].getArray())
        for (auto& s : *switches)
            layout.switches.push_back ({ s["param"].toString(), rect (s["slot"]) });
    return layout;
}
