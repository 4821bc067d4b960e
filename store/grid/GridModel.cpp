#include "store/grid/GridModel.h"

#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QHash>
#include <QLocale>
#include <QSqlError>
#include <algorithm>

namespace {

constexpr int CachedPages = 16;

using Sqlite::Statement;

QString quotedName(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

GridModel::GridModel(StoreConnection &connection, QObject *parent)
    : QAbstractTableModel(parent), m_connection(connection)
{
}

GridModel::~GridModel() = default;

void GridModel::clear()
{
    beginResetModel();
    forget();
    endResetModel();
}

void GridModel::forget()
{
    m_names.clear();
    m_sourceColumns.clear();
    m_table.clear();
    m_statement.clear();
    m_parameters.clear();
    m_complete = false;
    m_pageStatement.clear();
    m_keyColumn = -1;
    m_dayColumn = -1;
    m_rows = 0;
    std::vector<qint64>().swap(m_keys);
    m_whole.clear();
    m_cache.clear();
    m_failure.clear();
}

// The handle the rows were read through, as long as it still reads the same
// file: rows fetched by 编号 from another file would mix two ledgers.
Sqlite::Db *GridModel::sameFile() const
{
    Sqlite::Db *db = m_connection.nativeHandle();
    if (!db || m_connection.generation() != m_generation || !m_connection.stillAtPath())
        throw StoreError(QStringLiteral("账本文件 %1 已被移走、删除或替换，列表中其余的记录无法读取。请重新列出记录。")
                             .arg(m_connection.fileName()));
    return db;
}

void GridModel::reportOnce(const QString &message) const
{
    if (!m_failure.isEmpty())
        return;
    m_failure = message;
    emit readFailed(message);
}

void GridModel::load(const QString &statement, const QVariantMap &parameters)
{
    beginResetModel();
    forget();
    try {
        m_statement = statement.toUtf8();
        m_parameters = parameters;
        m_generation = m_connection.generation();
        Statement query(sameFile(), m_statement, m_connection.fileName());
        if (!query.isEmpty()) {   // a text of blanks only prepares nothing
            const int columns = query.columnCount();
            // Rows can be fetched again by 编号 only when every column is a
            // plain column of one table that has it.
            bool keyed = columns > 0;
            for (int column = 0; column < columns; ++column) {
                m_names.append(query.columnName(column));
                const Statement::Origin source = query.origin(column);
                const char *table = source.table;
                const char *origin = source.column;
                const char *database = source.database;
                if (!table || !origin || !database || qstrcmp(database, "main") != 0) {
                    keyed = false;
                    continue;
                }
                const QString tableName = QString::fromUtf8(table);
                if (m_table.isEmpty())
                    m_table = tableName;
                keyed = keyed && tableName == m_table;
                m_sourceColumns.append(QString::fromUtf8(origin));
                if (m_keyColumn < 0 && m_sourceColumns.last() == Field::Id)
                    m_keyColumn = column;
            }
            if (!keyed || m_keyColumn < 0)
                m_keyColumn = -1;
            else
                m_pageStatement = pageStatement();
            m_dayColumn = m_names.indexOf(Field::Day);
            m_rows = readRows(query, FirstRows);
        } else {
            m_complete = true;
        }
    } catch (...) {
        forget();
        endResetModel();
        throw;
    }
    endResetModel();
}

// Steps over the rows already known (the statement starts again from its
// first row), then reads up to `wanted` more; the caller finishes the read.
int GridModel::readRows(Statement &read, int wanted)
{
    read.bind(m_parameters);
    const int columns = int(m_names.size());
    Page first;
    first.number = 0;
    int known = 0;
    int added = 0;
    bool more;
    while ((more = read.next())) {
        if (known < m_rows) {
            ++known;
            continue;
        }
        if (added == wanted)
            break;
        const int row = m_rows + added;
        if (m_keyColumn < 0) {
            for (int column = 0; column < columns; ++column)
                m_whole.append(read.value(column));
        } else {
            m_keys.push_back(read.integer(m_keyColumn));
            // The first page comes with the first read: the first screen needs no second one.
            if (row < PageRows) {
                for (int column = 0; column < columns; ++column)
                    first.cells.append(read.value(column));
            }
        }
        ++added;
    }
    m_complete = !more;
    if (!first.cells.isEmpty()) {
        first.cells.resize(qsizetype(PageRows) * columns);
        m_cache.prepend(std::move(first));
    }
    return added;
}

bool GridModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_names.isEmpty() && !m_complete && m_failure.isEmpty();
}

void GridModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    try {
        Statement query(sameFile(), m_statement, m_connection.fileName());
        // Each read is as long as everything known so far: reaching the end
        // of a long list steps over its rows only a few times.
        const int added = readRows(query, std::max(FirstRows, m_rows));
        if (added > 0) {
            beginInsertRows(QModelIndex(), m_rows, m_rows + added - 1);
            m_rows += added;
            endInsertRows();
        }
    } catch (const StoreError &failure) {
        // Asked for by the view while it scrolls: a short list must not pass for the whole one.
        reportOnce(failure.message());
    }
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_names.size());
}

