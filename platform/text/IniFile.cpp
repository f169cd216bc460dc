// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor being read (this library sits below platform/os and its
// UniqueFd).
struct OpenFile {
    explicit OpenFile(int fd) : fd(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The whole file, or nothing when it cannot be opened or read; error gets
// the errno of the failure, or 0. The name is opened as given: the kernel
// resolves ".." after the symbolic links before it.
std::string ReadWholeFile(const std::string& fileName, int& error)
{
    error = 0;
    // Non-blocking, so that opening a FIFO with no writer returns at once;
    // close-on-exec, so no child ever inherits it.
    const OpenFile file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) {
        error = errno;
        return {};
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    if (static_cast<std::uintmax_t>(st.st_size) > TIniFile::kMaxFileBytes) {
        error = EFBIG;
        return {};
    }
    // The file may grow while it is read: the bound holds all the same.
    std::string content(TIniFile::kMaxFileBytes + 1, '\0');
    std::size_t size = 0;
    while (size < content.size()) {
        const ssize_t n = ::read(file.fd, content.data() + size, content.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return {};  // a read error: as if missing
        }
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    if (size > TIniFile::kMaxFileBytes) {
        error = EFBIG;
        return {};
    }
    content.resize(size);
    return content;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName)
{
    Parse(ReadWholeFile(fileName, readError_));
}

TIniFile TIniFile::FromText(std::string_view text)
{
    TIniFile ini;
    ini.Parse(text);
    return ini;
}

void TIniFile::Parse(std::string_view content)
{
    std::string_view rest = content;
    // A UTF-8 byte order mark would otherwise hide the first section.
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);

    Section* current = nullptr;  // key lines before the first section belong to none
    std::size_t lineNumber = 0;
    while (!rest.empty()) {
        ++lineNumber;
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = TrimBlanks(line);

        if (line.starts_with('[')) {
            const std::size_t close = line.rfind(']');
            const std::string_view name =
                TrimBlanks(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            sections_.push_back(Section{std::string(name), lineNumber, {}});
            current = &sections_.back();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;  // comments and stray text match no key
        std::string keyName(TrimBlanks(line.substr(0, equals)));
        if (current == nullptr) {
            outside_.push_back(Entry{lineNumber, {}, std::move(keyName), false, false});
            continue;
        }
        current->keys.push_back(Key{std::move(keyName), std::string(TrimBlanks(line.substr(equals + 1))), lineNumber});
    }
}

bool TIniFile::SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// A section or key written twice: the first one counts. A later section of
// the same name is not read at all, not even for keys the first one lacks.
const TIniFile::Key* TIniFile::Find(std::string_view section, std::string_view key) const
{
    for (const Section& s : sections_) {
        if (!SameName(s.name, section))
            continue;
        for (const Key& k : s.keys)
            if (SameName(k.name, key))
                return &k;
        return nullptr;
    }
    return nullptr;
}

std::size_t TIniFile::LineOf(std::string_view section, std::string_view key) const
{
    const Key* found = Find(section, key);
    return found ? found->line : 0;
}

std::vector<TIniFile::Entry> TIniFile::Entries() const
{
    std::vector<Entry> entries = outside_;
    for (const Section& s : sections_) {
        entries.push_back(Entry{s.line, s.name, {}, true, true});
        for (const Key& k : s.keys)
            entries.push_back(Entry{k.line, s.name, k.name, true, false});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
    return entries;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const Key* found = Find(section, key);
    std::string_view value = found ? std::string_view(found->value) : defaultValue;
    if (found && value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, MaxValueLength));
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const
{
    std::string text = ReadString(section, key, {});
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    return ParseProfileInteger(text, defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::int32_t ParseProfileInteger(std::string_view text, std::int32_t defaultValue)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);

    std::size_t hexMark = 0;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        hexMark = 1;
    else if (text.starts_with("0x") || text.starts_with("0X"))
        hexMark = 2;

    if (hexMark > 0) {
        const std::string_view hexDigits = text.substr(hexMark);
        if (hexDigits.empty())
            return defaultValue;
        std::uint64_t value = 0;
        for (const char c : hexDigits) {
            const int digit = HexDigit(c);
            if (digit < 0)
                return defaultValue;
            value = value * 16 + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFFu)
                return defaultValue;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return defaultValue;
    constexpr std::int64_t limit = 2147483648;  // the magnitude of the smallest value
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return defaultValue;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return defaultValue;
    }
    if (!negative && magnitude == limit)
        return defaultValue;
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}
