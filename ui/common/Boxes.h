#pragma once

#include <QMessageBox>
#include <QObject>
#include <functional>

class QWidget;

// Every modal box goes through one sink, so tests can record the boxes and
// answer the questions instead of blocking.
enum class Box { Notice, Confirmation, ErrorReport };
using BoxSink = std::function<QMessageBox::StandardButton(Box box, const QString &text, const QString &caption)>;

// An empty sink restores the real modal boxes.
void setBoxSink(BoxSink sink);

// Notice box: one OK button, captioned with the application title.
void showNotice(const QString &text);
// Confirmation box: question icon, Yes/No/Cancel, owned by owner; true for Yes.
bool confirm(const QString &text, const QString &caption, QWidget *owner);
// The general error report: error icon, OK, captioned with the application title.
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

// Ends an action with no report; the notice box has already said why.
struct SilentStop {};
[[noreturn]] void stopWithNotice(const QString &text);

// Every handler runs inside this: a failure becomes the error report here,
// inside the slot, and never unwinds through Qt's event loop.
void runAction(const std::function<void()> &action);

template <typename Sender, typename Signal, typename Receiver>
void connectAction(Sender *sender, Signal signal, Receiver *receiver, void (Receiver::*handler)())
{
    QObject::connect(sender, signal, receiver, [receiver, handler] {
        runAction([receiver, handler] { (receiver->*handler)(); });
    });
}