int GridModel::columnOf(const QString &field) const
{
    for (int column = 0; column < m_names.size(); ++column) {
        if (m_names.at(column).compare(field, Qt::CaseInsensitive) == 0)
            return column;
    }
    return -1;
}

QVariant GridModel::value(int row, int column) const
{
    if (row < 0 || row >= m_rows || column < 0 || column >= m_names.size())
        return QVariant();
    const qsizetype columns = m_names.size();
    if (m_keyColumn < 0)
        return m_whole.at(row * columns + column);
    return page(row / PageRows).cells.at((row % PageRows) * columns + column);
}

qint64 GridModel::listedKey(int row) const
{
    if (m_keyColumn < 0 || row < 0 || row >= m_rows)
        return -1;
    return m_keys[size_t(row)];
}

const GridModel::Page &GridModel::page(int number) const
{
    for (qsizetype at = 0; at < m_cache.size(); ++at) {
        if (m_cache.at(at).number == number) {
            if (at > 0)
                m_cache.move(at, 0);
            return m_cache.first();
        }
    }
    if (!m_failure.isEmpty())
        throw StoreError(m_failure);   // told already; no busy wait for every cell
    Page fetched = fetchPage(number);
    if (m_cache.size() >= CachedPages)
        m_cache.removeLast();
    m_cache.prepend(std::move(fetched));
    return m_cache.first();
}

// One page of rows by their 编号; places left without a 编号 stay null.
QByteArray GridModel::pageStatement() const
{
    QStringList columns;
    for (const QString &column : m_sourceColumns)
        columns.append(quotedName(column));
    QString placeholders = QStringLiteral("?");
    placeholders += QStringLiteral(",?").repeated(PageRows - 1);
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)")
        .arg(columns.join(QLatin1Char(',')), quotedName(m_table), quotedName(m_sourceColumns.at(m_keyColumn)),
             placeholders)
        .toUtf8();
}

GridModel::Page GridModel::fetchPage(int number) const
{
    Statement query(sameFile(), m_pageStatement, m_connection.fileName());
    const int first = number * PageRows;
    const int count = qMin(PageRows, m_rows - first);
    for (int index = 0; index < count; ++index)
        query.bindInteger(index + 1, m_keys[size_t(first + index)]);

    const int columnCount = int(m_sourceColumns.size());
    QHash<qint64, qsizetype> found;   // 编号 -> its first cell in fetched
    QList<QVariant> fetched;
    while (query.next()) {
        found.insert(query.integer(m_keyColumn), fetched.size());
        for (int column = 0; column < columnCount; ++column)
            fetched.append(query.value(column));
    }

    // A row removed since the list was read shows empty.
    Page result;
    result.number = number;
    result.cells.resize(qsizetype(count) * columnCount);
    for (int index = 0; index < count; ++index) {
        const auto at = found.constFind(m_keys[size_t(first + index)]);
        if (at == found.cend())
            continue;
        for (int column = 0; column < columnCount; ++column)
            result.cells[qsizetype(index) * columnCount + column] = fetched.at(*at + column);
    }
    return result;
}

QVariant GridModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::EditRole))
        return QVariant();
    QVariant stored;
    try {
        stored = value(item.row(), item.column());
    } catch (const StoreError &failure) {
        // Blank cells must not pass for empty fields.
        reportOnce(failure.message());
        return QVariant();
    }
    if (role == Qt::EditRole)
        return stored;
    return displayText(item.column(), stored);
}

QString GridModel::displayText(int column, const QVariant &value) const
{
    if (value.isNull())
        return QString();
    if (column == m_dayColumn) {
        const QString text = value.toString();
        // Neighbouring rows mostly share their day.
        if (text == m_lastDayText && !m_lastDayShown.isEmpty())
            return m_lastDayShown;
        const QDate day = dateFromLedgerText(text);
        if (day.isValid()) {
            m_lastDayText = text;
            m_lastDayShown = QLocale().toString(day, QLocale::ShortFormat);
            return m_lastDayShown;
        }
    }
    if (value.typeId() == QMetaType::Double)
        return numberText(value.toDouble());
    return value.toString();
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_names.size())
        return m_names.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}
