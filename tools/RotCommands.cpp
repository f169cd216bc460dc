#include "tools/RotCommands.h"

#include "platform/rot/RotViewer.h"
#include "platform/text/SystemErrorText.h"
#include "tools/ToolExit.h"

#include <iostream>

namespace {

// The table's entries are item monikers: "!" and the item. Names are shown
// without the delimiter (a '!' is awkward in a shell) and taken either way.
constexpr char kDelimiter = '!';

}  // namespace

int ListCommand(const std::vector<std::string>&)
{
    std::vector<std::string> names;
    const HRESULT hr = ListRunningObjects(names);
    if (FAILED(hr))
        return Fail("cannot read the running object table: " + SystemErrorText(hr));
    for (const std::string& name : names)
        std::cout << (name.starts_with(kDelimiter) ? name.substr(1) : name) << '\n';
    return kExitOk;
}

int DotCommand(const std::vector<std::string>& args)
{
    const std::string& name = args.at(0);
    std::string dot;
    HRESULT hr = RequestGraphDot(name.starts_with(kDelimiter) ? name : kDelimiter + name, dot);
    if (FAILED(hr))
        return Fail("cannot get the graph of \"" + name + "\": " + SystemErrorText(hr));
    std::cout << dot;
    return kExitOk;
}
