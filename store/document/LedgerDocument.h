#pragma once

#include "store/budget/MonthTotals.h"
#include "store/api/LedgerChange.h"
#include "store/api/LedgerStore.h"
#include "store/sqlite/StoreConnection.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

// The open ledger: owns the store connection (con1), tells every window when
// the ledger changed, and is the one way windows built after the designed
// ones write and list records. The designed windows keep using con1 and qry1
// through the main window; their writes are heard here all the same.
class ListQuery;
class Outbox;
class StoreThread;

class LedgerDocument : public QObject
{
    Q_OBJECT

public:
    explicit LedgerDocument(const QString &fileName = QStringLiteral("qian.mdb"), QObject *parent = nullptr);
    // A file ledger, or a family's ledger on a server.
    explicit LedgerDocument(const Location &location, QObject *parent = nullptr);
    ~LedgerDocument() override;

    // The file ledger's own connection (con1). On a server ledger it has no
    // file: everything that asks it fails as not yet possible there.
    StoreConnection &connection() { return m_connection; }
    QString fileName() const { return m_connection.fileName(); }
    const Location &location() const { return m_location; }
    bool onServer() const { return m_location.kind == Location::Server; }
    // The ledger through the store interface, on a thread of its own; made on first use.
    StoreThread &store();
    // Counts the openings of the ledger: a restore or a file swapped in gives a new one.
    quint64 generation() const { return m_connection.generation(); }

    // One statement of the catalogue with bound values; returns the rows changed. Throws StoreError.
    int write(const QString &statement, const QVariantMap &parameters = {});
    // Runs a statement and returns the first field of its first row. Throws StoreError.
    QVariant value(const QString &statement, const QVariantMap &parameters = {});

    // Adds one record (the six values under Param's names); returns its 编号. Throws StoreError.
    qint64 addRecord(const QVariantMap &values);
    // The record the six values under Param's names describe (编号 0).
    static Record recordOf(const QVariantMap &values);

    // Saving a new record. On a server ledger each save carries a save id of its
    // own, so it lands once however often it is sent; while the server is away
    // (or earlier saves still wait) it goes to this member's outbox on this
    // computer, is said by unsentChanged, and is sent in order once the server is
    // back (and when the ledger is opened again). `id` is 0 for a save not yet sent.
    struct Saved {
        qint64 id = 0;
        bool unsent = false;
    };
    Saved save(const Record &record);
    // The server is known to be away (said by connectionLost, until connectionBack).
    bool serverAway() const { return m_away; }
    // Away for more than a moment: what windows say (a quick reconnect is never said).
    bool awaySaid() const { return m_away && !m_awayPatience.isActive(); }
    // Saves not yet sent: how many, and those of one day in the order saved.
    int unsentCount() const { return m_unsentCount; }
    QList<Record> unsentOn(const QDate &day) const;
    // Sends what the outbox holds, on the store's thread; nothing while it is empty.
    void sendUnsent();

    // Lists records into the main grid (the statement and values as qry1 takes
    // them); an empty statement empties it. On a server ledger the grid lists
    // the same records by `same`, the filter that picks them.
    using Lister = std::function<void(const QString &statement, const QVariantMap &parameters,
                                      const std::optional<Filter> &same)>;
    void setGrid(const ListQuery *shown, Lister lister);
    void list(const QString &statement, const QVariantMap &parameters = {}, const std::optional<Filter> &same = {});
    void listAll();
    void clearList();
    // What the main grid lists now, to be read, never loaded; null before a grid is set.
    const ListQuery *grid() const { return m_grid; }

    // The integrity check of every page of the file, on a worker once an opening has
    // shown its rows; a change made meanwhile waits for it, and one made
    // before it began (or when the file was too busy for it) checks itself.
    void checkIntegritySoon();

    // Per month and category, the exact sums: built off the GUI thread on the
    // first call to build(), current when changed is said.
    MonthTotals &monthTotals() { return m_totals; }

signals:
    // The integrity check found the file damaged or unreadable (the message says what to do).
    void integrityCheckFailed(const QString &message);

    // After each change, gathered: several writes in one turn of the event loop are said once.
    void changed(const LedgerChange &change);
    // The ledger at the path is another file now (also said by changed, with Replaced).
    void replaced(quint64 generation);
    // The server went away, and came back (a server ledger only).
    void connectionLost(const QString &detail);
    void connectionBack();
    // The outbox holds this many saves now (after a save into it, and after each send).
    void unsentChanged(int count);
    // awaySaid() turned true or false.
    void awaySaidChanged(bool away);

private:
    void gather(const LedgerChange &change);
    void tell();

    Location m_location;
    StoreConnection m_connection;
    MonthTotals m_totals{m_connection};
    const ListQuery *m_grid = nullptr;
    Lister m_lister;
    LedgerChange m_pending;
    bool m_tellQueued = false;
    QFutureWatcher<StoreConnection::IntegrityVerdict> m_integrityCheck;
    quint64 m_checkedGeneration = 0;   // the generation the last check was started for
    StoreThread *m_store = nullptr;
    // The server ledger's outbox.
    std::unique_ptr<Outbox> m_outbox;
    int m_unsentCount = 0;
    bool m_away = false;
    QTimer m_awayPatience;
    bool m_sending = false;
    bool m_sendAgain = false;
};
