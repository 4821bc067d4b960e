/*
 * Moves records between the ledger and CSV. Exports come from an SQL list or from a server's paged
 * scan, collected in a buffer that is written to the device in chunks. Duplicates are marked
 * against the records already held, one day at a time. Imports add a plan's rows in one
 * transaction and report the ids they received. Each operation has a file-ledger form on SQLite
 * and a server form on a LedgerStore, sharing the field writing, the day key and the progress
 * stride.
 */
#include "store/csv/CsvStore.h"

#include "store/csv/CsvFormat.h"
#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Statements.h"
#include "store/csv/CsvStatements.h"
#include "store/sqlite/SideTransaction.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/LedgerStore.h"
#include "store/api/StoreError.h"
#include "store/api/LedgerStore.h"
#include "store/sqlite/Workers.h"

#include <QHash>
#include <QIODevice>

namespace {

// The rows between progress reports and stop checks, and the slice size of a server import.
constexpr qint64 ProgressEvery = 2048;
// The buffer is written out once it reaches this size, so memory stays bounded however large the
// ledger is.
constexpr qsizetype WriteChunk = 1 << 20;

// Text the engine holds that is not UTF-8 (written by another program) is
// written as its replacement characters: the file then imports again.
// Returns whether it had to.
bool appendColumnText(QByteArray &out, const Sqlite::Statement &read, int column)
{
    const QByteArrayView text = read.utf8(column);
    // A null text writes nothing, which leaves an empty field.
    if (text.isNull())
        return false;
    const int size = int(text.size());
    if (text.isValidUtf8()) {
        Csv::appendText(out, text.data(), size);
        return false;
    }
    // fromUtf8 turns each invalid sequence into the replacement character, and toUtf8 then gives
    // valid bytes.
    const QByteArray repaired = QString::fromUtf8(text).toUtf8();
    Csv::appendText(out, repaired.constData(), repaired.size());
    return true;
}

void write(QIODevice &out, QByteArray &buffer)
{
    // A short write throws with the device's error text; the buffer is cleared only after a full
    // write.
    if (out.write(buffer) != buffer.size())
        throw StoreError(QStringLiteral("写入导出文件时出错，文件没有保存（原有的同名文件不受影响）。"
                                        "请检查磁盘空间和写入权限后再试。\n(%1)").arg(out.errorString()));
    buffer.clear();
}

QString dayKey(const QString &item, const QString &quantity, qint64 amount, const QString &category, const QString &note)
{
    // The ASCII unit separator keeps fields apart: item "ab" with quantity "c" and item "a" with
    // quantity "bc" give different keys.
    static const QChar unit(0x1f);
    return item + unit + quantity + unit + QString::number(amount) + unit + category + unit + note;
}

} // namespace

CsvStore::CsvStore(StoreConnection &connection)
    : m_connection(connection)
{
}

// The connection's own handle, so reads see and writes join what con1 does.
Sqlite::Db *CsvStore::handle()
{
    return openHandle(m_connection);
}

qint64 CsvStore::countRows(const QString &listStatement, const QVariantMap &parameters)
{
    // The list is wrapped as a subquery, so any list statement counts exactly the rows it would
    // list, with the same parameters.
    Sqlite::Statement count(handle(), Statements::CountRowsOf(listStatement), m_connection.fileName());
    count.bind(parameters);
    return count.next() ? count.integer(0) : 0;
}

