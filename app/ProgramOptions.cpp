// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/ProgramOptions.h"

// Turns the arguments after the program name into a TProgramOptions in one pass from left to
// right, and holds the text of the help. The first argument that cannot be used ends the pass:
// error gets the message and the caller gets no options, even if earlier ones were good. Flags
// only set their member, so they may repeat and combine in any order; main decides which one wins,
// help before version before the configuration reports.
std::optional<TProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error)
{
    TProgramOptions options;
    bool iniGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--" is accepted only as the last argument: whatever follows it is refused, even a
        // second "--".
        if (optionsEnded) {
            error = "unexpected argument " + arg;
            return std::nullopt;
        }
        if (arg == "--") {
            optionsEnded = true;  // what follows is no option
        } else if (arg == "--verbose") {
            options.Verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            options.ShowHelp = true;
        } else if (arg == "--version") {
            options.ShowVersion = true;
        } else if (arg == "--check-config") {
            options.CheckConfig = true;
        } else if (arg == "--print-config") {
            options.PrintConfig = true;
        } else if (arg == "--ini" || arg.starts_with("--ini=")) {
            std::string value;
            if (arg == "--ini") {
                if (i + 1 == args.size()) {
                    error = "--ini needs a file name";
                    return std::nullopt;
                }
                // The next argument is the file name whatever it looks like: "--ini --verbose"
                // names a file "--verbose". Moving i on keeps the loop from reading it again as an
                // option.
                value = args[++i];
            } else {
                // 6 is the length of "--ini=": "--ini=a.ini" gives "a.ini", and "--ini=" gives an
                // empty value, refused below.
                value = arg.substr(6);
            }
            // An empty IniFile means that --ini was not given, so an empty name let through would
            // quietly select the default INI.
            if (value.empty()) {
                error = "--ini needs a file name";
                return std::nullopt;
            }
            // Two INI files would leave one of them silently unread.
            if (iniGiven) {
                error = "--ini given more than once";
                return std::nullopt;
            }
            iniGiven = true;
            options.IniFile = value;
        } else if (arg.starts_with("-")) {
            error = "unknown option " + arg;
            return std::nullopt;
        } else {
            error = "unexpected argument " + arg;
            return std::nullopt;
        }
    }
    return options;
}

std::string ProgramUsage()
{
    return "Usage: larkspan [--ini FILE] [--verbose]\n"
           "       larkspan [--ini FILE] --check-config | --print-config\n"
           "       larkspan --help | --version\n"
           "\n"
           "A recording server: a scheduler sends it one-line commands over TCP.\n"
           "\n"
           "  --ini FILE   read FILE instead of Larkspan.ini beside the program; a graph\n"
           "               FileName that is not absolute is found from FILE's directory\n"
           "  --verbose    start with \"Show debug info\" checked: every command, tuner\n"
           "               and Girder command is logged (the debug window's box still\n"
           "               switches it)\n"
           "  --check-config  read the INI and load its graph file as the server\n"
           "               would, list each problem as FILE:LINE: TEXT, end with\n"
           "               \"FILE: N problems\" or \"FILE: the configuration is good\";\n"
           "               status 0 when it is good, else 1\n"
           "  --print-config  print every setting with the value the server takes\n"
           "               and where it comes from (the password only as (set))\n"
           "  --help       show this text\n"
           "  --           end of the options\n"
           "  --version    show the version\n"
           "\n"
           "The log goes to standard error. Without a display the program runs\n"
           "without its tray icon.\n";
}
