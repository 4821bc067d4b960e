/*
 * A one-line strip that counts the recurring occurrences due today, with a key that records them
 * all after a question; it hides itself while the count is zero. The count is redone when the
 * parent window is shown, and after each recurring-store or ledger change while that window is
 * visible. A local ledger counts on the spot. A server ledger counts through a future that
 * m_counting watches, and showCount runs only once the future finishes.
 */
#include "ui/recurring/DueLine.h"

#include "ledger/Period.h"
#include "store/document/LedgerDocument.h"
#include "store/recurring/RecurringStore.h"
#include "ui/common/Boxes.h"
#include "ui/recurring/AutomaticRecording.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

DueLine::DueLine(LedgerDocument &ledger, QWidget *parent)
    : QWidget(parent), text(new QLabel(this)), recordButton(new QPushButton(this)), m_ledger(ledger)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text, 1);
    layout->addWidget(recordButton);
    recordButton->setText(QStringLiteral("全部记入(&J)"));
    // Keeps the key from becoming the dialog's default button, which Enter would press.
    recordButton->setAutoDefault(false);
    recordButton->setToolTip(QStringLiteral("把到期的定期消费各记在到期那天（Alt+J）"));
    text->setBuddy(recordButton);
    // Hidden until a count above zero arrives.
    hide();
    connectAction(recordButton, &QPushButton::clicked, this, &DueLine::recordDue);
    // Counted while the window holding the line is shown: when it opens, and after each change.
    if (parent)
        parent->installEventFilter(this);
    // Changes made while the window is hidden are not counted; the next Show recounts anyway.
    const auto follow = [this] {
        if (window()->isVisible())
            refresh();
    };
    connect(&RecurringStore::notifier(), &RecurringNotifier::changed, this, follow);
    connect(&m_ledger, &LedgerDocument::changed, this, follow);
    // A failed server count shows as zero, which hides the line. A refresh asked for meanwhile
    // runs once now, so the newest change is still counted.
    connect(&m_counting, &QFutureWatcher<int>::finished, this, [this] {
        int due = 0;
        try {
            due = m_counting.result();
        } catch (const std::exception &) {
            due = 0;
        }
        showCount(due);
        if (std::exchange(m_countAgain, false))
            refresh();
    });
}

// Reacts only to the parent's Show and passes every event on unchanged.
bool DueLine::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched == parent())
        refresh();
    return QWidget::eventFilter(watched, event);
}

void DueLine::refresh()
{
    // Returns before showCount; for a server ledger the finished handler shows the number.
    if (m_ledger.onServer()) {
        // Asked again while a count is on its way: counted once more after it, for the newest change.
        if (m_counting.isRunning())
            m_countAgain = true;
        else
            m_counting.setFuture(RecurringStore(m_ledger).dueCountLater(Clock::today()));
        return;
    }
    int due = 0;
    try {
        // A store error counts as zero, so an unreadable ledger simply hides the line.
        due = RecurringStore(m_ledger).dueCount(Clock::today());
    } catch (const std::exception &) {
        due = 0;
    }
    showCount(due);
}

void DueLine::showCount(int due)
{
    // Zero hides the whole strip; the text is still set, for the next time it is shown.
    setVisible(due > 0);
    text->setText(QStringLiteral("定期消费：%1 笔到期。").arg(due));
}

void DueLine::recordDue()
{
    RecurringStore store(m_ledger);
    QList<Occurrence> due;
    // Only the occurrences flagged due are kept; the others from this list are left out.
    for (const Occurrence &each : store.occurrences(Clock::today(), 0)) {
        if (each.due)
            due.append(each);
    }
    // When nothing is due or the user declines, refresh is still called so the line matches the
    // store, in case another window recorded them meanwhile.
    if (due.isEmpty() || !confirm(recordAllQuestion(due), QApplication::applicationName(), window())) {
        refresh();
        return;
    }
    // Counts what the store reports as recorded, which can be fewer than were asked.
    const qsizetype recorded = store.record(due).size();
    // The refresh comes first and the recorded count then overwrites its text, and show() keeps
    // the line up even at zero. On a server ledger the count finishing later replaces this text,
    // or hides the line.
    refresh();
    text->setText(QStringLiteral("定期消费：已记入 %1 笔。").arg(recorded));
    show();
}
