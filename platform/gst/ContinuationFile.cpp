/*
 * Names and creates the file in which a recording goes on, ReserveContinuation trying the names
 * that ContinuationName builds until one can be created, while HoldsMpegTs separately judges a
 * file by its first bytes.
 */
#include "platform/gst/ContinuationFile.h"

#include "platform/os/UniqueFd.h"
#include "platform/text/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <fcntl.h>

std::string ContinuationName(const std::string& first, int number)
{
    const std::size_t slash = first.rfind('/');
    // Dots before this point belong to directories: "rec.d/take" with 2 becomes "rec.d/take-2".
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = first.rfind('.');
    // A leading dot names a hidden file; it is no extension.
    if (dot == std::string::npos || dot <= nameStart)
        dot = first.size();
    return first.substr(0, dot) + "-" + std::to_string(number) + first.substr(dot);
}

std::optional<std::string> ReserveContinuation(const std::string& first, int from, std::string& error)
{
    constexpr int kNamesTried = 1000;
    // Numbers below 2 are raised to 2; from 5 the tries run through 1004.
    for (int number = std::max(from, 2); number < std::max(from, 2) + kNamesTried; ++number) {
        const std::string name = ContinuationName(first, number);
        // O_EXCL makes the check and the creation one step. The descriptor closes at once, but the
        // empty file stays and holds the name.
        const UniqueFd made(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (made)
            return name;
        if (errno != EEXIST) {
            error = ErrnoText(errno);
            return std::nullopt;
        }
    }
    error = "the next " + std::to_string(kNamesTried) + " names are taken";
    return std::nullopt;
}

bool HoldsMpegTs(const std::string& path)
{
    constexpr std::size_t kPacket = 188;
    constexpr std::size_t kLooked = 4;
    std::ifstream in(path, std::ios::binary);
    char head[kPacket * kLooked];
    in.read(head, sizeof head);
    const auto got = static_cast<std::size_t>(in.gcount());
    // A file that cannot be opened also ends here, with no bytes read. One of 400 bytes is checked
    // at 0, 188 and 376.
    if (got < kPacket)
        return false;
    for (std::size_t at = 0; at < got; at += kPacket)
        if (static_cast<unsigned char>(head[at]) != 0x47)
            return false;
    return true;
}
