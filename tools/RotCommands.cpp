// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/RotCommands.h"

#include "platform/log/LogText.h"
#include "platform/rot/RotViewer.h"
#include "platform/text/SystemErrorText.h"
#include "tools/ToolExit.h"

#include <iostream>

namespace {

// The table's entries are item monikers: "!" and the item. Names are shown
// without the delimiter (a '!' is awkward in a shell) and taken either way.
constexpr char kDelimiter = '!';

// A peer's dot text as printed: its lines kept, every other control byte and
// every byte that is not UTF-8 written as the log writes them, so a peer
// cannot drive the terminal or add lines by CR.
std::string ShownDot(const std::string& dot)
{
    std::string shown;
    std::size_t from = 0;
    for (std::size_t end; (end = dot.find('\n', from)) != std::string::npos; from = end + 1)
        shown += LogText(std::string_view(dot).substr(from, end - from)) + '\n';
    shown += LogText(std::string_view(dot).substr(from));
    return shown;
}

}  // namespace

int ListCommand(const std::vector<std::string>&)
{
    std::vector<std::string> names;
    const HRESULT hr = ListRunningObjects(names);
    if (FAILED(hr))
        return Fail("cannot read the running object table: " + SystemErrorText(hr));
    for (const std::string& name : names)
        std::cout << LogText(name.starts_with(kDelimiter) ? name.substr(1) : name) << '\n';
    return kExitOk;
}

int DotCommand(const std::vector<std::string>& args)
{
    const std::string& name = args.at(0);
    std::string dot;
    HRESULT hr = RequestGraphDot(name.starts_with(kDelimiter) ? name : kDelimiter + name, dot);
    if (FAILED(hr))
        return Fail("cannot get the graph of \"" + LogText(name) + "\": " + LogText(SystemErrorText(hr)));
    std::cout << ShownDot(dot);
    return kExitOk;
}
