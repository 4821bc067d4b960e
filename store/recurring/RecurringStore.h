#pragma once

#include "ledger/Schedule.h"

#include <QDate>
#include <QFuture>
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
    // Set by the store when an edit changes the days: the schedule applies from
    // here on (invalid: from its first day), so no past period falls due again.
    QDate since;
};

// One occurrence of a template on its day.
struct Occurrence {
    RecurringTemplate recurring;
    QDate day;
    bool due = false;       // on or before today; otherwise upcoming
    bool skipped = false;   // skipped earlier: may still be recorded, or put back
};

// The due occurrences of the templates that record themselves, as start-up finds them.
struct AutomaticPlan {
    QList<Occurrence> recent;   // due within the last AutomaticReach days
    QList<Occurrence> older;    // due before that: recorded only when the user says so
    QDate newestRecord;         // the ledger's newest record (invalid: none)
    bool clockAhead = false;    // today is more than AutomaticReach days after it: nothing without asking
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
    // Days back that start-up records without asking, and how far the clock may be past the newest record.
    static constexpr int AutomaticReach = 31;

    explicit RecurringStore(LedgerDocument &ledger);

    QList<RecurringTemplate> templates();
    // Saves a new template (id 0) or changes one; returns its id. A change of
    // its days applies from the period after the last occurrence recorded or
    // skipped; earlier occurrences it left neither recorded nor skipped become
    // skipped (still listed, and recordable), their count in `setAside`.
    qint64 save(const RecurringTemplate &recurring, int *setAside = nullptr);
    void remove(qint64 id);

    // Occurrences neither recorded nor skipped: due ones up to today, then those of the next `ahead` days.
    QList<Occurrence> occurrences(const QDate &today, int ahead = 30);
    // Those skipped, oldest first, of the templates that still exist.
    QList<Occurrence> skipped(const QDate &today);
    // What the window lists, as the three calls above give it (the next 30 days); one read on a server ledger.
    struct View {
        QList<RecurringTemplate> templates;
        QList<Occurrence> occurrences;
        QList<Occurrence> skipped;
    };
    View view(const QDate &today, bool withSkipped);
    int dueCount(const QDate &today);
    // The same without waiting: on a server ledger read on the store's thread (throws through the future).
    QFuture<int> dueCountLater(const QDate &today);

    // Records each occurrence on its day in one transaction, with its
    // template's values as stored now; an occurrence already recorded or
    // skipped, or no longer on its template's schedule (edited or removed
    // meanwhile), is left out. Returns those it recorded. Upcoming ones may be
    // recorded ahead; skipped ones through recordSkipped.
    QList<Occurrence> record(const QList<Occurrence> &occurrences);
    QList<Occurrence> recordSkipped(const QList<Occurrence> &occurrences);
    void skip(const Occurrence &occurrence);
    // Puts a skipped occurrence back among those due or upcoming.
    void unskip(const Occurrence &occurrence);

    AutomaticPlan planAutomatic(const QDate &today);
    // Records what needs no question: the recent ones of the plan, unless the clock is ahead.
    QList<Occurrence> recordAutomatic(const QDate &today);

    // The one notifier of the program, told after every write of any store.
    static RecurringNotifier &notifier();

private:
    bool present();
    qint64 saveOnServer(const RecurringTemplate &recurring, int *setAside);

    LedgerDocument &m_ledger;
};
