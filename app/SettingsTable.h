// SPDX-License-Identifier: GPL-2.0-or-later
// The Settings as the INI file holds them: every key the server reads, in
// the order it reads them, with its type, its default and the switch it
// depends on. The one list: the server reads by it (app/Settings.cpp),
// --check-config reports by it (app/ConfigCheck.cpp), and the tests take
// their expectations from it.
#pragma once

#include "platform/text/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The member each key sets (TfrmMain's of the same name); UseGirder and
// UseExeTuner set none, they decide what else is read.
enum class TSettingId {
    Port,
    FileName,
    TuningDelay,
    UnloadGraphOnStop,
    UnloadGraphOnSwitch,
    ResumeAfterSourceError,
    ResumeMaxGapSeconds,
    UseGirder,
    GirderHost,
    GirderPort,
    GirderPassword,
    GirderPrefix,
    GirderIndividualNumbers,
    GirderInterNumberTimeSpacing,
    UseExeTuner,
    ExeTunerPath,
};

enum class TSettingType {
    Number,  // a 32-bit integer, decimal or hexadecimal
    Flag,    // a number: 0 is off, any other is on
    Text,
    Secret,  // text that --check-config never shows
};

struct TSettingRow {
    TSettingId id;
    const char* section;
    const char* key;
    TSettingType type;
    // What a missing key or a value that is no number gives (Number, Flag);
    // every text default is empty.
    std::int32_t numberDefault;
    // Read only when this Flag (earlier in the table, same section) is on;
    // null: always read.
    const char* onlyWith;
    // While its switch is off the member is cleared (it is the one whose
    // emptiness means "no Girder", "no tuner program"); the others keep
    // the values they had.
    bool clearedWhenOff;
};

inline constexpr TSettingRow kSettingsTable[] = {
    {TSettingId::Port, "System", "Port", TSettingType::Number, 6969, nullptr, false},
    {TSettingId::FileName, "Graph", "FileName", TSettingType::Text, 0, nullptr, false},
    {TSettingId::TuningDelay, "Graph", "TuningDelay", TSettingType::Number, 0, nullptr, false},
    {TSettingId::UnloadGraphOnStop, "Graph", "UnloadGraphOnStop", TSettingType::Flag, 0, nullptr, false},
    {TSettingId::UnloadGraphOnSwitch, "Graph", "UnloadGraphOnSwitch", TSettingType::Flag, 0, nullptr, false},
    {TSettingId::ResumeAfterSourceError, "Graph", "ResumeAfterSourceError", TSettingType::Flag, 1, nullptr, false},
    // 0: no limit, a failing source is retried until STOP.
    {TSettingId::ResumeMaxGapSeconds, "Graph", "ResumeMaxGapSeconds", TSettingType::Number, 0, nullptr, false},
    {TSettingId::UseGirder, "Girder", "UseGirder", TSettingType::Flag, 0, nullptr, false},
    {TSettingId::GirderHost, "Girder", "GirderHost", TSettingType::Text, 0, "UseGirder", true},
    {TSettingId::GirderPort, "Girder", "GirderPort", TSettingType::Number, 0, "UseGirder", false},
    {TSettingId::GirderPassword, "Girder", "GirderPassword", TSettingType::Secret, 0, "UseGirder", false},
    {TSettingId::GirderPrefix, "Girder", "GirderPrefix", TSettingType::Text, 0, "UseGirder", false},
    {TSettingId::GirderIndividualNumbers, "Girder", "GirderIndividualNumbers", TSettingType::Flag, 0, "UseGirder",
     false},
    {TSettingId::GirderInterNumberTimeSpacing, "Girder", "GirderInterNumberTimeSpacing", TSettingType::Number, 100,
     "UseGirder", false},
    {TSettingId::UseExeTuner, "ExeTuner", "UseExeTuner", TSettingType::Flag, 0, nullptr, false},
    {TSettingId::ExeTunerPath, "ExeTuner", "ExeTunerPath", TSettingType::Text, 0, "UseExeTuner", true},
};

// A key's row of kSettingsTable.
constexpr const TSettingRow& SettingRow(TSettingId id)
{
    for (const TSettingRow& row : kSettingsTable)
        if (row.id == id)
            return row;
    throw "every setting has a row";  // unreachable: a compile-time error where constant
}

// One key as the server reads it from an INI file.
struct TSettingValue {
    const TSettingRow* row = nullptr;
    // Its switch is on (or it has none): the server reads it. Otherwise
    // nothing below is read from the file.
    bool read = true;
    std::size_t line = 0;  // the key line it comes from; 0: no such key
    std::string raw;       // the value as the file holds it (quotes taken off)
    // Number and Flag: raw is a number. False for a missing key or empty value.
    bool converted = false;
    // Number and Flag: what the server uses (the default unless converted).
    std::int32_t number = 0;
};

// Every row of table read from ini, in the table's order, each switch
// before the keys that depend on it.
std::vector<TSettingValue> ReadSettingValues(const TIniFile& ini, std::span<const TSettingRow> table = kSettingsTable);

// The value of id among values (which hold every row).
const TSettingValue& SettingValueOf(const std::vector<TSettingValue>& values, TSettingId id);
