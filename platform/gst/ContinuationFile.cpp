/*
 * Answers questions about a recording's file from its path alone: the name of its continuation,
 * its size, and whether its content can be appended to.
 */
#include "platform/gst/ContinuationFile.h"

#include <fstream>
#include <sys/stat.h>

std::string ContinuationName(const std::string& first, int number)
{
    const std::size_t slash = first.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // For "v1.2/take" the last dot is at 2, before the name's start at 5, so number 2 gives
    // "v1.2/take-2".
    std::size_t dot = first.rfind('.');
    // A leading dot names a hidden file; it is no extension.
    if (dot == std::string::npos || dot <= nameStart)
        dot = first.size();
    return first.substr(0, dot) + "-" + std::to_string(number) + first.substr(dot);
}

std::int64_t SizeOnDisk(const std::string& path)
{
    struct stat file{};
    if (::stat(path.c_str(), &file) != 0)
        return -1;
    return file.st_size;
}

bool HoldsMpegTs(const std::string& path)
{
    constexpr std::size_t kPacket = 188;
    constexpr std::size_t kLooked = 4;
    std::ifstream in(path, std::ios::binary);
    char head[kPacket * kLooked];
    in.read(head, sizeof head);
    const auto got = static_cast<std::size_t>(in.gcount());
    // An unreadable file gives 0 bytes and fails here; 400 bytes pass and are checked at 0, 188
    // and 376.
    if (got < kPacket)
        return false;
    for (std::size_t at = 0; at < got; at += kPacket)
        if (static_cast<unsigned char>(head[at]) != 0x47)
            return false;
    return true;
}
