/*
 * Holds a statement as lines with named parameters and runs it either on the file through
 * GridModel or, on a server ledger, as a designed store operation through ServerRows. Any text
 * edit closes the list and rescans the parameter names, and setParameter accepts only names that
 * scan found. open() on a file loads rows and emits opened() at once; on a server it marks the
 * list open and emits opened() only when ServerRows reports its rows shown. The current row
 * follows server rows inserted or removed, and a read stopped by a lost connection is made again
 * when the ledger's connection comes back.
 */
#include "store/grid/ListQuery.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/grid/DesignedQueries.h"
#include "store/grid/GridModel.h"
#include "store/grid/ServerRows.h"
#include "store/sqlite/SqlSupport.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

ListQuery::ListQuery(const QString &name, StoreConnection &connection, QObject *parent)
    : QObject(parent), m_name(name), m_connection(connection), m_model(new GridModel(connection, this))
{
    // The model reports a bare message; it is wrapped as a StoreError so file and server lists
    // fail through the same signal.
    connect(m_model, &GridModel::readFailed, this,
            [this](const QString &message) { emit readFailed(StoreError(message)); });
}

ListQuery::ListQuery(const QString &name, LedgerDocument &ledger, QObject *parent)
    : ListQuery(name, ledger.connection(), parent)
{
    // A file ledger keeps only the GridModel; a server ledger adds ServerRows, which then takes
    // precedence in model(), close() and every row lookup.
    if (!ledger.onServer())
        return;
    m_server = &ledger.store();
    m_serverRows = new ServerRows(*m_server, this);
    connect(m_serverRows, &ServerRows::shown, this, [this] {
        // Whenever the server's rows are shown, the first row becomes current, or -1 for an empty
        // result.
        m_currentRow = m_serverRows->rowCount() > 0 ? 0 : -1;
        emit opened();
    });
    followServer(ledger);
}

void ListQuery::followServer(LedgerDocument &ledger)
{
    m_ledger = &ledger;
    connect(m_serverRows, &ServerRows::readFailed, this, [this](const StoreError &failure) {
        // The server away is said by the main window, not once per read.
        if (failure.kind() == StoreError::Lost) {
            // Only noted here: connectionBack then repeats the last listing if the list is still
            // open.
            m_readLost = true;
            return;
        }
        emit readFailed(failure);
    });
    connect(&ledger, &LedgerDocument::connectionBack, this, [this] {
        if (m_readLost && m_open && m_onServer)
            showOnServer(m_onServer->first, m_onServer->second);
    });
    connect(&ledger, &LedgerDocument::changed, this, [this](const LedgerChange &change) {
        // This program's own writes are followed by the window that made them, listing what it changed.
        if (!change.foreign || !m_open || !m_onServer)
            return;
        // Only another program's change that falls inside the listed span makes the rows be read
        // again.
        if (change.touches(m_onServer->second.from, m_onServer->second.to))
            m_serverRows->refresh();
    });
    // Rows put in or taken out above the current one move it; the view's own current row moves with them.
    connect(m_serverRows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // Example: current row 5, rows 2..3 inserted, the current row becomes 7; rows inserted at
        // the current row itself push it down too.
        if (m_currentRow >= first)
            m_currentRow += last - first + 1;
    });
    connect(m_serverRows, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        // Example: current 8, rows 2..4 removed, it becomes 5; a current row 3 inside that span
        // moves to row 2, clamped to the last row, or -1 if none remain.
        if (m_currentRow > last)
            m_currentRow -= last - first + 1;
        else if (m_currentRow >= first)
            m_currentRow = m_serverRows->rowCount() > 0 ? qMin(first, m_serverRows->rowCount() - 1) : -1;
    });
}

void ListQuery::showOnServer(bool sum, const Filter &filter)
{
    m_readLost = false;
    // Remembered so that the connectionBack and changed handlers can repeat exactly this read.
    m_onServer = std::pair{sum, filter};
    if (sum)
        m_serverRows->sum(filter);
    else
        m_serverRows->list(filter);
}

ListQuery::~ListQuery() = default;

void ListQuery::close()
{
    // closed() is emitted only when the list was open, so the many close() calls from text edits
    // stay silent.
    const bool wasOpen = m_open;
    if (m_serverRows)
        m_serverRows->clear();
    else
        m_model->clear();
    m_open = false;
    m_currentRow = -1;
    m_same.reset();
    m_onServer.reset();
    m_readLost = false;
    if (wasOpen)
        emit closed();
}

void ListQuery::clearText()
{
    m_lines.clear();
    textChanged();
}

void ListQuery::addLine(const QString &line)
{
    m_lines.append(line);
    textChanged();
}

void ListQuery::setText(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // Text ending in a line break leaves an empty last line, so "a\r\n" comes back from text() as
    // "a\r\n\r\n".
    m_lines = text.split(lineBreak);
    textChanged();
}

QString ListQuery::text() const
{
    QString joined;
    for (const QString &line : m_lines)
        joined += line + QStringLiteral("\r\n");
    return joined;
}

QStringList ListQuery::parameterNames() const
{
    return m_parameterNames;
}

