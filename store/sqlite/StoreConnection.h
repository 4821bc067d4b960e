#pragma once

#include "store/api/LedgerChange.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QSqlDatabase;
namespace Sqlite {
class Db;
}

// The store connection: the ledger file qian.mdb in the current folder,
// opened on first use and kept open. It never creates or reshapes the file.
class StoreConnection
{
public:
    // ReadOnly: the file is looked over whole at opening and read, never written (a backup to restore).
    enum Access { ReadWrite, ReadOnly };
    explicit StoreConnection(const QString &connectionName = QStringLiteral("con1"),
                             const QString &fileName = QStringLiteral("qian.mdb"), Access access = ReadWrite);
    ~StoreConnection();
    StoreConnection(const StoreConnection &) = delete;
    StoreConnection &operator=(const StoreConnection &) = delete;

    // Opens the file if it is not open yet, or again when the file at its
    // path is no longer the one it opened (moved, deleted or replaced);
    // throws StoreError.
    void ensureOpen();
    bool isOpen() const;
    void close();

    // Opening looks at the file's layout and length only; the integrity check
    // of every page waits until the first rows show, and until it has passed
    // nothing is written. Runs it if it is still due (or waits for a worker's
    // check of this generation); throws StoreError for damage (the connection is then closed).
    bool integrityCheckDue() const { return m_open && m_integrityCheckDue; }
    void checkIntegrity();
    // The same check on a connection of its own, for a worker thread; never throws.
    struct IntegrityVerdict {
        int code = 0;      // the engine's result code; 0: every page is sound
        QString verdict;   // the engine's words when it is not
    };
    static IntegrityVerdict runIntegrityCheck(const QString &fileName);
    // A worker's check of this connection's file in `generation`: sound ends the
    // due check; otherwise as checkIntegrity() (a damaged file is let go; throws).
    void acceptIntegrityCheck(quint64 generation, const IntegrityVerdict &verdict);
    // A worker's check of `generation` still running: checkIntegrity() waits for its
    // verdict instead of reading every page a second time beside it.
    void setIntegrityCheckRunning(quint64 generation, const QFuture<IntegrityVerdict> &check);
    // A long read of this program's on a connection of its own (the month totals'
    // build): a change waits for it with the windows painting, instead of
    // waiting inside the engine for its read lock to go.
    void addOwnRead(const QFuture<void> &read);
    // Integrity checks begun in this process, on any thread.
    static int integrityChecksBegun();
    // ensureOpen(), checkIntegrity() and a wait for the own long reads: the way in for every change.
    void ensureWritable();

    // The file at the path is still the one opened.
    bool stillAtPath() const;

    // Counts the openings (the generation): rows read before a reopening belong to another file.
    quint64 generation() const { return m_generation; }

    QString connectionName() const { return m_connectionName; }
    QString fileName() const { return m_fileName; }

    // The open connection (ensureOpen() first).
    QSqlDatabase database() const;
    // The engine's own handle of the open connection; null when closed.
    Sqlite::Db *nativeHandle() const;

    // Direct execution: runs a statement and returns the first field of its
    // first row (null when there is none). Throws StoreError.
    QVariant firstValue(const QString &statement, const QVariantMap &parameters = {});
    // The same, as a number: the totals.
    double total(const QString &statement, const QVariantMap &parameters = {});

    // The one way a single statement changes the ledger: the whole-file look,
    // the day's backup, the statement with its values bound; returns the rows
    // it changed and tells the change listener which days it touched.
    int change(const QString &statement, const QVariantMap &parameters = {});

    // Told after every change made through this connection, and with Replaced
    // when a new opening finds another file (a restore, a ledger swapped in).
    using ChangeListener = std::function<void(const LedgerChange &change)>;
    void setChangeListener(ChangeListener listener) { m_changeListener = std::move(listener); }
    // For writers that run their own transaction: said once it has committed.
    void noteChange(LedgerChange change);

private:
    void open();
    void applySettings();
    void takeIntegrityVerdict(quint64 opening, const IntegrityVerdict &look);
    void awaitOwnReads();

    QString m_connectionName;
    QString m_fileName;
    bool m_open = false;
    bool m_integrityCheckDue = false;
    // checkIntegrity() is waiting for the worker's look and will take its verdict.
    bool m_verdictAwaited = false;
    quint64 m_generation = 0;
    QFuture<IntegrityVerdict> m_integrityCheckRunning;
    QList<QFuture<void>> m_ownReads;
    quint64 m_integrityCheckRunningGeneration = 0;
    quint64 m_device = 0;   // the opened file's identity
    quint64 m_inode = 0;
    Access m_access = ReadWrite;
    ChangeListener m_changeListener;
};
