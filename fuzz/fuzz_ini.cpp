// SPDX-License-Identifier: GPL-2.0-or-later
// The profile reader over arbitrary bytes: every lookup ends, nothing reads
// out of bounds, and values never exceed their length limit.
#include "platform/text/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TIniFile ini = TIniFile::FromText(text);
    for (const char* key : {"Port", "FileName", "TuningDelay", "UseGirder", "GirderHost"}) {
        for (const char* section : {"System", "Graph", "Girder", "ExeTuner", ""}) {
            if (ini.ReadString(section, key, "").size() > TIniFile::MaxValueLength)
                std::abort();
            ini.ReadInteger(section, key, 6969);
            ini.ReadBool(section, key, true);
        }
    }
    // The first line as a bare integer value, too.
    ParseProfileInteger(text.substr(0, text.find('\n')), -7);
    return 0;
}