bool CsvStore::exportRows(const QString &listStatement, const QVariantMap &parameters, QIODevice &out,
                          const Progress &progress, qint64 *repaired)
{
    Sqlite::Statement list(handle(), listStatement, m_connection.fileName());
    list.bind(parameters);

    // The result's column of each field, whatever order the statement gives them in.
    const QStringList fields = Csv::headerFields();
    int columnOf[Csv::FieldCount];
    // Each field's column is found by name; with two columns of one name the later one wins, and a
    // missing field throws before anything is written.
    for (int field = 0; field < Csv::FieldCount; ++field) {
        columnOf[field] = -1;
        for (int column = 0; column < list.columnCount(); ++column) {
            if (list.columnName(column) == fields.at(field))
                columnOf[field] = column;
        }
        if (columnOf[field] < 0)
            throw StoreError(QStringLiteral("这个列表没有“%1”一列，不是消费记录的列表，无法导出。").arg(fields.at(field)));
    }

    QByteArray buffer = Csv::headerBytes();
    buffer.reserve(WriteChunk + 4096);
    qint64 rows = 0;
    qint64 changed = 0;
    while (list.next()) {
        // Field 0 is 编号, written as an integer with no quoting.
        buffer.append(QByteArray::number(list.integer(columnOf[0])));
        bool repairedRow = false;
        for (int field = 1; field < Csv::FieldCount; ++field) {
            buffer.append(',');
            const int column = columnOf[field];
            const Sqlite::Statement::Type type = list.type(column);
            // Index 3 is the amount in headerFields' order; an amount held as text falls through
            // to the text branch and is written as held.
            if (field == 3 && (type == Sqlite::Statement::Real || type == Sqlite::Statement::Integer))
                // Exact to the ten-thousandth, as the totals count it: never 0.30000000000000004.
                appendPlainAmount(buffer, amountUnits(list.real(column)));
            else if (type != Sqlite::Statement::Null)
                repairedRow = appendColumnText(buffer, list, column) || repairedRow;
        }
        // A row counts once, however many of its texts were repaired.
        changed += repairedRow ? 1 : 0;
        buffer.append("\r\n", 2);
        if (buffer.size() >= WriteChunk)
            write(out, buffer);
        // A stop returns false with the flushed bytes already in out, and the rest unwritten and
        // repaired not set.
        if (++rows % ProgressEvery == 0 && progress && !progress(rows))
            return false;
    }
    // The final flush writes the remaining rows even below the chunk size.
    write(out, buffer);
    if (progress)
        progress(rows);
    if (repaired)
        *repaired = changed;
    return true;
}

bool CsvStore::exportRecords(LedgerStore &store, const Filter &filter, QIODevice &out, const Progress &progress)
{
    constexpr int PageSize = 2048;
    QByteArray buffer = Csv::headerBytes();
    buffer.reserve(WriteChunk + 4096);
    // Each text field goes through this lambda, which adds its leading comma.
    const auto text = [&buffer](const QString &field) {
        buffer.append(',');
        const QByteArray utf8 = field.toUtf8();
        Csv::appendText(buffer, utf8.constData(), utf8.size());
    };
    qint64 rows = 0;
    bool stopped = false;
    // The server keeps only UTF-8: no text needs repairing on the way out.
    store.scan(filter, Order::ById, PageSize, [&](const QList<Record> &page) {
        for (const Record &record : page) {
            buffer.append(QByteArray::number(record.id));
            text(record.item);
            text(record.quantity);
            buffer.append(',');
            // The amount is written from its exact units, never through a floating value.
            appendPlainAmount(buffer, record.amount.units());
            text(ledgerDateText(record.day));
            text(record.category);
            text(record.note);
            buffer.append("\r\n", 2);
        }
        if (buffer.size() >= WriteChunk)
            write(out, buffer);
        rows += page.size();
        // Progress is reported after each page, which is already the size of the file path's
        // stride.
        stopped = progress && !progress(rows);
        return !stopped;
    });
    // On a stop the rows still in the buffer are dropped; what was flushed stays in out.
    if (stopped)
        return false;
    write(out, buffer);
    return true;
}

void CsvStore::markDuplicates(ImportPlan &plan)
{
    markDuplicates(plan, handle(), m_connection.fileName());
}

