#include "store/grid/ListQuery.h"

#include "ledger/ExpenseRecord.h"
#include "store/grid/GridModel.h"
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
    connect(m_model, &GridModel::readFailed, this, &ListQuery::readFailed);
}

ListQuery::~ListQuery() = default;

void ListQuery::close()
{
    const bool wasOpen = m_open;
    m_model->clear();
    m_open = false;
    m_currentRow = -1;
    m_same.reset();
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
    close();
    // Named parameters are the words after a colon; none of the statements
    // holds a colon inside a quoted text.
    static const QRegularExpression parameter(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    m_parameterNames.clear();
    m_parameters.clear();
    for (const QString &line : m_lines) {
        for (const QRegularExpressionMatch &match : parameter.globalMatch(line)) {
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
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        setParameter(it.key(), it.value());
}

void ListQuery::setLines(const QStringList &lines)
{
    clearText();
    for (const QString &line : lines)
        addLine(line);
}

int ListQuery::execute()
{
    close();
    return m_connection.change(text(), m_parameters);
}

void ListQuery::open(const std::optional<Filter> &same)
{
    close();
    m_connection.ensureOpen();
    m_model->load(text(), m_parameters);
    m_open = true;
    m_same = same;
    m_currentRow = m_model->rowCount() > 0 ? 0 : -1;
    emit opened();
}

int ListQuery::rowCount() const
{
    return m_open ? m_model->rowCount() : 0;
}

void ListQuery::setCurrentRow(int row)
{
    if (m_open && row >= 0 && row < m_model->rowCount())
        m_currentRow = row;
}

int ListQuery::columnOf(const QString &field) const
{
    return m_open ? m_model->columnOf(field) : -1;
}

bool ListQuery::hasCurrentRecord() const
{
    return m_open && m_currentRow >= 0 && columnOf(Field::Id) >= 0;
}

qint64 ListQuery::currentListedId() const
{
    return m_open ? m_model->listedKey(m_currentRow) : -1;
}

QVariant ListQuery::fieldValue(const QString &field) const
{
    const int column = columnOf(field);
    if (column < 0)
        throw StoreError(QStringLiteral("%1: 当前列表中没有字段“%2”。请先列出记录。").arg(m_name, field));
    if (m_currentRow < 0)
        return QVariant();
    return m_model->value(m_currentRow, column);
}

QString ListQuery::fieldByName(const QString &field) const
{
    const QVariant value = fieldValue(field);
    return value.isNull() ? QString() : value.toString();
}

QAbstractItemModel *ListQuery::model() const
{
    return m_model;
}
