// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/Debug.h"

#include "app/ErrorHandler.h"
#include "app/Main.h"
#include "platform/log/DebugLog.h"
#include "platform/text/SystemErrorText.h"
#include "ui/DebugLogView.h"

#include <QFontDatabase>

#include <algorithm>

namespace {
// Builds a small debug window at fixed coordinates, whose memo shows the log for as long as the
// window exists. CheckBox1 only stores an atomic flag for readers on other threads, while chkROT
// calls the owning main form to register or remove its graph.
constexpr int kClientWidth = 321;
constexpr int kClientHeight = 255;
// At the initial client size these margins give the memo 321 - 8 - 12 = 301 by 255 - 48 - 8 = 199,
// the size the constructor sets.
constexpr int kMemoLeft = 8, kMemoTop = 48, kMemoRightMargin = 12, kMemoBottomMargin = 8;
}

// The widgets are members and also children of this window. Members are destroyed before the
// QWidget base, so they have left its child list before it deletes its children.
TfrmDebug::TfrmDebug(TfrmMain& owner) : chkROT(this), CheckBox1(this), Memo1(this), owner_(owner)
{
    setObjectName(QStringLiteral("frmDebug"));
    setWindowTitle(QStringLiteral("Debug"));
    setAttribute(Qt::WA_QuitOnClose, false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    chkROT.setObjectName(QStringLiteral("chkROT"));
    chkROT.setText(QStringLiteral("ROT (Show graph for  GraphEdit)"));
    // Laid out for a narrower font than this system's: a box widens to its
    // caption rather than cut it short.
    chkROT.setGeometry(8, 8, std::max(185, chkROT.sizeHint().width()), 17);

    CheckBox1.setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1.setText(QStringLiteral("Show debug info"));
    CheckBox1.setGeometry(8, 24, std::max(137, CheckBox1.sizeHint().width()), 17);

    Memo1.setObjectName(QStringLiteral("Memo1"));
    Memo1.setGeometry(kMemoLeft, kMemoTop, 301, 199);
    Memo1.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1.setLineWrapMode(QPlainTextEdit::WidgetWidth);

    setTabOrder(&Memo1, &CheckBox1);
    setTabOrder(&CheckBox1, &chkROT);
    resize(kClientWidth, kClientHeight);

    // Relaxed order is enough because the flag stands alone and publishes no other data.
    connect(&CheckBox1, &QCheckBox::toggled, this,
            [this](bool checked) { showDebugInfo_.store(checked, std::memory_order_relaxed); });
    // Errors escaping the handler go to the application-wide handler.
    connect(&chkROT, &QCheckBox::toggled, this, ErrorHandler::Guarded([this] { chkROTClick(); }));

    ShowDebugLogIn(&Memo1);
}

TfrmDebug::~TfrmDebug()
{
    // Memo1 still exists here, since members are destroyed after this body; the log must let go of
    // it first.
    ShowDebugLogIn(nullptr);
}

void TfrmDebug::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Memo1 is anchored to all four sides: it keeps its margins.
    Memo1.setGeometry(kMemoLeft, kMemoTop, width() - kMemoLeft - kMemoRightMargin,
                      height() - kMemoTop - kMemoBottomMargin);
}

void TfrmDebug::chkROTClick()
{
    if (chkROT.isChecked()) {
        const HRESULT r = owner_.AddGraphToROT();
        if (FAILED(r)) {
            DebugLog.Add("Failed to register graph in ROT" + SystemErrorText(r));
            chkROT.setChecked(false);  // runs chkROTClick again, unchecked
        }
    } else {
        // Also reached when a failed AddGraphToROT unchecks the box, so RemoveGraphFromROT has to
        // cope with that call.
        const HRESULT r = owner_.RemoveGraphFromROT();
        if (FAILED(r))
            DebugLog.Add("Failed to remove graph from ROT" + SystemErrorText(r));
    }
}
