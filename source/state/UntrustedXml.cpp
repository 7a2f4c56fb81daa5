#include "UntrustedXml.h"

#include <algorithm>
#include <cstring>

namespace quernfeld::state
{
namespace
{
/** The deepest element nesting in the text, or maxXmlDepth + 1 as soon as that is exceeded.
    A light scan: it skips comments, CDATA sections, processing instructions and quoted attribute
    values, and counts a start tag as one level unless it closes itself. It may count differently
    from the parser on malformed text, which the parser then refuses anyway. */
int nestingDepth (const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0, deepest = 0;

    auto skipPast = [&p] (const char* terminator)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (terminator));
        if (at < 0)
            return false;
        p += at + (int) std::strlen (terminator);
        return true;
    };

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
        {
            if (! skipPast ("-->")) break;
        }
        else if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
        {
            if (! skipPast ("]]>")) break;
        }
        else if (p[1] == '?')
        {
            if (! skipPast ("?>")) break;
        }
        else if (p[1] == '/')
        {
            depth = std::max (0, depth - 1);
            if (! skipPast (">")) break;
        }
        else
        {
            // A start tag: find its end outside quoted attribute values.
            ++p;
            juce::juce_wchar quote = 0, previous = 0;
            bool closed = false;
            while (! p.isEmpty())
            {
                const auto c = p.getAndAdvance();
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    closed = previous == '/';
                    break;
                }
                previous = c;
            }

            if (! closed && ++depth > deepest)
            {
                deepest = depth;
                if (deepest > maxXmlDepth)
                    return deepest;
            }
        }
    }

    return deepest;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return {};

    if (nestingDepth (text) > maxXmlDepth)
        return {};

    return juce::XmlDocument::parse (text);
}
} // namespace quernfeld::state