void ListQuery::textChanged()
{
    // Closing empties the grid, and the parameter values are dropped as well, so setParameter must
    // follow the last text edit.
    close();
    // Named parameters are the words after a colon; none of the statements
    // holds a colon inside a quoted text.
    static const QRegularExpression parameter(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    m_parameterNames.clear();
    m_parameters.clear();
    for (const QString &line : m_lines) {
        for (const QRegularExpressionMatch &match : parameter.globalMatch(line)) {
            // Each name is kept once, in order of first appearance: ":a … :b … :a" gives a, b.
            if (!m_parameterNames.contains(match.captured(1)))
                m_parameterNames.append(match.captured(1));
        }
    }
}

void ListQuery::setParameter(const QString &name, const QVariant &value)
{
    if (!m_parameterNames.contains(name))
        throw StoreError(QStringLiteral("%1: 语句中没有参数“%2”。").arg(m_name, name));
    m_parameters.insert(name, value);
}

void ListQuery::setParameters(const QVariantMap &parameters)
{
    // Stops at the first unknown name; the names before it stay set.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        setParameter(it.key(), it.value());
}

void ListQuery::setLines(const QStringList &lines)
{
    // Each addLine closes the list and rescans, so the end state matches setText of the same
    // lines.
    clearText();
    for (const QString &line : lines)
        addLine(line);
}

int ListQuery::execute()
{
    close();
    // On a file the text goes to the connection as is, and its count of changed rows is returned.
    if (!m_server)
        return m_connection.change(text(), m_parameters);
    const DesignedQuery query = designedQuery(text(), m_parameters);
    // execute() reads no rows, so a list or a total has no meaning here.
    if (query.kind == DesignedQuery::List || query.kind == DesignedQuery::Sum)
        throw StoreError(QString(), StoreError::Unsupported);
    // A new record is saved even with the server away: it waits in the outbox.
    if (query.kind == DesignedQuery::Insert) {
        // Counted as one row without waiting for the server.
        m_ledger->save(query.record);
        return 1;
    }
    try {
        // Update and Delete run in one write transaction on the store's thread; a true result from
        // change or remove counts as one row.
        return m_server->call<int>([query](LedgerStore &store) {
            int changed = 0;
            store.write([&](WriteTx &tx) {
                if (query.kind == DesignedQuery::Update)
                    changed = tx.change(query.record) ? 1 : 0;
                else
                    changed = tx.remove(query.record.id) ? 1 : 0;
            });
            return changed;
        });
    } catch (const StoreError &failure) {
        // Other failures pass unchanged; a lost server becomes a message saying that nothing
        // changed, keeping the detail.
        if (failure.kind() != StoreError::Lost)
            throw;
        throw StoreError(QStringLiteral("家庭账本暂时连不上，这条记录没有改动：修改和删除已有的记录要连上服务器才能做。"
                                        "程序会自动重新连接，连上后请再试一次。（新记的消费可以照常保存，连上后自动发送。）"),
                         StoreError::Lost, failure.detail());
    }
}

void ListQuery::open(const std::optional<Filter> &same)
{
    close();
    if (m_serverRows) {
        // With `same` given the text is not parsed at all; the filter is listed as a List.
        const DesignedQuery query = same ? DesignedQuery{DesignedQuery::List, *same, {}}
                                         : designedQuery(text(), m_parameters);
        if (query.kind != DesignedQuery::Sum && query.kind != DesignedQuery::List)
            throw StoreError(QString(), StoreError::Unsupported);
        showOnServer(query.kind == DesignedQuery::Sum, query.filter);
        // Open at once, shown when the server answers (opened() is said then).
        m_open = true;
        // A total leaves same() empty.
        if (query.kind == DesignedQuery::List)
            m_same = query.filter;
        return;
    }
    // If load throws, the list stays closed, because close() ran first and m_open is not yet set.
    m_connection.ensureOpen();
    m_model->load(text(), m_parameters);
    m_open = true;
    m_same = same;
    m_currentRow = m_model->rowCount() > 0 ? 0 : -1;
    emit opened();
}

bool ListQuery::waiting() const
{
    // Always false for a file ledger.
    return m_serverRows && m_serverRows->waiting();
}

int ListQuery::rowCount() const
{
    return m_open ? model()->rowCount() : 0;
}

void ListQuery::setCurrentRow(int row)
{
    // A row out of range is ignored and the current row stays.
    if (m_open && row >= 0 && row < model()->rowCount())
        m_currentRow = row;
}

int ListQuery::columnOf(const QString &field) const
{
    if (!m_open)
        return -1;
    return m_serverRows ? m_serverRows->columnOf(field) : m_model->columnOf(field);
}

bool ListQuery::hasCurrentRecord() const
{
    // A result without a 编号 column, such as a total, has no current record.
    return m_open && m_currentRow >= 0 && columnOf(Field::Id) >= 0;
}

qint64 ListQuery::currentListedId() const
{
    if (!m_open)
        return -1;
    // Gives -1 when no row is current.
    return m_serverRows ? m_serverRows->listedKey(m_currentRow) : m_model->listedKey(m_currentRow);
}

void ListQuery::renewCurrent()
{
    const qint64 id = currentListedId();
    // Only a server's rows need this; a file's rows are fetched again by 编号 page by page.
    if (!m_serverRows || id < 0)
        return;
    const int row = m_currentRow;
    const Record now = m_server->call<Record>([id](LedgerStore &store) { return store.record(id); });
    m_serverRows->renew(row, now);
}

QVariant ListQuery::fieldValue(const QString &field) const
{
    const int column = columnOf(field);
    // A closed list has no columns, so this throws there too; with no current row the value is
    // null.
    if (column < 0)
        throw StoreError(QStringLiteral("%1: 当前列表中没有字段“%2”。请先列出记录。").arg(m_name, field));
    if (m_currentRow < 0)
        return QVariant();
    return m_serverRows ? m_serverRows->value(m_currentRow, column) : m_model->value(m_currentRow, column);
}

QString ListQuery::fieldByName(const QString &field) const
{
    const QVariant value = fieldValue(field);
    return value.isNull() ? QString() : value.toString();
}

QAbstractItemModel *ListQuery::model() const
{
    // ServerRows, when present, is the model the grid shows.
    if (m_serverRows)
        return m_serverRows;
    return m_model;
}
