#include "ui/common/Boxes.h"

#include <QApplication>
#include <exception>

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

bool confirm(const QString &text, const QString &caption, QWidget *owner)
{
    const auto answer = sink()
        ? sink()(Box::Confirmation, text, caption)
        : showBox(QMessageBox::Question, text, caption,
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
    return answer == QMessageBox::Yes;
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
    const QString text = errorReportText(message);
    const QString caption = QApplication::applicationName();
    if (sink()) {
        sink()(Box::ErrorReport, text, caption);
        return;
    }
    showBox(QMessageBox::Critical, text, caption, QMessageBox::Ok, QApplication::activeWindow());
}

void stopWithNotice(const QString &text)
{
    showNotice(text);
    throw SilentStop();
}

void runAction(const std::function<void()> &action)
{
    try {
        action();
    } catch (const SilentStop &) {
        // the notice box has already said why
    } catch (const std::exception &failure) {
        showErrorReport(QString::fromUtf8(failure.what()));
    }
}

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}
