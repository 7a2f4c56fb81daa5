// Preset names outside ASCII: the bar's upper case and the list's case-free order do not depend on
// the process's locale (a host need not set one).

#include "PluginHarness.h"

#include "presets/NameCase.h"
#include "presets/PresetBar.h"

#include <clocale>
#include <locale.h>
#include <string>
#include <wctype.h>

namespace
{
using namespace quernfeld::presets;

// The literals hold UTF-8 bytes, while juce::String's plain const char* constructor expects ASCII.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

/** Runs a test in the "C" locale, as in a host that never calls setlocale, and restores the one before. */
class InTheCLocale
{
public:
    // Passing nullptr only queries the locale. The returned text may be overwritten by the next
    // setlocale call, so it is copied into the member before the body switches to "C".
    InTheCLocale() : before (std::setlocale (LC_ALL, nullptr)) { std::setlocale (LC_ALL, "C"); }
    ~InTheCLocale() { std::setlocale (LC_ALL, before.c_str()); }

private:
    std::string before;
};

struct Upper
{
    const char* name;
    const char* upper;
};

// The mapping is one character to one character, so ß, whose full upper case is two letters, stays
// as it is. Both tests of upper case and the ordering test draw on these rows.
const Upper upperCases[] {
    { "hallü", "HALLÜ" },
    { "Plate à l'ancienne", "PLATE À L'ANCIENNE" },
    { "Ÿ ÿ ñ ç ø æ þ ð", "Ÿ Ÿ Ñ Ç Ø Æ Þ Ð" },                  // Latin-1 Supplement
    { "łódź žatec őszi ŧ ĳ œ", "ŁÓDŹ ŽATEC ŐSZI Ŧ Ĳ Œ" },     // Latin Extended-A
    { "ș ț ǆ ǅ ƀ ǝ ȿ", "Ș Ț Ǆ Ǆ Ƀ Ǝ Ȿ" },                     // Latin Extended-B, digraphs and their title case
    { "ạ ỳ ẞ", "Ạ Ỳ ẞ" },                                      // Latin Extended Additional
    { "καλημέρα ς ϐ", "ΚΑΛΗΜΈΡΑ Σ Β" },                        // Greek, final sigma, beta symbol
    { "ᾳ ἀ", "ᾼ Ἀ" },                                          // Greek Extended
    { "ёлка щука ґанок ђ", "ЁЛКА ЩУКА ҐАНОК Ђ" },              // Cyrillic
    { "ѣ ӑ ԁ", "Ѣ Ӑ Ԁ" },                                      // Cyrillic extended blocks
    { "բարեւ", "ԲԱՐԵՒ" },                                      // Armenian
    { "ｈａｌｌ", "ＨＡＬＬ" },                                  // full-width
    { "straße", "STRAßE" },                                    // no single upper case: unchanged
    { "中文 123 !", "中文 123 !" },
    { "ŉ ǰ ΐ", "ŉ ǰ ΐ" },
    { "", "" },
};

//==============================================================================
TEST (PresetNameCase, UpperCaseOfNamesIsTheSameInTheCLocale)
{
    // Must be a named variable: a temporary would restore the old locale at the end of this
    // statement.
    InTheCLocale c;
    for (const auto& row : upperCases)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (upperCased (utf8 (row.name)), utf8 (row.upper));
        EXPECT_EQ (compareIgnoringCase (utf8 (row.name), utf8 (row.upper)), 0);
    }
}

