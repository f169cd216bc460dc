// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/ToolkitPlatform.h"

#include "platform/log/LogText.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kFallback = "offscreen";

// Written before the application object exists and read after it is made,
// on the main thread; the handler may run on any thread later, and then
// only passes messages on (the switch says so to every thread).
std::string askedPlatforms;
std::vector<std::string> loadingMessages;
std::atomic<bool> takingLoadingMessages{false};
QtMessageHandler previousHandler = nullptr;
std::string rewrittenArgument;  // argv's -platform value, kept alive

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (previousHandler)
        previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Without XDG_RUNTIME_DIR (a system service, sudo, --check-config in a
    // root shell) the toolkit notes at every start that it uses a directory
    // of its own under /tmp. It looks there only for a Wayland socket, which
    // it does not need here, and the note reads like an error to an
    // operator: it is dropped. The running object table keeps its own rule
    // for that variable (platform/rot/RotDirectory.cpp), so the variable is
    // left as it is.
    if (text.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (takingLoadingMessages && context.category && std::string_view(context.category).starts_with("qt.qpa")) {
        loadingMessages.push_back(text.toStdString());
        return;
    }
    PassOn(type, context, text);
}

bool Lists(std::string_view list, std::string_view name)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        std::string_view item = list.substr(start, end - start);
        item = item.substr(0, item.find(':'));  // a platform's own arguments
        if (item == name)
            return true;
        start = end + 1;
    }
    return false;
}

// The platforms the toolkit would try on its own here (its built-in order:
// Wayland first when a Wayland display is named, then X11), or none.
std::string DefaultPlatforms()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (wayland && *wayland)
        return "wayland;xcb";
    if (display && *display)
        return "xcb";
    return {};
}

std::string WithFallback(const std::string& list)
{
    if (Lists(list, kFallback) || Lists(list, "minimal"))
        return list;
    return list + ";" + std::string(kFallback);
}

// The toolkit's reasons, most telling first: the "even though it was
// found" message only repeats that the one before it failed.
std::string Causes()
{
    std::string causes;
    for (const std::string& message : loadingMessages) {
        if (loadingMessages.size() > 1 && message.find("even though it was found") != std::string::npos)
            continue;
        if (!causes.empty())
            causes += "; ";
        causes += message;
    }
    return causes.empty() ? "the toolkit gave no reason" : causes;
}

}  // namespace

void PrepareToolkitPlatform(int argc, char** argv)
{
    previousHandler = qInstallMessageHandler(Handler);
    // The toolkit takes -platform (or --platform) over the variable.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            askedPlatforms = argv[i + 1];
            rewrittenArgument = WithFallback(askedPlatforms);
            argv[i + 1] = rewrittenArgument.data();
            takingLoadingMessages = true;
            return;
        }
    }
    const char* variable = std::getenv("QT_QPA_PLATFORM");
    askedPlatforms = variable && *variable ? variable : DefaultPlatforms();
    if (askedPlatforms.empty()) {
        // No display at all: the server starts and serves with no tray icon.
        setenv("QT_QPA_PLATFORM", kFallback.data(), 1);
        return;
    }
    setenv("QT_QPA_PLATFORM", WithFallback(askedPlatforms).c_str(), 1);
    takingLoadingMessages = true;
}

std::string ToolkitPlatformLine()
{
    if (!takingLoadingMessages)
        return {};
    takingLoadingMessages = false;
    const std::string used = QGuiApplication::platformName().toStdString();
    if (Lists(askedPlatforms, used) && loadingMessages.empty())
        return {};
    const std::string causes = LogText(Causes());
    if (used == kFallback && !Lists(askedPlatforms, kFallback))
        return "No display for the tray icon: the toolkit's platform \"" + LogText(askedPlatforms) +
               "\" cannot be used (" + causes + "); the server serves without a tray icon";
    return "The toolkit's platform \"" + LogText(askedPlatforms) + "\" gave trouble (" + causes +
           "); the tray icon uses \"" + LogText(used) + "\"";
}
