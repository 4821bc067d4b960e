#include "ui/common/Boxes.h"

#include "store/document/LedgerDocument.h"
#include "texts/StoreFailureText.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <exception>
#include <utility>

namespace {

BoxSink &sink()
{
    static BoxSink current;
    return current;
}

QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const QString &text, const QString &caption,
                                    QMessageBox::StandardButtons buttons, QWidget *owner)
{
    QMessageBox box(icon, caption, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);   // stored and received texts are never markup
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Notices about changes, held while actions run (see noticeAfterChange).
struct Held {
    int depth = 0;           // actions running, one inside another while a box or a worker waits
    QStringList notices;
    bool reported = false;   // an error report was shown while they ran
};

Held &held()
{
    static Held instance;
    return instance;
}

void report(QString text)
{
    // A failure met while a change's notice waits is said with it, as one message.
    if (held().depth > 0) {
        held().reported = true;
        const QStringList notices = std::exchange(held().notices, {});
        for (const QString &notice : notices)
            text += QStringLiteral("\n\n") + notice;
    }
    const QString caption = QApplication::applicationName();
    if (sink()) {
        sink()(Box::ErrorReport, text, caption);
        return;
    }
    showBox(QMessageBox::Critical, text, caption, QMessageBox::Ok, QApplication::activeWindow());
}

bool ask(const QString &text, const QString &caption, QMessageBox::StandardButtons buttons, QWidget *owner)
{
    const auto answer = sink() ? sink()(Box::Confirmation, text, caption)
                               : showBox(QMessageBox::Question, text, caption, buttons, owner);
    return answer == QMessageBox::Yes;
}

} // namespace

void setBoxSink(BoxSink newSink)
{
    sink() = std::move(newSink);
}

void showNotice(const QString &text)
{
    const QString caption = QApplication::applicationName();
    if (sink()) {
        sink()(Box::Notice, text, caption);
        return;
    }
    showBox(QMessageBox::NoIcon, text, caption, QMessageBox::Ok, QApplication::activeWindow());
}

bool confirm(const QString &text, QWidget *owner)
{
    return ask(text, QApplication::applicationName(), QMessageBox::Yes | QMessageBox::No, owner);
}

bool confirm(const QString &text, const QString &, QWidget *owner)
{
    return confirm(text, owner);
}

bool confirmAsDesigned(const QString &text, const QString &caption, QWidget *owner)
{
    return ask(text, caption, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
}

QString errorReportText(const QString &message)
{
    static const QString sentenceEnds = QStringLiteral("。！？");
    if (message.isEmpty())
        return message;
    const QChar last = message.back();
    if (last > QLatin1Char('.') && !sentenceEnds.contains(last))
        return message + QLatin1Char('.');
    return message;
}

void showErrorReport(const QString &message)
{
    report(errorReportText(message));
}

void noticeAfterChange(const QString &text)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [text] { noticeAfterChange(text); }, Qt::QueuedConnection);
        return;
    }
    if (held().depth > 0) {
        held().notices.append(text);
        return;
    }
    // Whatever made the change (a timer, a worker's end) has said its own outcome by then.
    QTimer::singleShot(0, app, [text] { showNotice(text); });
}

void stopWithNotice(const QString &text)
{
    showNotice(text);
    throw SilentStop();
}

void refreshWhenShown(QWidget *window, const LedgerDocument &ledger, const std::function<void()> &refresh)
{
    if (ledger.onServer())
        QMetaObject::invokeMethod(window, [refresh] { runAction(refresh); }, Qt::QueuedConnection);
    else
        runAction(refresh);
}

void runAction(const std::function<void()> &action)
{
    ++held().depth;
    bool stopped = false;
    try {
        action();
    } catch (const SilentStop &) {
        // the notice box has already said why
        stopped = true;
    } catch (const StoreError &failure) {
        showErrorReport(storeFailureText(failure));
    } catch (const std::exception &failure) {
        // Still inside the action: the report carries the notices its change left.
        showErrorReport(QString::fromUtf8(failure.what()));
    } catch (...) {
        --held().depth;
        throw;
    }
    if (--held().depth > 0)
        return;   // the outer action knows how the whole went
    const QStringList notices = std::exchange(held().notices, {});
    // Only an action that went through without a word of failure saved its change.
    const bool saved = !stopped && !std::exchange(held().reported, false);
    for (const QString &notice : notices)
        showNotice(saved ? QStringLiteral("你的更改照常保存了。\n") + notice : notice);
}

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}
