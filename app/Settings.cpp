// The Settings: read once at start-up from Larkspan.ini beside the
// executable, in a fixed order, and never written back.
#include "app/Main.h"

#include "platform/text/IniFile.h"

void TfrmMain::ReadSettings()
{
    const TIniFile ini(ExeDir() + "Larkspan.ini");

    Port = ini.ReadInteger("System", "Port", 6969);
    FileName = ini.ReadString("Graph", "FileName", "");
    TuningDelay = ini.ReadInteger("Graph", "TuningDelay", 0);
    UnloadGraphOnStop = ini.ReadBool("Graph", "UnloadGraphOnStop", false);
    UnloadGraphOnSwitch = ini.ReadBool("Graph", "UnloadGraphOnSwitch", false);

    // Without Girder only the host is cleared: the other Girder members keep
    // their initial values, which matter to nothing while no client exists.
    if (ini.ReadBool("Girder", "UseGirder", false)) {
        GirderHost = ini.ReadString("Girder", "GirderHost", "");
        GirderPort = ini.ReadInteger("Girder", "GirderPort", 0);
        GirderPassword = ini.ReadString("Girder", "GirderPassword", "");
        GirderPrefix = ini.ReadString("Girder", "GirderPrefix", "");
        GirderIndividualNumbers = ini.ReadBool("Girder", "GirderIndividualNumbers", false);
        GirderInterNumberTimeSpacing = ini.ReadInteger("Girder", "GirderInterNumberTimeSpacing", 100);
    } else {
        GirderHost.clear();
    }

    if (ini.ReadBool("ExeTuner", "UseExeTuner", false))
        ExeTunerPath = ini.ReadString("ExeTuner", "ExeTunerPath", "");
    else
        ExeTunerPath.clear();
}

void TfrmMain::CompleteFileName()
{
    const auto isSpaceOrControl = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t begin = 0;
    std::size_t end = FileName.size();
    while (begin < end && isSpaceOrControl(FileName[begin]))
        ++begin;
    while (end > begin && isSpaceOrControl(FileName[end - 1]))
        --end;
    FileName = FileName.substr(begin, end - begin);

    // A bare name lives beside the executable; a name with a directory part
    // stays as written, a relative one resolved against the working directory.
    if (!FileName.empty() && FileName.find('/') == std::string::npos)
        FileName = ExeDir() + FileName;
}
