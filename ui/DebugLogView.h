// SPDX-License-Identifier: GPL-2.0-or-later
// The DebugLog shown in a memo: the lines it holds and every later one,
// appended on the main thread however many threads add them; the memo keeps
// the most recent ones within the log's bound. A line longer than 1 KiB is
// shown cut, with an ellipsis; the lines go in a batch of at most 16 KiB per
// turn of the event loop, so that a flood of lines never holds the main
// thread for long.
#pragma once

class QPlainTextEdit;

// Main thread only; one memo at a time (nullptr stops showing).
void ShowDebugLogIn(QPlainTextEdit* memo);
