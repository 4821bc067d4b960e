#include "store/csv/CsvStore.h"

#include "store/backup/BackupKeeper.h"
#include "store/csv/CsvFormat.h"
#include "ledger/ExpenseRecord.h"
#include "store/engine/SqlSupport.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreError.h"

#include <QHash>
#include <QIODevice>
#include <QSqlError>
#include <cmath>
#include <sqlite3.h>

namespace {

constexpr qint64 ProgressEvery = 2048;
constexpr qsizetype WriteChunk = 1 << 20;

// Finalizes on every way out.
class Prepared
{
public:
    Prepared(sqlite3 *db, const QString &sql)
    {
        const QByteArray text = sql.toUtf8();
        m_result = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr);
    }
    ~Prepared() { sqlite3_finalize(m_statement); }
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;
    bool ok() const { return m_result == SQLITE_OK && m_statement; }
    sqlite3_stmt *get() const { return m_statement; }

private:
    sqlite3_stmt *m_statement = nullptr;
    int m_result = SQLITE_OK;
};

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bindNamed(sqlite3_stmt *statement, const QVariantMap &parameters)
{
    refuseUnsavableTexts(parameters);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const int index = sqlite3_bind_parameter_index(statement, (QLatin1Char(':') + it.key()).toUtf8().constData());
        if (index == 0)
            continue;
        const QVariant &value = it.value();
        if (value.isNull())
            sqlite3_bind_null(statement, index);
        else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
            sqlite3_bind_int64(statement, index, value.toLongLong());
        else if (value.typeId() == QMetaType::Double)
            sqlite3_bind_double(statement, index, value.toDouble());
        else
            bindText(statement, index, value.toString());
    }
}

void appendColumnText(QByteArray &out, sqlite3_stmt *read, int column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(read, column));
    if (text)
        Csv::appendText(out, text, sqlite3_column_bytes(read, column));
}

void write(QIODevice &out, QByteArray &buffer)
{
    if (out.write(buffer) != buffer.size())
        throw StoreError(QStringLiteral("写入导出文件时出错，文件没有保存（原有的同名文件不受影响）。"
                                        "请检查磁盘空间和写入权限后再试。\n(%1)").arg(out.errorString()));
    buffer.clear();
}

QString dayKey(const QString &item, const QString &quantity, qint64 amount, const QString &category, const QString &note)
{
    static const QChar unit(0x1f);
    return item + unit + quantity + unit + QString::number(amount) + unit + category + unit + note;
}

QString columnString(sqlite3_stmt *read, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(read, column)),
                             sqlite3_column_bytes(read, column));
}

} // namespace

CsvStore::CsvStore(StoreConnection &connection)
    : m_connection(connection)
{
}

// The connection's own handle, so reads see and writes join what con1 does.
sqlite3 *CsvStore::handle()
{
    m_connection.ensureOpen();
    sqlite3 *native = m_connection.nativeHandle();
    if (!native)
        throw StoreError(QStringLiteral("账本文件 %1 没有打开。请重新打开程序后再试。").arg(m_connection.fileName()));
    return native;
}

void CsvStore::fail(sqlite3 *db)
{
    throwStoreFailure(QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(db)), QSqlError::StatementError,
                                QString::number(sqlite3_extended_errcode(db))),
                      m_connection.fileName());
}

qint64 CsvStore::countRows(const QString &listStatement, const QVariantMap &parameters)
{
    sqlite3 *db = handle();
    Prepared count(db, Statements::CountRowsOf(listStatement));
    if (!count.ok())
        fail(db);
    bindNamed(count.get(), parameters);
    if (sqlite3_step(count.get()) != SQLITE_ROW)
        fail(db);
    return sqlite3_column_int64(count.get(), 0);
}

bool CsvStore::exportRows(const QString &listStatement, const QVariantMap &parameters, QIODevice &out,
                          const Progress &progress)
{
    sqlite3 *db = handle();
    Prepared list(db, listStatement);
    if (!list.ok())
        fail(db);
    sqlite3_stmt *read = list.get();
    bindNamed(read, parameters);

    // The result's column of each field, whatever order the statement gives them in.
    const QStringList fields = Csv::headerFields();
    int columnOf[Csv::FieldCount];
    for (int field = 0; field < Csv::FieldCount; ++field) {
        columnOf[field] = -1;
        for (int column = 0; column < sqlite3_column_count(read); ++column) {
            if (QString::fromUtf8(sqlite3_column_name(read, column)) == fields.at(field))
                columnOf[field] = column;
        }
        if (columnOf[field] < 0)
            throw StoreError(QStringLiteral("这个列表没有“%1”一列，不是消费记录的列表，无法导出。").arg(fields.at(field)));
    }

    QByteArray buffer = Csv::headerBytes();
    buffer.reserve(WriteChunk + 4096);
    qint64 rows = 0;
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        buffer.append(QByteArray::number(sqlite3_column_int64(read, columnOf[0])));
        for (int field = 1; field < Csv::FieldCount; ++field) {
            buffer.append(',');
            const int column = columnOf[field];
            const int type = sqlite3_column_type(read, column);
            if (field == 3 && (type == SQLITE_FLOAT || type == SQLITE_INTEGER))
                // Exact to the ten-thousandth, as the totals count it: never 0.30000000000000004.
                Csv::appendAmount(buffer, std::llround(sqlite3_column_double(read, column) * AmountScale));
            else if (type != SQLITE_NULL)
                appendColumnText(buffer, read, column);
        }
        buffer.append("\r\n", 2);
        if (buffer.size() >= WriteChunk)
            write(out, buffer);
        if (++rows % ProgressEvery == 0 && progress && !progress(rows))
            return false;
    }
    if (step != SQLITE_DONE)
        fail(db);
    write(out, buffer);
    if (progress)
        progress(rows);
    return true;
}

