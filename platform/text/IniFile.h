// SPDX-License-Identifier: GPL-2.0-or-later
// A read-only profile (INI) file, read once into memory when it is made.
//
// Reading rules:
// - "[Name]" begins a section; "Key=Value" is a key line. Section and key
//   names match without regard to ASCII letter case.
// - The value is the text after the first '=', blanks and tabs around it
//   removed; a value enclosed in a pair of matching double or single quotes
//   is taken without them; the result is cut to 2047 bytes.
// - A missing file, section or key gives the caller's default; a file that
//   cannot be read counts as missing. Only a regular file of at most
//   kMaxFileBytes is read: it is opened without blocking (a FIFO never holds
//   it up) and a device or a larger file is not read at all.
// - Lines end in LF or CR LF. Text is bytes, never converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TIniFile {
public:
    static constexpr std::size_t MaxValueLength = 2047;
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    explicit TIniFile(const std::string& fileName);
    // The same rules over text already in memory.
    static TIniFile FromText(std::string_view text);

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // The value converted by ParseProfileInteger, with "0x"/"0X" in front of a value
    // of more than two bytes first rewritten as "$".
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    // An integer read with default 1 or 0: 0 is false, any other number true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // The line (from 1) of the key line that ReadString takes its value from;
    // 0 when the key is missing.
    std::size_t LineOf(std::string_view section, std::string_view key) const;

    // Every section header and key line, in the file's order, for a reader
    // that reports what it does not know (larkspan --check-config). A key
    // line before the first section has an empty section and inSection false.
    struct Entry {
        std::size_t line = 0;
        std::string section;  // as written
        std::string key;      // as written; empty for the section's header (and for "=value")
        bool inSection = true;
        bool header = false;  // the line is the section's header
    };
    std::vector<Entry> Entries() const;

    // Whether two section or key names are one to the reading rules (ASCII
    // letter case aside).
    static bool SameName(std::string_view a, std::string_view b);

    // Why the file could not be read (an errno value, e.g. ENOENT; EINVAL
    // for a file that is not a regular file, EFBIG for one larger than
    // kMaxFileBytes), or 0 when it was. The reading rules do not look at it: for them it is missing.
    int ReadError() const { return readError_; }

private:
    TIniFile() = default;
    void Parse(std::string_view content);

    struct Key {
        std::string name;
        std::string value;  // as read
        std::size_t line;
    };
    struct Section {
        std::string name;
        std::size_t line;
        std::vector<Key> keys;
    };

    const Key* Find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
    std::vector<Entry> outside_;  // key lines before the first section
    int readError_ = 0;
};

// The number that text stands for, or defaultValue when it is none: after
// optional leading spaces, either an optional sign and decimal digits in the
// 32-bit signed range, or one of the marks $ x X 0x 0X and at least one
// hexadecimal digit, fitting in 32 bits and taken as two's complement.
// Nothing may follow the digits.
std::int32_t ParseProfileInteger(std::string_view text, std::int32_t defaultValue);
