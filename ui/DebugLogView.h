// The DebugLog shown in a memo: every line, past and future, appended on the
// main thread however many threads add them.
#pragma once

class QPlainTextEdit;

// Main thread only; one memo at a time (nullptr stops showing).
void ShowDebugLogIn(QPlainTextEdit* memo);
