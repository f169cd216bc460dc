// The Settings: read once at start-up from Larkspan.ini beside the
// executable (or the INI named by --ini), in a fixed order, and never
// written back.
#include "app/Main.h"

#include "app/SettingDefaults.h"
#include "app/SettingsPaths.h"

#include "platform/text/IniFile.h"

#include <cstdint>
#include <stdexcept>

namespace {

// Values as the settings take them. A NUL byte would cut a name short where
// the system takes it (FileName=fs.grf<NUL>.evil would load fs.grf), and
// make a number its default without a word: such a value stops start-up.
std::string ReadValue(const TIniFile& ini, const char* section, const char* key)
{
    std::string value = ini.ReadString(section, key, "");
    if (value.find('\0') != std::string::npos)
        throw std::runtime_error("The INI value " + std::string(section) + "/" + key + " holds a NUL byte");
    return value;
}

std::int32_t ReadNumber(const TIniFile& ini, const char* section, const char* key, std::int32_t defaultValue)
{
    (void)ReadValue(ini, section, key);
    return ini.ReadInteger(section, key, defaultValue);
}

bool ReadFlag(const TIniFile& ini, const char* section, const char* key, bool defaultValue = false)
{
    (void)ReadValue(ini, section, key);
    return ini.ReadBool(section, key, defaultValue);
}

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

    Port = ReadNumber(ini, "System", "Port", kDefaultPort);
    FileName = ReadValue(ini, "Graph", "FileName");
    TuningDelay = ReadNumber(ini, "Graph", "TuningDelay", 0);
    UnloadGraphOnStop = ReadFlag(ini, "Graph", "UnloadGraphOnStop");
    UnloadGraphOnSwitch = ReadFlag(ini, "Graph", "UnloadGraphOnSwitch");
    ResumeAfterSourceError = ReadFlag(ini, "Graph", "ResumeAfterSourceError", kDefaultResumeAfterSourceError);
    ResumeMaxGapSeconds = ReadNumber(ini, "Graph", "ResumeMaxGapSeconds", kDefaultResumeMaxGapSeconds);

    // Without Girder only the host is cleared: the other Girder members keep
    // their initial values, which matter to nothing while no client exists.
    if (ReadFlag(ini, "Girder", "UseGirder")) {
        GirderHost = ReadValue(ini, "Girder", "GirderHost");
        GirderPort = ReadNumber(ini, "Girder", "GirderPort", 0);
        GirderPassword = ReadValue(ini, "Girder", "GirderPassword");
        GirderPrefix = ReadValue(ini, "Girder", "GirderPrefix");
        GirderIndividualNumbers = ReadFlag(ini, "Girder", "GirderIndividualNumbers");
        GirderInterNumberTimeSpacing = ReadNumber(ini, "Girder", "GirderInterNumberTimeSpacing",
                                                  kDefaultGirderInterNumberTimeSpacing);
    } else {
        GirderHost.clear();
    }

    if (ReadFlag(ini, "ExeTuner", "UseExeTuner"))
        ExeTunerPath = ReadValue(ini, "ExeTuner", "ExeTunerPath");
    else
        ExeTunerPath.clear();
}

void TfrmMain::CompleteFileName()
{
    FileName = GraphFilePath(FileName, !options_.IniFile.empty(), IniFile(), ExeDir());
}
