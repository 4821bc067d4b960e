#include "store/grid/ServerRows.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/StoreThread.h"
#include "store/grid/DesignedQueries.h"

#include <QFutureWatcher>
#include <QLocale>

namespace {

const QStringList &recordTitles()
{
    static const QStringList titles{Field::Id, Field::Item, Field::Quantity, Field::Amount,
                                    Field::Day, Field::Category, Field::Note};
    return titles;
}

const QString SumTitle = QStringLiteral("SUM(消费价格)");

} // namespace

ServerRows::ServerRows(StoreThread &store, QObject *parent) : QAbstractTableModel(parent), m_store(store)
{
}

void ServerRows::reshape(Shape shape)
{
    beginResetModel();
    ++m_ticket;
    m_records.clear();
    m_gone.clear();
    m_sum = Amount();
    m_shape = shape;
    m_summed = false;
    m_waiting = false;
    m_complete = true;
    endResetModel();
}

void ServerRows::clear()
{
    reshape(Shape::None);
}

void ServerRows::list(const Filter &filter)
{
    reshape(Shape::Records);
    m_filter = filter;
    m_complete = false;
    readPage();
}

void ServerRows::sum(const Filter &filter)
{
    reshape(Shape::Sum);
    m_waiting = true;
    const quint64 ticket = m_ticket;
    auto *watcher = new QFutureWatcher<Totals>(this);
    connect(watcher, &QFutureWatcher<Totals>::finished, this, [this, watcher, ticket] {
        watcher->deleteLater();
        if (ticket != m_ticket)
            return;
        m_waiting = false;
        try {
            const Totals totals = watcher->result();
            beginInsertRows({}, 0, 0);
            m_sum = totals.sum;
            m_summed = true;
            endInsertRows();
            emit shown();
        } catch (const StoreError &failure) {
            emit readFailed(failure);
        }
    });
    watcher->setFuture(m_store.start<Totals>([filter](LedgerStore &store) { return store.totals(filter); }));
}

void ServerRows::readPage()
{
    m_waiting = true;
    Filter page = m_filter;
    if (!m_records.isEmpty())
        page.afterId = m_records.constLast().id;
    const quint64 ticket = m_ticket;
    const bool first = m_records.isEmpty();
    m_complete = false;
    auto *watcher = new QFutureWatcher<QList<Record>>(this);
    connect(watcher, &QFutureWatcher<QList<Record>>::finished, this, [this, watcher, ticket, first] {
        watcher->deleteLater();
        if (ticket != m_ticket)
            return;
        m_waiting = false;
        try {
            const QList<Record> rows = watcher->result();
            m_complete = rows.size() < PageRows;
            if (!rows.isEmpty()) {
                beginInsertRows({}, int(m_records.size()), int(m_records.size() + rows.size()) - 1);
                m_records.append(rows);
                endInsertRows();
            }
            if (first)
                emit shown();
        } catch (const StoreError &failure) {
            // Nothing more is read until the next list: the failure is said once.
            m_complete = true;
            emit readFailed(failure);
        }
    });
    watcher->setFuture(m_store.start<QList<Record>>([page](LedgerStore &store) {
        QList<Record> rows;
        store.scan(page, Order::ById, PageRows, [&rows](const QList<Record> &read) {
            rows = read;
            return false;
        });
        return rows;
    }));
}

int ServerRows::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (m_shape == Shape::Sum)
        return m_summed ? 1 : 0;
    return int(m_records.size());
}

int ServerRows::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    switch (m_shape) {
    case Shape::None: return 0;
    case Shape::Sum: return 1;
    case Shape::Records: break;
    }
    return int(recordTitles().size());
}

QVariant ServerRows::value(int row, int column) const
{
    if (m_shape == Shape::Sum)
        return m_summed && row == 0 && column == 0 ? QVariant(numberText(m_sum)) : QVariant();
    if (row < 0 || row >= m_records.size() || m_gone.contains(row))
        return QVariant();
    const Record &record = m_records.at(row);
    switch (column) {
    case 0: return record.id;
    case 1: return record.item;
    case 2: return record.quantity;
    case 3: return numberText(record.amount);
    case 4: return ledgerDateText(record.day);
    case 5: return record.category;
    case 6: return record.note;
    default: return QVariant();
    }
}

QVariant ServerRows::data(const QModelIndex &item, int role) const
{
    if (role != Qt::DisplayRole || !item.isValid())
        return QVariant();
    if (m_shape == Shape::Records && item.column() == 4 && item.row() < m_records.size())
        return QLocale().toString(m_records.at(item.row()).day, QLocale::ShortFormat);
    return value(item.row(), item.column());
}

QVariant ServerRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && m_shape != Shape::None) {
        if (m_shape == Shape::Sum)
            return section == 0 ? QVariant(SumTitle) : QVariant();
        return recordTitles().value(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool ServerRows::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_shape == Shape::Records && !m_complete && !m_waiting;
}

void ServerRows::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        readPage();
}

int ServerRows::columnOf(const QString &field) const
{
    switch (m_shape) {
    case Shape::None: return -1;
    case Shape::Sum: return field == SumTitle ? 0 : -1;
    case Shape::Records: break;
    }
    return int(recordTitles().indexOf(field));
}

void ServerRows::renew(int row, const Record &now)
{
    if (m_shape != Shape::Records || row < 0 || row >= m_records.size())
        return;
    if (now.id == 0) {
        if (!m_gone.contains(row))
            m_gone.append(row);
    } else {
        m_records[row] = now;
        m_gone.removeAll(row);
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

qint64 ServerRows::listedKey(int row) const
{
    if (m_shape != Shape::Records || row < 0 || row >= m_records.size())
        return -1;
    return m_records.at(row).id;
}
