// SPDX-License-Identifier: GPL-2.0-or-later
// The scheduler's command table: which action a command text asks for, with
// which arguments, and the reply. Free of sockets and threads; the handler
// runs the action on the main thread and writes the reply.
#pragma once

#include <string>

enum class TCommandAction {
    None,           // no command: no action, no reply
    Reply,          // NOOP, VERSION: the reply alone
    StoreAndStart,  // START, SWITCH: StoreAndStart(Channel, File)
    RecordedSize,   // GET_SIZE, GET_FILE_SIZE: SizeReply of CurrentFile's size
    Stop,           // STOP: SyncStop
    Refuse,         // START, SWITCH with a name that cannot be used: Why logged, the reply alone
};

struct TProtocolCommand {
    TCommandAction Action = TCommandAction::None;
    std::string Channel;  // StoreAndStart only
    std::string File;     // StoreAndStart only
    std::string Reply;    // every action but None and RecordedSize
    std::string Why{};    // Refuse only: the log line
    std::string Command{};  // StoreAndStart only: "START" or "SWITCH"
};

// Tests the command text (a trimmed line) against the commands in their
// order; the first that matches is taken. Byte for byte, case-sensitive.
// A START or SWITCH whose channel or file name holds a NUL byte is refused
// with the reply a failed START gets ("OK"): the system would cut the name
// at the NUL and record into, and truncate, another file.
TProtocolCommand DecodeCommand(const std::string& text);
