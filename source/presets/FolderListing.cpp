/*
 * Lists the regular files in one folder that match a wildcard, and decides which raw names may
 * become strings at all. Outside Windows each directory entry passes the name check, then the file
 * type check, then the wildcard; the name check has to come first because the later string
 * conversion does not validate its bytes.
 */
#include "FolderListing.h"

#if ! JUCE_WINDOWS
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

namespace quernfeld::presets
{
// Decodes one code point per turn and gives up at the first bad one; an empty name passes.
bool isListableName (std::string_view name)
{
    const auto* p = reinterpret_cast<const unsigned char*> (name.data());
    const auto* end = p + name.size();

    while (p < end)
    {
        const auto lead = *p++;
        char32_t c = 0;
        int more = 0;

        // The lead byte sets how many bytes follow. 0x80 to 0xbf can only continue a character,
        // 0xc0 and 0xc1 could only start overlong forms, and 0xf5 upwards would exceed U+10FFFF.
        if (lead < 0x80)            { c = lead; }
        else if (lead >= 0xc2 && lead <= 0xdf) { c = lead & 0x1fu; more = 1; }
        else if (lead >= 0xe0 && lead <= 0xef) { c = lead & 0x0fu; more = 2; }
        else if (lead >= 0xf0 && lead <= 0xf4) { c = lead & 0x07u; more = 3; }
        else                        { return false; }

        // A sequence cut off by the end of the name must stop here, before the loop reads past it.
        if (end - p < more)
            return false;

        for (int i = 0; i < more; ++i)
        {
            if ((p[i] & 0xc0u) != 0x80u)
                return false;
            // Each following byte adds six bits: c3 bc gives 0x03, then 0x03 * 64 + 0x3c = 0xfc.
            c = (c << 6) | (p[i] & 0x3fu);
        }
        p += more;

        // Two-byte forms need no overlong test, as the lead range excludes them. Lead 0xf4 can
        // still go too high: f4 90 80 80 decodes to 0x110000.
        const bool overlong = (more == 2 && c < 0x800) || (more == 3 && c < 0x10000);
        if (overlong || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
            return false;

        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return false;
    }

    return true;
}

std::vector<juce::File> listFiles (const juce::File& folder, const juce::String& wildcard)
{
    std::vector<juce::File> files;
    const bool ignoreCase = ! juce::File::areFileNamesCaseSensitive();

   #if JUCE_WINDOWS
    // Names arrive as UTF-16 from the system and are converted by JUCE itself.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, wildcard))
        files.push_back (f);
    juce::ignoreUnused (ignoreCase);
   #else
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return files;

    const auto prefix = juce::File::addTrailingSeparator (folder.getFullPathName());

    while (const auto* entry = ::readdir (dir))
    {
        const std::string_view name (entry->d_name);
        if (name == "." || name == ".." || ! isListableName (name))
            continue;

        struct stat info {};
        // Flag 0 follows links, so a link to a regular file is kept, while folders and dangling
        // links are skipped.
        if (::fstatat (::dirfd (dir), entry->d_name, &info, 0) != 0 || ! S_ISREG (info.st_mode))
            continue;

        const auto fileName = juce::String::fromUTF8 (name.data(), (int) name.size());
        if (fileName.matchesWildcard (wildcard, ignoreCase))
            files.emplace_back (prefix + fileName);
    }

    ::closedir (dir);
   #endif

    return files;
}
} // namespace quernfeld::presets
