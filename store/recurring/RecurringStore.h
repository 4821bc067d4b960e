#pragma once

#include "ledger/Schedule.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

class LedgerDocument;

// A recurring expense: what is recorded and when.
struct RecurringTemplate {
    qint64 id = 0;   // 0: not saved yet
    QString item;
    QString quantity;
    qint64 units = 0;
    QString category;
    QString note;
    Schedule schedule;
    bool automatic = false;   // records itself at start-up when due
};

// One occurrence of a template on its day.
struct Occurrence {
    RecurringTemplate recurring;
    QDate day;
    bool due = false;   // on or before today; otherwise upcoming
};

// Says that templates or occurrences changed (a skip adds no record, so the document does not say it).
class RecurringNotifier : public QObject
{
    Q_OBJECT

signals:
    void changed();
};

// Templates and their occurrences, in side tables of the ledger; every
// occurrence is recorded or skipped at most once. Throws StoreError.
class RecurringStore
{
public:
    explicit RecurringStore(LedgerDocument &ledger);

    QList<RecurringTemplate> templates();
    // Saves a new template (id 0) or changes one; returns its id.
    qint64 save(const RecurringTemplate &recurring);
    void remove(qint64 id);

    // Occurrences neither recorded nor skipped: due ones up to today, then those of the next `ahead` days.
    QList<Occurrence> occurrences(const QDate &today, int ahead = 30);
    int dueCount(const QDate &today);

    // Records each occurrence on its day in one transaction, skipping any
    // already recorded or skipped; returns those it recorded.
    QList<Occurrence> record(const QList<Occurrence> &occurrences);
    void skip(const Occurrence &occurrence);
    // Records the due occurrences of the templates that record themselves.
    QList<Occurrence> recordAutomatic(const QDate &today);

    // The one notifier of the program, told after every write of any store.
    static RecurringNotifier &notifier();

private:
    bool present();

    LedgerDocument &m_ledger;
};