namespace {

// Marks duplicates day by day; `heldOn` counts the keys of a day's records in the ledger.
void markByDay(ImportPlan &plan, const std::function<QHash<QString, int>(const QDate &day)> &heldOn)
{
    // Rows are grouped by day, so each distinct day costs one lookup in the ledger.
    QHash<QDate, QList<qsizetype>> rowsOfDay;
    for (qsizetype at = 0; at < plan.rows.size(); ++at)
        rowsOfDay[plan.rows.at(at).day].append(at);
    plan.duplicates = 0;
    for (auto day = rowsOfDay.cbegin(); day != rowsOfDay.cend(); ++day) {
        QHash<QString, int> held = heldOn(day.key());
        for (const qsizetype at : day.value()) {
            ImportRow &row = plan.rows[at];
            const auto found = held.find(dayKey(row.item, row.quantity, row.amount, row.category, row.note));
            // held acts as a multiset and each match uses up one held record: two identical import
            // rows against one identical held record mark only the first as a duplicate.
            row.duplicate = found != held.end() && *found > 0;
            if (row.duplicate) {
                --*found;
                ++plan.duplicates;
            }
        }
    }
}

} // namespace

void CsvStore::markDuplicates(ImportPlan &plan, Sqlite::Db *db, const QString &fileName)
{
    // One prepared statement serves every day, reset and bound again for each lookup.
    Sqlite::Statement keys(db, Statements::DuplicateKeysOfDay, fileName);
    markByDay(plan, [&keys](const QDate &day) {
        keys.reset();
        keys.bind(":date", ledgerDateText(day));
        QHash<QString, int> held;
        while (keys.next())
            ++held[dayKey(keys.text(0), keys.text(1), keys.integer(2), keys.text(3), keys.text(4))];
        return held;
    });
}

void CsvStore::markDuplicates(ImportPlan &plan, LedgerStore &store)
{
    markByDay(plan, [&store](const QDate &day) {
        QHash<QString, int> held;
        // A server day is scanned in pages of 1000, and the key takes the record's exact units, as
        // the file path does.
        store.scan(Filter::day(day), Order::ById, 1000, [&held](const QList<Record> &page) {
            for (const Record &record : page)
                ++held[dayKey(record.item, record.quantity, record.amount.units(), record.category, record.note)];
            return true;
        });
        return held;
    });
}

std::optional<CsvStore::Added> CsvStore::addRows(LedgerStore &store, const ImportPlan &plan, bool skipDuplicates,
                                                 WorkerCounters &counters)
{
    struct Stopped {};
    // Pointers into plan.rows, which is not changed during the call.
    QList<const ImportRow *> rows;
    for (const ImportRow &row : plan.rows) {
        if (!skipDuplicates || !row.duplicate)
            rows.append(&row);
    }
    Added added;
    try {
        store.write([&](WriteTx &tx) {
            // added starts empty each time the write callback runs.
            added = Added();
            // A slice at a time: few round trips to a server, and a stop heard between two.
            for (qsizetype first = 0; first < rows.size(); first += ProgressEvery) {
                // The last slice may be shorter than ProgressEvery.
                const QList<const ImportRow *> slice = rows.mid(first, ProgressEvery);
                QList<Record> records;
                for (const ImportRow *row : slice) {
                    records.append({0, row->item, row->quantity, Amount::fromUnits(row->amount), row->day, row->category,
                                    row->note});
                }
                QList<qint64> ids;
                try {
                    ids = tx.addAll(records);
                } catch (const StoreError &failure) {
                    // A text the store refuses is that row's fault; a ledger that cannot be written is said as such.
                    if (failure.kind() != StoreError::Refused)
                        throw;
                    // Only a Refused error is blamed on a row: the row with a text equal to the
                    // failure's detail is named by its file line; otherwise the error is rethrown.
                    for (const ImportRow *row : slice) {
                        if (QStringList{row->item, row->quantity, row->category, row->note}.contains(failure.detail()))
                            throw StoreError(QStringLiteral("导入文件第 %1 行时出错：服务器不能保存这一行的文字，请修改后再导入。")
                                                 .arg(row->line));
                    }
                    throw;
                }
                for (qsizetype at = 0; at < slice.size(); ++at) {
                    const ImportRow &row = *slice.at(at);
                    // The ids come back in the order in which the records were given to addAll.
                    const qint64 id = ids.at(at);
                    // Each 编号 as given: another member's adds meanwhile may fall between them.
                    added.record.records.append(
                        {id, row.item, row.quantity, row.amount, ledgerDateText(row.day), row.category, row.note});
                    // first and last are the smallest and largest ids; the list holds each id, so
                    // ids added by others in between are not counted as this import.
                    added.first = added.record.records.size() == 1 ? id : qMin(added.first, id);
                    added.last = qMax(added.last, id);
                }
                counters.done = added.record.records.size();
                // Stopped leaves the write callback as an exception and becomes nullopt below, so
                // a stop is not reported as a failure.
                if (counters.stop)
                    throw Stopped();
            }
        });
    } catch (const Stopped &) {
        return std::nullopt;
    }
    return added;
}

