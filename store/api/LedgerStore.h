#pragma once
#include "ledger/Record.h"
#include "store/api/LedgerChange.h"
#include "store/api/StoreError.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>

// Where a ledger is: a file (qian.mdb by default) or a server database
// (postgresql://member@host/ledger).
struct Location {
    enum Kind { File, Server };
    Kind kind = File;
    QString path;   // the file's path, or the server's URL
    // A text naming a ledger: a URL with the server scheme, or else a file's path.
    static Location parse(const QString &text);
    static Location file(const QString &path) { return {File, path}; }
    // Safe to show: the URL without any password.
    QString shown() const;
};

// The side tables beside the records, by name: budgets, recurring expenses,
// the bill import's memory and rules. Every engine holds the same columns, so
// a ledger moves between engines row for row.
namespace SideTable {
struct Column {
    const char *name;
    bool integer;    // else text
    bool nullable;
};
struct Table {
    const char *name;
    QList<Column> columns;
};
const QList<Table> &all();
}

using SideRow = QVariantList;   // in the table's column order; a null QVariant is SQL NULL

// One day's records: how many and their sum (LedgerStore::dayTotals).
struct DayTotal {
    QDate day;
    Totals totals;
};

// The changes of one write transaction. Removing or changing "as shown" does
// nothing (and says so) when the record is no longer what the caller saw.
class WriteTx
{
public:
    virtual ~WriteTx() = default;
    // Adds a record; returns the 编号 the store gave it.
    virtual qint64 add(const Record &record) = 0;
    // The record with record.id takes record's fields; false when it is gone
    // or, with asShown, no longer equal to it.
    virtual bool change(const Record &record, const Record *asShown = nullptr) = 0;
    virtual bool remove(qint64 id, const Record *asShown = nullptr) = 0;
    // Adds a record under its own 编号 (a ledger moved between engines); later adds number after it.
    virtual void put(const Record &record) = 0;
    // Replaces every row of a side table.
    virtual void replaceSideRows(const QString &table, const QList<SideRow> &rows) = 0;

    // Many records at once (an import): what add() and remove() do for each, in
    // few round trips where the engine can. addAll returns each record's 编号 in
    // order, not necessarily consecutive; removeAll removes the records (by
    // their 编号) still equal to them and returns how many it removed.
    virtual QList<qint64> addAll(const QList<Record> &records);
    virtual qint64 removeAll(const QList<Record> &asShown);
    // Operations added since the first release of the interface.
    // A side table's rows as they are now, with every other writer of it held
    // off until this transaction ends: rows changed from these and written back
    // by replaceSideRows lose no other member's change made meanwhile.
    virtual QList<SideRow> lockedSideRows(const QString &table) = 0;
    // Empties the ledger: every record and every side table, with every other
    // writer held off until this transaction ends (a restore fills it again
    // before the commit, so no one sees it empty). Said as every day changed.
    virtual void removeEverything() = 0;

    // Added for the bill import on a server ledger.
    // Adds rows after a side table's others, in their order (an import's memory of its rows).
    virtual void appendSideRows(const QString &table, const QList<SideRow> &rows) = 0;
    // Added for saves that may reach the ledger more than once (an outbox sent
    // again after a lost answer, a phone retrying): the record lands once per
    // save id. The first save of the id adds it and returns its new 编号; every
    // later one adds nothing and returns the 编号 the first got. The id is kept
    // in the same transaction as the record, so a rolled-back save claims nothing.
    virtual qint64 addOnce(const QString &saveId, const Record &record) = 0;
};

// The ledger's store: operations the program needs, named, never SQL. One
// object per connection; use it from one thread at a time. Every failure is a
// StoreError with its kind.
class LedgerStore : public QObject
{
    Q_OBJECT
public:
    // The schema version this program writes; a ledger with a higher one is refused untouched.
    // 2: the save ids addOnce received. 3: the paired phones (ledgerine_phone).
    static constexpr int SchemaVersion = 3;

    // Opens the ledger there, upgrading an older schema in one transaction.
    // A file ledger must exist (ledgerine-init makes one); a server ledger must hold the schema.
    // Hearing::None makes a connection for one piece of work on a worker: it
    // hears no one else's changes and, once lost, stays lost.
    enum class Hearing { Changes, None };
    static std::unique_ptr<LedgerStore> open(const Location &location, Hearing hearing = Hearing::Changes);
    // Makes the schema in an empty ledger (a new file, or a database with no tables); refuses any other.
    static void create(const Location &location);

    virtual Location location() const = 0;
    virtual int schemaVersion() = 0;

    virtual Totals totals(const Filter &filter) = 0;
    // The records of the filter in that order, a page at a time; the visitor
    // returns false to stop. Each page is one read, never one per row.
    using PageVisitor = std::function<bool(const QList<Record> &page)>;
    virtual void scan(const Filter &filter, Order order, int pageSize, const PageVisitor &visitor) = 0;
    // One record by 编号; id 0 when there is none.
    virtual Record record(qint64 id) = 0;
    // Each month and category of the days [from, to] (invalid ends: open) with its sum.
    virtual QList<MonthCell> monthCells(const QDate &from, const QDate &to) = 0;
    // The categories the records use, sorted, without the empty one.
    virtual QStringList categories() = 0;
    virtual QList<SideRow> sideRows(const QString &table) = 0;

    // Runs the work in one transaction: all of it lands or none. What it
    // touched is said through changed() after the commit.
    virtual void write(const std::function<void(WriteTx &)> &work) = 0;

    // Everything the ledger holds, read as one consistent moment while others may keep writing.
    using Snapshot = std::function<void(LedgerStore &moment)>;
    virtual void readSnapshot(const Snapshot &reader) = 0;

    // Added for the report: each day of [from, to] (invalid ends: open) that
    // holds records, in order, with their count and sum: a month's days in one read.
    virtual QList<DayTotal> dayTotals(const QDate &from, const QDate &to) = 0;
    // How often each text of a column is used (the quick entry's suggestions).
    enum class TextColumn { Item, Category, Note };
    struct TextUse {
        QString text;
        qint64 uses = 0;
        Record latest;   // items only: the newest record holding it (the highest 编号)
    };
    // Each non-empty text of the column with the records that hold it, sorted
    // by text; with `only`, just those texts (one no record holds is left out).
    virtual QList<TextUse> textUses(TextColumn column, const std::optional<QStringList> &only = {}) = 0;

    // Added for the bill import on a server ledger: each one read however many are asked.
    // The records of these 编号 that are there, by 编号.
    virtual QList<Record> records(const QList<qint64> &ids) = 0;
    // For each non-empty text, the newest record (the highest 编号) whose column holds exactly
    // it, by 编号; a text no record holds gives none.
    virtual QList<Record> newestWith(TextColumn column, const QStringList &texts) = 0;

signals:
    // Every change: this connection's own writes, another program's or
    // member's (kind Foreign), the ledger replaced, the connection lost and back.
    void changed(const LedgerChange &change);
    void connectionLost(const QString &detail);
    void connectionBack();

protected:
    explicit LedgerStore(QObject *parent = nullptr) : QObject(parent) {}
};

// Copies every record and side table of one ledger into another, in one
// transaction of the target, keeping each 编号; compares the count and the sum
// at the end and throws Conflict (the target unchanged) when they differ.
// Into::Empty refuses a target that holds records; Into::Replace empties it
// first, in the same transaction (a restore).
enum class CopyInto { Empty, Replace };
Totals copyLedger(LedgerStore &from, LedgerStore &to, CopyInto into = CopyInto::Empty);
