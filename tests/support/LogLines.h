// SPDX-License-Identifier: GPL-2.0-or-later
// The DebugLog lines a test caused: those added since a mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace larkspan::test {

// Whether `text` holds `part`.
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `text` split at its line feeds, without them.
std::vector<std::string> TextLines(const std::string& text);

// The program's line, once, while there is no notification area for its
// tray icon (ui/TrayIcon.cpp).
inline const std::string kNoNotificationAreaLine = "No notification area yet: the tray icon appears when one starts";

class LogMark {
public:
    // Marks the log's end now.
    LogMark();
    void Reset();
    // The lines added since the mark that start with prefix.
    std::vector<std::string> NewLines(const std::string& prefix = {}) const;

private:
    std::uint64_t start_;
};

}  // namespace larkspan::test
