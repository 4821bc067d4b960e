#pragma once

#include <QMessageBox>
#include <QObject>
#include <functional>

class LedgerDocument;
class QWidget;

// Every modal box goes through one sink, so tests can record the boxes and
// answer the questions instead of blocking.
enum class Box { Notice, Confirmation, ErrorReport };
using BoxSink = std::function<QMessageBox::StandardButton(Box box, const QString &text, const QString &caption)>;

// An empty sink restores the real modal boxes.
void setBoxSink(BoxSink sink);

// Every box is captioned with the program's name, QApplication::applicationName(),
// but the designed windows' question, which keeps its own.

// Notice box: one OK button.
void showNotice(const QString &text);
// The question of the windows built after the designed ones: question icon,
// 是 and 否 (there are two answers), owned by owner; true for 是.
bool confirm(const QString &text, QWidget *owner);
// The same; written before every box took the program's name, the caption is that name now.
bool confirm(const QString &text, const QString &caption, QWidget *owner);
// The designed windows' question as they were designed: Yes/No/Cancel under their own caption.
bool confirmAsDesigned(const QString &text, const QString &caption, QWidget *owner);
// The general error report: error icon, OK.
void showErrorReport(const QString &message);
// Its text: a full stop is added when the last character sorts after one,
// unless the message already ends a Chinese sentence.
QString errorReportText(const QString &message);

// The busy cursor for as long as it lives: a wait on the ledger's workers, with input held back.
struct WaitCursor {
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// A notice about a change being made (a day's backup that could not be taken):
// said once the action making the change has ended. When the action ended in
// the error report, the notice is part of that report, so a failed change
// gets one message; when it went through, the notice adds that the change
// was saved. Outside any action it is said on the next turn of the event loop.
void noticeAfterChange(const QString &text);

// Ends an action with no report; the notice box has already said why.
struct SilentStop {};
[[noreturn]] void stopWithNotice(const QString &text);

// Every handler runs inside this: a failure becomes the error report here,
// inside the slot, and never unwinds through Qt's event loop.
void runAction(const std::function<void()> &action);
// A window's refresh from its showEvent. On a server ledger it runs from the
// event loop once the window has finished showing: its read waits for the
// server with the event loop turning, and inside the showEvent that left the
// window mapped before its layout had sized it. A file's read runs at once.
void refreshWhenShown(QWidget *window, const LedgerDocument &ledger, const std::function<void()> &refresh);

template <typename Sender, typename Signal, typename Receiver>
void connectAction(Sender *sender, Signal signal, Receiver *receiver, void (Receiver::*handler)())
{
    QObject::connect(sender, signal, receiver, [receiver, handler] {
        runAction([receiver, handler] { (receiver->*handler)(); });
    });
}
