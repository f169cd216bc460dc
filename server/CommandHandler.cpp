// IdTCPServer1Execute: one line of the scheduler's protocol, read, trimmed,
// logged when verbose, matched against the commands in their order and
// answered once its main-thread action has returned.
#include "app/Main.h"

#include "platform/MainThread.h"
#include "platform/SocketError.h"
#include "server/CommandParsing.h"
#include "ui/Debug.h"
#include "ui/DebugLog.h"

#include <optional>

namespace {

// The reply to a command text, after its action has run on the main thread;
// nothing for a text that is no command.
std::optional<std::string> RunCommand(TfrmMain& main, const std::string& text)
{
    if (text == "NOOP")
        return "OK";
    if (text == "VERSION")
        return "2.1";
    if (text.starts_with("START")) {
        TSTartRec record;
        ParseStartCommand(text, record);
        MainThread::Run([&] { main.StoreAndStart(record.Field2, record.Field4); });
        return "OK";
    }
    if (text.starts_with("SWITCH")) {
        std::string rest = text.substr(6);
        std::string head;
        SplitFirstField(rest, head);
        const std::string channel = TrimText(head);
        const std::string file = TrimText(rest);
        MainThread::Run([&] { main.StoreAndStart(channel, file); });
        return "OK";
    }
    if (text == "GET_SIZE" || text.starts_with("GET_FILE_SIZE")) {
        // CurrentFile belongs to the main thread: it is read there.
        const std::int64_t size = MainThread::Call([&] { return main.GetRecordedSize(main.CurrentFile); });
        return SizeReply(size);
    }
    if (text == "STOP") {
        MainThread::Run([&] { main.SyncStop(); });
        return "OK";
    }
    return std::nullopt;
}

}  // namespace

void TfrmMain::IdTCPServer1Execute(TIdContext& thread)
{
    try {
        const std::string text = TrimText(thread.ReadLn());
        if (text.empty())
            return;
        if (DebugForm && DebugForm->ShowDebugInfo())
            DebugLog.Add(text + " " + LongTimeString());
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
