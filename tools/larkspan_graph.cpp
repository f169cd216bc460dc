// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph: writes, shows, checks and tries the graph files that the server
// records with. One command per run; see --help.
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "tools/GraphFileCommands.h"
#include "tools/RotCommands.h"
#include "tools/ToolExit.h"
#include "tools/TryCommand.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Turns a command line into one call of a command function. main looks up the first argument in
// kCommands, checks the number of remaining arguments against that row and calls its function
// between CoInitialize and CoUninitialize. PrintUsage reads the same table, so a new row makes a
// command both callable and listed in the help. Fail and Warn, through which TryCommand reports,
// are defined here too.
struct TCommand {
    const char* name;
    const char* arguments;
    const char* summary;
    // Both bounds count only what follows the command's name, and main enforces them before `run`
    // is called.
    std::size_t minArguments;
    std::size_t maxArguments;
    int (*run)(const std::vector<std::string>& args);
};

// One row per command.
constexpr TCommand kCommands[] = {
    {"save", "GRAPHFILE DESCRIPTION", "write a graph file holding the gst-launch DESCRIPTION (checked first)", 2, 2,
     SaveCommand},
    {"show", "GRAPHFILE", "print the description stored in a graph file", 1, 1, ShowCommand},
    {"check", "GRAPHFILE", "load a graph file as the server does and name its dump filter", 1, 1, CheckCommand},
    {"try", "GRAPHFILE [SECONDS] [--out FILE]",
     "record SECONDS (5) with it as the server would, then say what the file holds", 1, 4, TryCommand},
    {"list", "", "list the live graphs of this user's servers (running object table)", 0, 0, ListCommand},
    {"dot", "NAME", "print a live graph as Graphviz dot, with each element's state", 1, 1, DotCommand},
};

void PrintUsage(std::ostream& out)
{
    out << "Usage: larkspan-graph COMMAND [ARGUMENTS]\n\nCommands:\n";
    for (const TCommand& command : kCommands) {
        const std::string synopsis = std::string(command.name) + " " + command.arguments;
        // Summaries start in one column. "show GRAPHFILE" has 14 characters and gets 16 spaces;
        // the synopsis of try has 36, so its summary moves to the next line. The test also keeps
        // the unsigned subtraction from wrapping.
        if (synopsis.size() < 30)
            out << "  " << synopsis << std::string(30 - synopsis.size(), ' ') << command.summary << '\n';
        else
            out << "  " << synopsis << "\n  " << std::string(30, ' ') << command.summary << '\n';
    }
    out << "\nExample:\n  larkspan-graph save demo.grf 'videotestsrc is-live=true ! jpegenc ! matroskamux ! "
           "filesink name=dump'\n  larkspan-graph try demo.grf 3   # before the server records with it\n\nExit status: 0 done, 1 failed, 2 wrong command line.\n";
}

}  // namespace

int Fail(const std::string& text)
{
    std::cerr << "larkspan-graph: " << text << '\n';
    return kExitFailure;
}

void Warn(const std::string& text) { std::cerr << "larkspan-graph: warning: " << text << '\n'; }

int main(int argc, char** argv)
{
    // Also guards the reading of argv[1] below.
    if (argc < 2) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(std::cout);
        return kExitOk;
    }
    for (const TCommand& command : kCommands) {
        if (name != command.name)
            continue;
        // With no further arguments both pointers are equal and the vector is empty.
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (args.size() < command.minArguments || args.size() > command.maxArguments) {
            std::cerr << "larkspan-graph: usage: larkspan-graph " << command.name << ' ' << command.arguments << '\n';
            return kExitUsage;
        }
        CoInitialize();
        // The status is kept so that CoUninitialize runs before the return, after the command's
        // own local interface pointers have been released.
        const int status = command.run(args);
        CoUninitialize();
        return status;
    }
    std::cerr << "larkspan-graph: unknown command \"" << name << "\"\n\n";
    PrintUsage(std::cerr);
    return kExitUsage;
}
