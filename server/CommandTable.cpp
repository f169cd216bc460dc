// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/CommandTable.h"

#include "server/CommandParsing.h"

namespace {

// What StoreAndStart gets, or a refusal when a name cannot be used as given.
TProtocolCommand StoreAndStart(const char* command, std::string channel, std::string file)
{
    const auto refuse = [&](const char* what) {
        return TProtocolCommand{TCommandAction::Refuse, "", "", "OK",
                                std::string(command) + " refused: the " + what + " holds a NUL byte"};
    };
    // Tested before the channel, so the file name is the one logged when both hold a NUL.
    if (file.find('\0') != std::string::npos)
        return refuse("file name");
    if (channel.find('\0') != std::string::npos)
        return refuse("channel");
    // The empty Why fills its place so that command lands in Command.
    return {TCommandAction::StoreAndStart, std::move(channel), std::move(file), "OK", "", command};
}

}  // namespace

TProtocolCommand DecodeCommand(const std::string& text)
{
    if (text == "NOOP")
        return {TCommandAction::Reply, "", "", "OK"};
    if (text == "VERSION")
        return {TCommandAction::Reply, "", "", "2.1"};
    if (text.starts_with("START")) {
        TSTartRec record;
        ParseStartCommand(text, record);
        // The fields go on untrimmed: a channel " 5 " keeps its blanks, unlike in SWITCH.
        return StoreAndStart("START", record.Field2, record.Field4);
    }
    if (text.starts_with("SWITCH")) {
        // No blank is required after the word: "SWITCHED 7|f" gives channel "ED 7".
        std::string rest = text.substr(6);
        std::string head;
        SplitFirstField(rest, head);
        // Trimming after the split also removes blanks next to the bar.
        return StoreAndStart("SWITCH", TrimText(head), TrimText(rest));
    }
    // GET_FILE_SIZE matches as a prefix, and a name after it is dropped. Reply stays empty because
    // the handler builds it from the measured size.
    if (text == "GET_SIZE" || text.starts_with("GET_FILE_SIZE"))
        return {TCommandAction::RecordedSize, "", "", ""};
    if (text == "STOP")
        return {TCommandAction::Stop, "", "", "OK"};
    return {};
}
