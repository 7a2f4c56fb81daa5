#include "SafeFile.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace quernfeld
{
bool isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    if (! isRegularFile (file))
        return {};

    juce::MemoryBlock data;

   #if JUCE_WINDOWS
    if (file.getSize() > maxBytes)
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    in.readIntoMemoryBlock (data, maxBytes + 1);
   #else
    // Opened without blocking and checked again on the open descriptor, so a file swapped for a
    // FIFO or a device after the check above is still refused.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
    {
        ::close (fd);
        return {};
    }

    data.setSize ((size_t) maxBytes + 1);
    size_t total = 0;
    while (total < data.getSize())
    {
        const auto got = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += (size_t) got;
    }
    ::close (fd);
    data.setSize (total);
   #endif

    if ((juce::int64) data.getSize() > maxBytes)
        return {};

    return data;
}

bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // Hidden, and not ending in the target's extension, so a listing of the folder never shows it.
    const auto temporary = target.getParentDirectory().getNonexistentChildFile (
        "." + target.getFileNameWithoutExtension() + "_temp" + juce::String::toHexString (juce::Random().nextInt()),
        ".tmp", false);
    juce::TemporaryFile temp (target, temporary);

    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;

        out.write (bytes.getData(), bytes.getSize());
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // The stream reports failed writes but not short ones.
    if (temp.getFile().getSize() != (juce::int64) bytes.getSize())
        return false;

    return temp.overwriteTargetFileWithTemporary();
}
} // namespace quernfeld
