/*
 * Two parsers read the same bytes in turn. expat streams through them first and builds nothing;
 * its handlers reach the Check through the user pointer, count open elements and record a refusal.
 * Only then does JUCE build the element tree from the same bytes, less any byte-order mark.
 */
#include "UntrustedXml.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace quernfeld::state
{
namespace
{
/** expat's verdict on a whole document: well-formed, no document type declaration, not too deep. */
class Check
{
public:
    Check() : parser (XML_ParserCreate ("UTF-8"))
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    ~Check()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    bool passes (const char* text, size_t size)
    {
        // XML_Parse takes an int length, so a larger size is refused rather than narrowed; this
        // also keeps the int cast for fromUTF8 in range.
        if (parser == nullptr || size > (size_t) INT_MAX)
            return false;

        return XML_Parse (parser, text, (int) size, XML_TRUE) == XML_STATUS_OK && ! refused;
    }

private:
    void refuse()
    {
        refused = true;
        // XML_FALSE makes the stop final, so XML_Parse returns an error instead of a suspended
        // state.
        XML_StopParser (parser, XML_FALSE);
    }

    static void XMLCALL startElement (void* user, const XML_Char*, const XML_Char**)
    {
        auto& check = *static_cast<Check*> (user);
        // The root counts as depth 1, so level 64 still passes and level 65 is refused.
        if (++check.depth > maxXmlDepth)
            check.refuse();
    }

    static void XMLCALL endElement (void* user, const XML_Char*)
    {
        --static_cast<Check*> (user)->depth;
    }

    static void XMLCALL startDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Check*> (user)->refuse();
    }

    XML_Parser parser;
    int depth = 0;
    bool refused = false;

    JUCE_DECLARE_NON_COPYABLE (Check)
};
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t size)
{
    if (data == nullptr)
        return {};

    auto* text = static_cast<const char*> (data);
    // A block holding "<a/>" and a zero byte is checked as 4 bytes; expat would reject the zero as
    // an invalid character.
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, size)))
        size = (size_t) (zero - text);

    if (! Check().passes (text, size))
        return {};

    // expat has seen valid UTF-8, so the string can be built from it; JUCE's parser wants no
    // byte-order mark in front.
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }

    return juce::XmlDocument::parse (juce::String::fromUTF8 (text, (int) size));
}
} // namespace quernfeld::state
