// The DebugLog shown in a memo: the lines it holds and every later one,
// appended on the main thread however many threads add them; the memo keeps
// the most recent ones within the log's bound.
#pragma once

class QPlainTextEdit;

// Main thread only; one memo at a time (nullptr stops showing).
void ShowDebugLogIn(QPlainTextEdit* memo);
