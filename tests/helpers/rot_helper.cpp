// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan_rot_helper NAME: registers an object under NAME in the running
// object table of XDG_RUNTIME_DIR, says "registered" on standard output and
// waits to be killed: the process whose entry a test sees go stale.
#include "platform/com/ComObject.h"
#include "platform/os/MainThread.h"
#include "platform/rot/RunningObjectTable.h"
#include "platform/text/SystemErrorText.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

namespace {

class TStillView final : public ComObject<IRotView> {
public:
    HRESULT GetDot(std::string* dot) override
    {
        if (!dot)
            return E_POINTER;
        *dot = "digraph still {}\n";
        return S_OK;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: larkspan_rot_helper NAME\n", stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    MainThread::Install();
    const std::string name = argv[1];
    const std::u16string item(name.begin(), name.end());
    ComPtr<IRunningObjectTable> rot;
    ComPtr<IMoniker> moniker;
    DWORD cookie = 0;
    HRESULT hr = GetRunningObjectTable(0, rot.put());
    if (SUCCEEDED(hr))
        hr = CreateItemMoniker(u"!", item.c_str(), moniker.put());
    if (SUCCEEDED(hr))
        hr = rot->Register(0, MakeComObject<TStillView>().get(), moniker.get(), &cookie);
    if (FAILED(hr)) {
        std::fprintf(stderr, "larkspan_rot_helper: %s\n", SystemErrorText(hr).c_str());
        return 1;
    }
    std::fputs("registered\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
