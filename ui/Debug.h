// SPDX-License-Identifier: GPL-2.0-or-later
// TfrmDebug: the debug window. It shows the DebugLog in Memo1 and holds the
// two switches: "Show debug info" (CheckBox1, the verbose switch) and the
// running-object-table switch (chkROT). Closing it only hides it.
#pragma once

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QWidget>

#include <atomic>

class TfrmMain;

class TfrmDebug : public QWidget {
    Q_OBJECT
public:
    explicit TfrmDebug(TfrmMain& owner);
    ~TfrmDebug() override;

    QCheckBox chkROT;
    QCheckBox CheckBox1;
    QPlainTextEdit Memo1;

    // Whether "Show debug info" is checked at this moment; any thread.
    bool ShowDebugInfo() const { return showDebugInfo_.load(std::memory_order_relaxed); }

    void chkROTClick();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TfrmMain& owner_;
    // CheckBox1's state as a plain flag for the connection threads.
    std::atomic<bool> showDebugInfo_{false};
};
