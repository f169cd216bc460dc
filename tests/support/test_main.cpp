// Test entry: an offscreen toolkit, the graph engine and the hand-over are
// ready before any test runs, as they are in the program. Listing the tests
// (ctest's discovery) starts none of them, so that it stays cheap under the
// sanitizers.
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/os/MainThread.h"
#include "platform/os/ProcessLimits.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PrepareProcessLimits();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    CoInitialize();
    MainThread::Install();
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
