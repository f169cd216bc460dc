// SPDX-License-Identifier: GPL-2.0-or-later
// TuneChannel: puts the channel on the capture hardware through the Girder
// commands and then the external tuner program, each when configured. Only a
// failed write on an open Girder connection leaves it; everything else is
// logged here or by the Girder client.
#include "app/Main.h"

#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"
#include "platform/os/CommandLine.h"
#include "platform/os/Process.h"
#include "platform/os/ServiceWatchdog.h"
#include "platform/text/SystemErrorText.h"
#include "tuning/GirderClient.h"
#include "tuning/TunerTimeout.h"
#include "ui/Debug.h"

#include <chrono>
#include <exception>

namespace {

// Everything up to and including the last '/'; empty for a bare name.
std::string DirectoryPart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The tuner's standard output and error into the log, a line per line, each
// naming the program. The lines may come long after TuneChannel has returned
// (a tuner that outlives its wait, a program it left running that keeps
// writing), on the watcher thread, until the process ends: they use only
// their own copy of the name and the DebugLog, which is never destroyed.
TChildOutput TunerOutput(const std::string& program)
{
    TChildOutput output;
    output.line = [name = LogText(program)](const TOutputLine& line) {
        DebugLog.Add(name + (line.error ? " (stderr): " : ": ") + LogText(line.text) + (line.cut ? "\u2026" : ""));
    };
    output.dropped = [name = LogText(program)] {
        DebugLog.Add(name + ": more than " + std::to_string(TChildOutput::kMaxBytes / 1024) +
                     " KiB of output; the rest is read and dropped");
    };
    return output;
}

}  // namespace

void TfrmMain::TuneChannel(const std::string& channel)
{
    // Read anew before every verbose line: the box may change meanwhile.
    const auto verbose = [this] { return DebugForm && DebugForm->ShowDebugInfo(); };

    if (GirderLink) {
        if (GirderIndividualNumbers) {
            for (const char c : channel) {
                const std::string command = GirderPrefix + c;
                if (verbose())
                    DebugLog.Add("Sending Girder command: " + LogText(command));
                GirderLink->SendCommand(command);
                Sleep(GirderInterNumberTimeSpacing);
            }
            if (verbose())
                DebugLog.Add("Sending Girder command: " + LogText(GirderPrefix));
            GirderLink->SendCommand(GirderPrefix);
        } else {
            const std::string command = GirderPrefix + channel;
            if (verbose())
                DebugLog.Add("Sending Girder command: " + LogText(command));
            GirderLink->SendCommand(command);
        }
    }

    if (ExeTunerPath.empty())
        return;
    try {
        const std::string commandLine = ExeTunerPath + " " + channel;
        if (verbose())
            DebugLog.Add("Running: " + LogText(commandLine));
        std::string directory = DirectoryPart(ExeTunerPath);
        if (directory.empty())
            directory = ExeDir();
        TCommandLine parts;
        HRESULT hr = SplitCommandLine(commandLine, ExeDir(), parts);
        TChildProcess tuner;
        if (SUCCEEDED(hr))
            hr = tuner.Start(parts, directory, TunerOutput(parts.Program));
        if (FAILED(hr)) {
            DebugLog.Add(LogText(ExeTunerPath) + " CreateProcess failed: " + "\r\n" + LogText(SystemErrorText(hr)));
            return;
        }
        // The wait holds the main thread: the service manager's watchdog
        // allows for all of it. It ends with the program itself; what the
        // program left running goes on writing into the log meanwhile.
        const std::chrono::milliseconds wait(ExeTunerWait());
        const TWatchdogExtension extension(wait);
        if (!tuner.WaitFor(wait))
            DebugLog.Add("Timeout waiting for exetuner!");
        // A tuner still running is left to run; the watcher reaps it.
    } catch (const std::exception& e) {
        DebugLog.Add(LogText(ExeTunerPath) + " failed: " + "\r\n" + LogText(e.what()));
    } catch (...) {
        DebugLog.Add(LogText(ExeTunerPath) + " failed: " + "\r\n" + "unknown failure");
    }
}
