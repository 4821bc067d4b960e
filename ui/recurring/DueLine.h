#pragma once

#include <QFutureWatcher>
#include <QWidget>

class LedgerDocument;
class QLabel;
class QPushButton;

// "定期消费：2 笔到期" with a key that records them (after a question), shown only while some are due.
class DueLine : public QWidget
{
    Q_OBJECT

public:
    explicit DueLine(LedgerDocument &ledger, QWidget *parent = nullptr);

    QLabel *text;
    QPushButton *recordButton;

    // Quiet: a ledger that cannot be read now says so where it is read, not in this line.
    void refresh();
    void recordDue();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showCount(int due);

    LedgerDocument &m_ledger;
    // A server ledger counts on the store's thread, the window never waiting for it.
    QFutureWatcher<int> m_counting;
    bool m_countAgain = false;
};