TEST (PresetNameCase, CaseFreeOrderIsTheOrderOfTheUpperCase)
{
    InTheCLocale c;
    std::vector<juce::String> names { utf8 ("!ä lower"), utf8 ("!Ä upper"), utf8 ("Ärger"), "arger", "zebra",
                                      utf8 ("émile"), utf8 ("Émile"), utf8 ("ωmega"), utf8 ("Ёлка"), "Pad 2", "Pad",
                                      "pad", "", utf8 ("ß"), "S" };
    // With the 15 names above and the 16 rows this makes 31 names, so 961 ordered pairs, including
    // each name with itself and both directions of a pair.
    for (const auto& row : upperCases)
        names.push_back (utf8 (row.name));

    // Comparisons promise only a sign, not a size, so both sides are reduced to -1, 0 or 1.
    const auto sign = [] (int v) { return (v > 0) - (v < 0); };
    for (const auto& a : names)
        for (const auto& b : names)
        {
            SCOPED_TRACE ((a + " | " + b).toStdString());
            EXPECT_EQ (sign (compareIgnoringCase (a, b)), sign (upperCased (a).compare (upperCased (b))));
        }

    // Both names begin "!Ä" in upper case, so L against U decides. By raw code points Ä (U+00C4)
    // would come before ä (U+00E4) and reverse the result.
    EXPECT_LT (compareIgnoringCase (utf8 ("!ä lower"), utf8 ("!Ä upper")), 0);
    EXPECT_GT (compareIgnoringCase (utf8 ("!Ä upper"), utf8 ("!ä lower")), 0);
    EXPECT_EQ (compareIgnoringCase (utf8 ("ΚΑΛΗΜΈΡΑ"), utf8 ("καλημέρα")), 0);
    EXPECT_LT (compareIgnoringCase ("Pad 2", "pad."), 0);   // a blank sorts before the extension's dot
}

TEST (PresetNameCase, EveryCodePointUpperCasesAsInTheCLibrarysUtf8Tables)
{
    // Where the system has its UTF-8 locale, its tables are a second, independent source.
    const auto utf8Locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) nullptr);
    // Skipping returns from the test here, when there is no locale object to free.
    if (utf8Locale == (locale_t) nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale on this system";

    InTheCLocale c;
    int differences = 0;
    // Runs to the last code point, U+10FFFF, but stops after ten differences so that a broad
    // mismatch does not flood the log.
    for (juce::juce_wchar cp = 0; cp < 0x110000 && differences < 10; ++cp)
    {
        // The locale is passed explicitly, so the "C" locale set above does not affect the
        // expected value.
        const auto expected = (juce::juce_wchar) towupper_l ((wint_t) cp, utf8Locale);
        if (upperCaseOf (cp) != expected)
        {
            ++differences;
            ADD_FAILURE() << std::hex << "U+" << cp << " gives U+" << upperCaseOf (cp) << ", the C library U+" << expected;
        }
    }
    freelocale (utf8Locale);
}

//==============================================================================
class PresetNamesOutsideAscii : public PluginTest
{
protected:
    juce::File saveUser (const juce::String& name)
    {
        // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a function that
        // returns a value. The path below is built from the name, not read back from the save.
        EXPECT_TRUE (presets().save (name).wasOk()) << name;
        return PresetManager::folderFor (presets().productName).getChildFile (name + ".quernfeld-preset");
    }
};

TEST_F (PresetNamesOutsideAscii, TheBarShowsTheSavedNameUpperCasedInTheCLocale)
{
    InTheCLocale c;
    // One bar serves all rows, so its text has to follow each save.
    PresetBar bar (presets());
    for (const auto& row : upperCases)
    {
        // An empty name would give a file name made of the extension alone.
        if (*row.name == 0)
            continue;
        SCOPED_TRACE (row.name);
        saveUser (utf8 (row.name));
        EXPECT_EQ (bar.nameText(), utf8 (row.upper));
    }
}

TEST_F (PresetNamesOutsideAscii, TheListSortsNamesAsTheirUpperCaseInTheCLocale)
{
    InTheCLocale c;
    for (const auto* name : { "!Ä upper", "zebra", "Ärger", "!ä lower", "ωmega", "émile", "Ёлка", "alpha", "Zulu", "ärger 2" })
        saveUser (utf8 (name));

    juce::StringArray listed;
    // The list holds other sections too; only the saved names are compared.
    for (const auto& e : presets().list())
        if (e.section == "User")
            listed.add (e.name);

    juce::StringArray expected;
    // Upper-cased code points give ! < A < Z < Ä < É < Ω < Ё. "ärger 2" precedes "Ärger" because
    // the names sort as if the extension followed, and a blank comes before its dot.
    for (const auto* name : { "!ä lower", "!Ä upper", "alpha", "zebra", "Zulu", "ärger 2", "Ärger", "émile", "ωmega", "Ёлка" })
        expected.add (utf8 (name));
    // Joining compares content and order at once, and a failure prints both lists whole.
    EXPECT_EQ (listed.joinIntoString (" | "), expected.joinIntoString (" | "));
}
} // namespace
