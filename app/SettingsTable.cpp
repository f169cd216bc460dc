// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/SettingsTable.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Decides from the values read so far whether row is to be read. A switch that was itself not read
// counts as off.
bool SwitchOn(const std::vector<TSettingValue>& readSoFar, const TSettingRow& row)
{
    if (!row.onlyWith)
        return true;
    const auto it = std::find_if(readSoFar.begin(), readSoFar.end(), [&row](const TSettingValue& v) {
        return TIniFile::SameName(v.row->section, row.section) && TIniFile::SameName(v.row->key, row.onlyWith);
    });
    // A table whose switch comes later is a fault of the table, not of an INI.
    if (it == readSoFar.end())
        throw std::logic_error(std::string("the switch ") + row.onlyWith + " is not read before " + row.key);
    // number already holds the default when the key is missing or does not convert, so
    // "UseGirder=abc" counts as 0, off.
    return it->read && it->number != 0;
}

}  // namespace

std::vector<TSettingValue> ReadSettingValues(const TIniFile& ini, std::span<const TSettingRow> table)
{
    std::vector<TSettingValue> values;
    values.reserve(table.size());
    for (const TSettingRow& row : table) {
        TSettingValue value;
        // Only a pointer is kept, so the table must outlive the values.
        value.row = &row;
        value.number = row.numberDefault;
        value.read = SwitchOn(values, row);
        if (value.read) {
            value.line = ini.LineOf(row.section, row.key);
            value.raw = ini.ReadString(row.section, row.key, "");
            if (row.type == TSettingType::Number || row.type == TSettingType::Flag) {
                // A value that converts gives the same number whatever the default.
                const std::int32_t a = ini.ReadInteger(row.section, row.key, 0);
                // "abc" gives 0 and then 1, so it did not convert; "5" gives 5 twice.
                const std::int32_t b = ini.ReadInteger(row.section, row.key, 1);
                value.converted = value.line != 0 && a == b;
                if (value.converted)
                    value.number = a;
            }
        }
        values.push_back(std::move(value));
    }
    return values;
}

// The reference points into values and lasts only as long as that vector is left unchanged.
const TSettingValue& SettingValueOf(const std::vector<TSettingValue>& values, TSettingId id)
{
    for (const TSettingValue& v : values)
        if (v.row->id == id)
            return v;
    throw std::logic_error("a setting missing from the table");
}
