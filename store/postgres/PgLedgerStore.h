#pragma once
#include "store/api/LedgerStore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>

struct pg_conn;
struct pg_result;
class QSocketNotifier;
class QTimer;

// The ledger in a PostgreSQL database, shared by a family's computers. One
// connection runs the operations; a second one listens for the notices the
// ledger's triggers send at each commit, so changes by other programs and
// members are heard as they land. A lost connection is said once, retried in
// the background, and said again when it is back.
class PgLedgerStore : public LedgerStore
{
    Q_OBJECT
public:
    explicit PgLedgerStore(const Location &location, Hearing hearing = Hearing::Changes);
    ~PgLedgerStore() override;
    static void create(const Location &location);

    Location location() const override { return m_location; }
    int schemaVersion() override;
    Totals totals(const Filter &filter) override;
    void scan(const Filter &filter, Order order, int pageSize, const PageVisitor &visitor) override;
    Record record(qint64 id) override;
    QList<MonthCell> monthCells(const QDate &from, const QDate &to) override;
    QStringList categories() override;
    QList<SideRow> sideRows(const QString &table) override;
    void write(const std::function<void(WriteTx &)> &work) override;
    void readSnapshot(const Snapshot &reader) override;
    QList<DayTotal> dayTotals(const QDate &from, const QDate &to) override;
    QList<TextUse> textUses(TextColumn column, const std::optional<QStringList> &only = {}) override;
    QList<Record> records(const QList<qint64> &ids) override;
    QList<Record> newestWith(TextColumn column, const QStringList &texts) override;

    // A statement's parameters as libpq takes them: text, or null for SQL NULL.
    struct Params {
        QList<QByteArray> values;
        QList<bool> nulls;
        void add(const QByteArray &value);
        void text(const QString &value);   // refuses what the server cannot hold as it is
        void null();
        void day(const QDate &day);
        void amount(const Amount &amount);
        void id(qint64 id);
    };
    // Numbers each "$?" of a statement put together from fragments: $1, $2 ...
    static QByteArray numbered(const QByteArray &statement);

private:
    class Tx;
    friend class Tx;
    using Result = std::unique_ptr<pg_result, void (*)(pg_result *)>;
    enum class State { Idle, Writing, Snapshot };

    Result run(const char *statement, const Params &params = {});
    void command(const char *statement);
    void listen();
    void hear();
    void lost(const QString &detail);
    void retry();
    void dropConnections();
    void moveIdentity();
    void flushPuts();

    Location m_location;
    Hearing m_hearing;
    pg_conn *m_conn = nullptr;
    pg_conn *m_listener = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QHash<QByteArray, QByteArray> m_prepared;   // statement text → its name on this connection
    State m_state = State::Idle;
    LedgerChange m_pending;    // what this connection's open write touched
    bool m_putPending = false; // put() numbered by hand since the identity last moved
    QList<Record> m_puts;      // put() records not sent yet: sent in batches, before any other statement
    bool m_lost = false;
    QTimer *m_retryTimer = nullptr;
    pg_conn *m_nextConn = nullptr;      // the connections a retry is making, not yet usable
    pg_conn *m_nextListener = nullptr;
    int m_nextConnPoll = 0;
    int m_nextListenerPoll = 0;
    QElapsedTimer m_attempt;
};
