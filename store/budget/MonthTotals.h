#pragma once

#include "store/api/LedgerChange.h"

#include <QDate>
#include <QFutureWatcher>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <atomic>
#include <optional>
#include <memory>

class StoreConnection;
class StoreThread;
struct MonthCell;

// Per month and category, the exact sum (ten-thousandths) and the number of
// records. Built once off the GUI thread on a read connection of its own,
// then kept current from the document's changes by reading the touched
// months again (one range of the day index each: exact, whatever the write
// was, with no need to know a changed row's old values); built again when
// another program wrote to the file or another file was opened. On a server
// ledger the same, through the store interface on its own thread: built from
// the month cells and kept current by the server's change notices alone.
class MonthTotals : public QObject
{
    Q_OBJECT

public:
    struct Cell {
        QVariant category;   // null: records without a category
        qint64 units = 0;
        qint64 count = 0;
    };
    // "YYYY-MM" to its categories; implicitly shared, so a copy is a snapshot for another thread.
    using Months = QMap<QString, QList<Cell>>;

    explicit MonthTotals(StoreConnection &connection, QObject *parent = nullptr);
    ~MonthTotals() override;
    // A server ledger: every read goes through its store, never on the windows' thread.
    void readThrough(StoreThread *store) { m_server = store; }

    // Starts a build off the GUI thread (again, when one is running: it is redone after it).
    void build();
    bool isReady() const { return m_ready; }
    // A read for a change is under way (a server ledger): ready() says when it has landed.
    bool isCatchingUp() const { return m_rereading || m_rebuilding; }
    // Waits for a build under way (tests and the bench); true when ready.
    bool waitUntilReady(int milliseconds = 30000);
    // Builds anew when another program changed the file since the last look: one pragma.
    // On a server ledger the notices say every change: only a failed build is tried again.
    void checkForeignChange();

    // The document's change: its months read again (all of them, off the thread, when the days are unknown).
    void apply(const LedgerChange &change);

    Months months() const { return m_months; }
    Cell cell(const QString &month, const QVariant &category) const;
    // The sum and records of whole months first..last (either invalid: open).
    std::pair<qint64, qint64> total(const QDate &first = {}, const QDate &last = {}) const;
    // Every category the ledger holds, as the totals know them.
    QList<QVariant> categories() const;

    // Reads every month from the file (worker side); stops early when cancelled.
    static Months read(const QString &fileName, const std::atomic_bool &cancelled);
    // The same from the store's month cells.
    static Months fromCells(const QList<MonthCell> &cells);

signals:
    // Built, or (a server ledger) brought up to date after a change.
    void ready();

private:
    void finished();
    void waitForWorker();
    void rereadMonth(const QString &month);
    void rereadLater(const QSet<QString> &months);
    void rereadFinished();
    // A build under way; on a server ledger until its result has been taken, not merely read.
    bool building() const { return m_server ? m_rebuilding : m_watcher.isRunning(); }
    qint64 dataVersion();

    StoreConnection &m_connection;
    Months m_months;
    bool m_ready = false;
    bool m_buildAgain = false;
    QSet<QString> m_touchedWhileBuilding;
    mutable std::optional<QList<QVariant>> m_categories;   // known until the months change
    quint64 m_builtGeneration = 0;
    qint64 m_dataVersion = -1;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QFutureWatcher<Months> m_watcher;
    StoreThread *m_server = nullptr;
    QFutureWatcher<Months> m_reread;       // the months of a change, read from the server
    std::pair<QString, QString> m_rereadRange;
    QSet<QString> m_rereadNext;            // months changed while it was under way
    bool m_rereading = false;              // until the read's result has been taken
    bool m_rebuilding = false;
};
