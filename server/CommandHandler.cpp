// SPDX-License-Identifier: GPL-2.0-or-later
// IdTCPServer1Execute: one line of the scheduler's protocol, read, trimmed,
// logged when verbose, decoded by the command table and answered once its
// main-thread action has returned.
#include "app/Main.h"

#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"
#include "platform/net/SocketError.h"
#include "platform/os/MainThread.h"
#include "server/CommandParsing.h"
#include "server/CommandTable.h"
#include "ui/Debug.h"

#include <optional>

namespace {

// The reply to a command text, after its action has run on the main thread;
// nothing for a text that is no command.
std::optional<std::string> RunCommand(TfrmMain& main, const std::string& text)
{
    const TProtocolCommand command = DecodeCommand(text);
    switch (command.Action) {
    case TCommandAction::None:
        return std::nullopt;
    case TCommandAction::Reply:
        break;
    case TCommandAction::StoreAndStart:
        MainThread::Run([&] { main.StoreAndStart(command.Channel, command.File, command.Command); });
        break;
    case TCommandAction::RecordedSize: {
        // CurrentFile belongs to the main thread: it is read there.
        const std::int64_t size = MainThread::Call([&] { return main.GetRecordedSize(main.CurrentFile); });
        return SizeReply(size);
    }
    case TCommandAction::Refuse:
        DebugLog.Add(command.Why);
        break;
    case TCommandAction::Stop:
        MainThread::Run([&] { main.SyncStop(); });
        break;
    }
    return command.Reply;
}

}  // namespace

void TfrmMain::IdTCPServer1Execute(TIdContext& thread)
{
    try {
        const std::string text = TrimText(thread.ReadLn());
        if (text.empty())
            return;
        if (DebugForm && DebugForm->ShowDebugInfo())
            DebugLog.Add(LogText(text) + " " + LongTimeString());
        MainThread::Run([this] { TouchActivity(); });
        if (const auto reply = RunCommand(*this, text))
            thread.WriteLn(*reply);
    } catch (const ESocketError& error) {
        // Aborted or reset, on this socket or another one of the program's
        // (the Girder link): the scheduler's connection closes. Any other
        // socket error costs only this line's reply.
        if (error.Code == WSAECONNABORTED || error.Code == WSAECONNRESET)
            thread.Disconnect();
    }
    // Every other error ends the connection (TIdTCPServer).
}
