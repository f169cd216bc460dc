// SPDX-License-Identifier: GPL-2.0-or-later
// The Settings: read once at start-up from Larkspan.ini beside the
// executable (or the INI named by --ini), in the order of the settings
// table (app/SettingsTable.h), and never written back.
#include "app/Main.h"

#include "app/SettingsPaths.h"
#include "app/SettingsTable.h"

#include "platform/text/IniFile.h"

#include <stdexcept>

namespace {

// Why the INI named with --ini cannot be read, after context.
std::string ReadFailure(const std::string& context, int error)
{
    return context + ": " + IniReadErrorText(error);
}

}  // namespace

void TfrmMain::ReadSettings()
{
    const TIniFile ini(IniFile());
    // Larkspan.ini beside the program may be missing: every key has its
    // default then. An INI named with --ini was asked for: without it the
    // server would run on defaults that nobody chose.
    if (!options_.IniFile.empty() && ini.ReadError() != 0)
        throw std::runtime_error(ReadFailure("Cannot read the INI file \"" + IniFile() + "\"", ini.ReadError()));
    ApplySettings(ReadSettingValues(ini));
}

void TfrmMain::ApplySettings(const std::vector<TSettingValue>& values)
{
    for (const TSettingValue& v : values) {
        // A NUL byte would cut a name short where the system takes it
        // (FileName=fs.grf<NUL>.evil would load fs.grf), and make a number
        // its default without a word: such a value stops start-up.
        if (v.read && v.raw.find('\0') != std::string::npos)
            throw std::runtime_error("The INI value " + std::string(v.row->section) + "/" + v.row->key +
                                     " holds a NUL byte");
        if (!v.read && !v.row->clearedWhenOff)
            continue;  // keeps its value: without its switch it matters to nothing
        const bool on = v.number != 0;
        switch (v.row->id) {
        case TSettingId::Port: Port = v.number; break;
        case TSettingId::FileName: FileName = v.raw; break;
        case TSettingId::TuningDelay: TuningDelay = v.number; break;
        case TSettingId::UnloadGraphOnStop: UnloadGraphOnStop = on; break;
        case TSettingId::UnloadGraphOnSwitch: UnloadGraphOnSwitch = on; break;
        case TSettingId::ResumeAfterSourceError: ResumeAfterSourceError = on; break;
        case TSettingId::ResumeMaxGapSeconds: ResumeMaxGapSeconds = v.number; break;
        case TSettingId::GirderHost: GirderHost = v.raw; break;
        case TSettingId::GirderPort: GirderPort = v.number; break;
        case TSettingId::GirderPassword: GirderPassword = v.raw; break;
        case TSettingId::GirderPrefix: GirderPrefix = v.raw; break;
        case TSettingId::GirderIndividualNumbers: GirderIndividualNumbers = on; break;
        case TSettingId::GirderInterNumberTimeSpacing: GirderInterNumberTimeSpacing = v.number; break;
        case TSettingId::ExeTunerPath: ExeTunerPath = v.raw; break;
        case TSettingId::UseGirder:
        case TSettingId::UseExeTuner:
            break;  // they decide what else is read
        }
    }
}

void TfrmMain::CompleteFileName()
{
    FileName = GraphFilePath(FileName, !options_.IniFile.empty(), IniFile(), ExeDir());
}
