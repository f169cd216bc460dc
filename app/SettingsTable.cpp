// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/SettingsTable.h"

#include <algorithm>
#include <stdexcept>

namespace {

bool SwitchOn(const std::vector<TSettingValue>& readSoFar, const TSettingSpec& spec)
{
    if (!spec.onlyWith)
        return true;
    const auto it = std::find_if(readSoFar.begin(), readSoFar.end(), [&spec](const TSettingValue& v) {
        return TIniFile::SameName(v.spec->section, spec.section) && TIniFile::SameName(v.spec->key, spec.onlyWith);
    });
    // A table whose switch comes later is a fault of the table, not of an INI.
    if (it == readSoFar.end())
        throw std::logic_error(std::string("the switch ") + spec.onlyWith + " is not read before " + spec.key);
    return it->read && it->number != 0;
}

}  // namespace

std::vector<TSettingValue> ReadSettingValues(const TIniFile& ini, std::span<const TSettingSpec> table)
{
    std::vector<TSettingValue> values;
    values.reserve(table.size());
    for (const TSettingSpec& spec : table) {
        TSettingValue value;
        value.spec = &spec;
        value.number = spec.numberDefault;
        value.read = SwitchOn(values, spec);
        if (value.read) {
            value.line = ini.LineOf(spec.section, spec.key);
            value.raw = ini.ReadString(spec.section, spec.key, "");
            if (spec.type == TSettingType::Number || spec.type == TSettingType::Flag) {
                // A value that converts gives the same number whatever the default.
                const std::int32_t a = ini.ReadInteger(spec.section, spec.key, 0);
                const std::int32_t b = ini.ReadInteger(spec.section, spec.key, 1);
                value.converted = value.line != 0 && a == b;
                if (value.converted)
                    value.number = a;
            }
        }
        values.push_back(std::move(value));
    }
    return values;
}

const TSettingValue& SettingValueOf(const std::vector<TSettingValue>& values, TSettingId id)
{
    for (const TSettingValue& v : values)
        if (v.spec->id == id)
            return v;
    throw std::logic_error("a setting missing from the table");
}