void CsvStore::markDuplicates(ImportPlan &plan)
{
    sqlite3 *db = handle();
    Prepared keys(db, Statements::DuplicateKeysOfDay);
    if (!keys.ok())
        fail(db);
    const int dateIndex = sqlite3_bind_parameter_index(keys.get(), ":date");

    QHash<QDate, QList<qsizetype>> rowsOfDay;
    for (qsizetype at = 0; at < plan.rows.size(); ++at)
        rowsOfDay[plan.rows.at(at).day].append(at);
    plan.duplicates = 0;
    for (auto day = rowsOfDay.cbegin(); day != rowsOfDay.cend(); ++day) {
        sqlite3_reset(keys.get());
        bindText(keys.get(), dateIndex, ledgerDateText(day.key()));
        QHash<QString, int> held;
        int step;
        while ((step = sqlite3_step(keys.get())) == SQLITE_ROW) {
            ++held[dayKey(columnString(keys.get(), 0), columnString(keys.get(), 1), sqlite3_column_int64(keys.get(), 2),
                          columnString(keys.get(), 3), columnString(keys.get(), 4))];
        }
        if (step != SQLITE_DONE)
            fail(db);
        for (const qsizetype at : day.value()) {
            ImportRow &row = plan.rows[at];
            const auto found = held.find(dayKey(row.item, row.quantity, row.amount, row.category, row.note));
            row.duplicate = found != held.end() && *found > 0;
            if (row.duplicate) {
                --*found;
                ++plan.duplicates;
            }
        }
    }
}

std::optional<CsvStore::Added> CsvStore::addRows(const ImportPlan &plan, bool skipDuplicates, const Progress &progress)
{
    // As every change: the file looked over whole first, and the day's first change backed up.
    m_connection.ensureWritable();
    BackupKeeper::beforeChange(m_connection);
    sqlite3 *db = handle();
    Prepared insert(db, Statements::InsertExpense.join(QLatin1Char('\n')));
    if (!insert.ok())
        fail(db);
    sqlite3_stmt *statement = insert.get();
    auto index = [statement](const QString &name) {
        return sqlite3_bind_parameter_index(statement, (QLatin1Char(':') + name).toUtf8().constData());
    };
    const int item = index(Param::Item), quantity = index(Param::Quantity), amount = index(Param::Amount),
              day = index(Param::Day), category = index(Param::Category), note = index(Param::Note);

    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db);
    Added added;
    qint64 count = 0;
    try {
        for (const ImportRow &row : plan.rows) {
            if (skipDuplicates && row.duplicate)
                continue;
            bindText(statement, item, row.item);
            bindText(statement, quantity, row.quantity);
            sqlite3_bind_double(statement, amount, double(row.amount) / AmountScale);
            bindText(statement, day, ledgerDateText(row.day));
            bindText(statement, category, row.category);
            bindText(statement, note, row.note);
            if (sqlite3_step(statement) != SQLITE_DONE) {
                try {
                    fail(db);
                } catch (const StoreError &failure) {
                    throw StoreError(QStringLiteral("导入文件第 %1 行时出错：%2").arg(row.line).arg(failure.message()));
                }
            }
            sqlite3_reset(statement);
            const qint64 id = sqlite3_last_insert_rowid(db);
            added.record.records.append(
                {id, row.item, row.quantity, row.amount, ledgerDateText(row.day), row.category, row.note});
            if (count++ == 0)
                added.first = id;
            if (count % ProgressEvery == 0 && progress && !progress(count)) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return std::nullopt;
            }
        }
        added.last = count > 0 ? sqlite3_last_insert_rowid(db) : added.first - 1;
        // The undo removes an id range: it must hold exactly these rows.
        if (added.count() != count)
            throw StoreError(QStringLiteral("账本没有给导入的记录连续的编号，导入已撤回，没有添加任何记录。"));
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(db);
        added.record.generation = m_connection.opening();
    } catch (...) {
        sqlite3_reset(statement);
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return added;
}
