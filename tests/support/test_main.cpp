// Test entry: an offscreen toolkit, the graph engine and the hand-over are
// ready before any test runs, as they are in the program.
#include "platform/com/DirectShow.h"
#include "platform/gst/FilterGraph.h"
#include "platform/os/MainThread.h"
#include "platform/os/ProcessLimits.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PrepareProcessLimits();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    CoInitialize();
    MainThread::Install();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