std::optional<CsvStore::Added> CsvStore::addRows(const ImportPlan &plan, bool skipDuplicates, const Progress &progress)
{
    Added added;
    qint64 count = 0;
    LedgerChange change{LedgerChange::Added, {}, false, 0};
    // On a worker, with a connection of its own: a large file's rows and their COMMIT never hold the window.
    const bool committed = runLongTransaction(m_connection, [&](Sqlite::Db *db, WorkerCounters &counters) {
        const QString &fileName = m_connection.fileName();
        Sqlite::Statement insert(db, Statements::InsertExpense.join(QLatin1Char('\n')), fileName);
        // Parameter indexes are looked up once, not by name for every row.
        auto index = [&insert](const QString &name) {
            return insert.parameterIndex((QLatin1Char(':') + name).toUtf8().constData());
        };
        const int item = index(Param::Item), quantity = index(Param::Quantity), amount = index(Param::Amount),
                  day = index(Param::Day), category = index(Param::Category), note = index(Param::Note);
        for (const ImportRow &row : plan.rows) {
            if (skipDuplicates && row.duplicate)
                continue;
            insert.bindAt(item, row.item);
            insert.bindAt(quantity, row.quantity);
            // The amount is bound as a double of whole units: 125000 ten-thousandths go in as
            // 12.5.
            insert.bindAt(amount, double(row.amount) / AmountScale);
            insert.bindAt(day, ledgerDateText(row.day));
            insert.bindAt(category, row.category);
            insert.bindAt(note, row.note);
            try {
                insert.run();
            } catch (const StoreError &failure) {
                // Only what this row holds is its fault; a ledger that cannot be
                // written (read-only, full disk) is said as such.
                if (Sqlite::failedOnValue(db))
                    throw StoreError(QStringLiteral("导入文件第 %1 行时出错：%2").arg(row.line).arg(failure.message()));
                throw;
            }
            // Reset after each run, so the statement can be bound for the next row.
            insert.reset();
            // The days of added rows collect in the change that is announced after the commit.
            change.days.insert(row.day);
            const qint64 id = Sqlite::lastInsertId(db);
            added.record.records.append(
                {id, row.item, row.quantity, row.amount, ledgerDateText(row.day), row.category, row.note});
            // The first insert's id opens the range.
            if (count++ == 0)
                added.first = id;
            if (count % ProgressEvery == 0) {
                counters.done = count;
                // Returning false ends without a commit, and addRows then returns nullopt.
                if (counters.stop)
                    return false;
            }
        }
        // With no rows added, last is first - 1, so the range is empty.
        added.last = count > 0 ? Sqlite::lastInsertId(db) : added.first - 1;
        // What was added is listed as an id range: it must hold exactly these rows.
        if (added.count() != count)
            throw StoreError(QStringLiteral("账本没有给导入的记录连续的编号，导入已撤回，没有添加任何记录。"));
        counters.done = count;
        return true;
    }, progress);
    if (!committed)
        return std::nullopt;
    // The connection's generation is recorded, so a later undo can tell whether the ledger was
    // opened again.
    added.record.generation = m_connection.generation();
    // Every window showing figures of these days reads them again.
    if (count > 0)
        m_connection.noteChange(change);
    return added;
}
