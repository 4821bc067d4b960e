/*
 * Shows a server ledger's records, or the sum of a filter, as a table model whose data comes from
 * StoreThread reads that finish later on the main thread. reshape empties the model and bumps
 * m_ticket, so each answer checks its captured ticket and is dropped once another list, sum or
 * clear has begun. list reads a page by 编号 with readPage, and the view's fetchMore asks for the
 * next one. refresh reads everything shown again in a single read and merges it row by row. While
 * a page or sum read is out (m_waiting) or a refresh is out, a new refresh is only marked due, and
 * afterRead starts it when the read lands.
 */
#include "store/grid/ServerRows.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/StoreThread.h"
#include "store/grid/DesignedQueries.h"

#include <QFutureWatcher>
#include <QLocale>

namespace {

// Column order here is the order of the cases in value(), and columnOf finds a field's column by
// its place in this list.
const QStringList &recordTitles()
{
    static const QStringList titles{Field::Id, Field::Item, Field::Quantity, Field::Amount,
                                    Field::Day, Field::Category, Field::Note};
    return titles;
}

// Header of the single sum column and the only name columnOf matches while a sum is shown.
const QString SumTitle = QStringLiteral("SUM(消费价格)");

} // namespace

ServerRows::ServerRows(StoreThread &store, QObject *parent) : QAbstractTableModel(parent), m_store(store)
{
}

void ServerRows::reshape(Shape shape)
{
    beginResetModel();
    // Every watcher still running holds the old ticket, so its answer is dropped and cannot touch
    // the flags reset below.
    ++m_ticket;
    m_records.clear();
    m_gone.clear();
    m_sum = Amount();
    m_shape = shape;
    m_summed = false;
    m_waiting = false;
    m_refreshing = false;
    m_refreshDue = false;
    m_readFailed = false;
    // Complete by default, so canFetchMore stays false until list clears it.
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
    // Captured so an answer that lands after another reshape is recognised as stale.
    const quint64 ticket = m_ticket;
    auto *watcher = new QFutureWatcher<Totals>(this);
    connect(watcher, &QFutureWatcher<Totals>::finished, this, [this, watcher, ticket] {
        watcher->deleteLater();
        // The watcher is already queued for deletion, so a stale answer is freed as well as
        // ignored.
        if (ticket != m_ticket)
            return;
        m_waiting = false;
        try {
            const Totals totals = watcher->result();
            // The single row is inserted, not reset, so the column widths the view set stay.
            beginInsertRows({}, 0, 0);
            m_sum = totals.sum;
            m_summed = true;
            endInsertRows();
            emit shown();
        } catch (const StoreError &failure) {
            emit readFailed(failure);
        }
        // A refresh asked for while the sum was on its way runs now.
        afterRead();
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
    // Only the answer to a list's first page emits shown.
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
            // A short page means the end was reached; with exactly 256 rows left the page is full,
            // so one more read returns none and only then marks the list complete.
            m_complete = rows.size() < PageRows;
            if (!rows.isEmpty()) {
                // Appended at the end, so the rows already shown keep their indexes and the view
                // keeps its position.
                beginInsertRows({}, int(m_records.size()), int(m_records.size() + rows.size()) - 1);
                m_records.append(rows);
                endInsertRows();
            }
            if (first)
                emit shown();
        } catch (const StoreError &failure) {
            // Nothing more is read until the next list: the failure is said once.
            m_complete = true;
            m_readFailed = true;
            emit readFailed(failure);
        }
        afterRead();
    });
    watcher->setFuture(m_store.start<QList<Record>>([page](LedgerStore &store) {
        QList<Record> rows;
        store.scan(page, Order::ById, PageRows, [&rows](const QList<Record> &read) {
            rows = read;
            // Returning false stops the scan after its first batch of at most PageRows rows.
            return false;
        });
        return rows;
    }));
}

void ServerRows::afterRead()
{
    if (m_refreshDue && !m_waiting && !m_refreshing) {
        m_refreshDue = false;
        refresh();
    }
}

void ServerRows::refresh()
{
    // Nothing is shown, so there is nothing to read again.
    if (m_shape == Shape::None)
        return;
    if (m_waiting || m_refreshing) {
        // The refresh waits for the read on its way and is started by afterRead.
        m_refreshDue = true;
        return;
    }
    if (m_shape == Shape::Records && m_readFailed) {
        // A list cut short by a failure is not whole: listed again, never read to its end at once.
        list(m_filter);
        return;
    }
    m_refreshing = true;
    const quint64 ticket = m_ticket;
    if (m_shape == Shape::Sum) {
        auto *watcher = new QFutureWatcher<Totals>(this);
        connect(watcher, &QFutureWatcher<Totals>::finished, this, [this, watcher, ticket] {
            watcher->deleteLater();
            if (ticket != m_ticket)
                return;
            m_refreshing = false;
            try {
                const Amount sum = watcher->result().sum;
                // The first sum never landed, so its row is inserted now.
                if (!m_summed) {
                    beginInsertRows({}, 0, 0);
                    m_sum = sum;
                    m_summed = true;
                    endInsertRows();
                } else if (sum.units() != m_sum.units()) {
                    m_sum = sum;
                    emit dataChanged(index(0, 0), index(0, 0));
                }
            } catch (const StoreError &failure) {
                emit readFailed(failure);
            }
            afterRead();
        });
        watcher->setFuture(m_store.start<Totals>([filter = m_filter](LedgerStore &store) { return store.totals(filter); }));
        return;
    }
    // Up to the last row read while more remain to be scrolled to (they are read then); all of it once it was complete.
    Filter filter = m_filter;
    if (!m_complete && !m_records.isEmpty()) {
        const qint64 last = m_records.constLast().id;
        if (filter.throughId <= 0 || last < filter.throughId)
            filter.throughId = last;
    }
    // One read for what is shown, whatever its length.
    const int pageSize = int(qMin<qsizetype>(m_records.size() + PageRows, 100000));
    auto *watcher = new QFutureWatcher<QList<Record>>(this);
    connect(watcher, &QFutureWatcher<QList<Record>>::finished, this, [this, watcher, ticket] {
        watcher->deleteLater();
        if (ticket != m_ticket)
            return;
        m_refreshing = false;
        try {
            // merge turns the difference into row removals, insertions and changes.
            merge(watcher->result());
        } catch (const StoreError &failure) {
            emit readFailed(failure);
        }
        afterRead();
    });
    watcher->setFuture(m_store.start<QList<Record>>([filter, pageSize](LedgerStore &store) {
        QList<Record> rows;
        store.scan(filter, Order::ById, pageSize, [&rows](const QList<Record> &read) {
            rows += read;
            // Returning true keeps the scan going, so every batch up to the limit is gathered.
            return true;
        });
        return rows;
    }));
}

void ServerRows::merge(const QList<Record> &fresh)
{
    // Both lists run by 编号: a walk over the two finds what left, what came and what changed.
    m_gone.clear();
    const int last = columnCount() - 1;
    qsizetype row = 0;
    qsizetype next = 0;
    while (row < m_records.size() || next < fresh.size()) {
        // Shown rows whose 编号 is below the next fresh one, or all that remain once fresh is used
        // up, are gone and removed as one run; row stays put because later rows move up into it.
        if (next >= fresh.size() || (row < m_records.size() && m_records.at(row).id < fresh.at(next).id)) {
            qsizetype end = row;
            while (end < m_records.size() && (next >= fresh.size() || m_records.at(end).id < fresh.at(next).id))
                ++end;
            beginRemoveRows({}, int(row), int(end) - 1);
            m_records.remove(row, end - row);
            endRemoveRows();
        } else if (row >= m_records.size() || fresh.at(next).id < m_records.at(row).id) {
            qsizetype end = next;
            while (end < fresh.size() && (row >= m_records.size() || fresh.at(end).id < m_records.at(row).id))
                ++end;
            beginInsertRows({}, int(row), int(row + end - next) - 1);
            for (qsizetype i = next; i < end; ++i)
                m_records.insert(row + (i - next), fresh.at(i));
            endInsertRows();
            row += end - next;
            next = end;
        } else {
            // Same 编号 on both sides: the row is renewed only when the record differs.
            if (!(m_records.at(row) == fresh.at(next))) {
                m_records[row] = fresh.at(next);
                emit dataChanged(index(int(row), 0), index(int(row), last));
            }
            ++row;
            ++next;
        }
    }
}

int ServerRows::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The sum row exists only after its answer has landed.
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
    // Records shape: one column per record title.
    return int(recordTitles().size());
}

QVariant ServerRows::value(int row, int column) const
{
    if (m_shape == Shape::Sum)
        return m_summed && row == 0 && column == 0 ? QVariant(numberText(m_sum)) : QVariant();
    // Rows marked gone by renew read empty.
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
    // The day column is shown in the locale's short format; value() keeps the ledger's own date
    // text.
    if (m_shape == Shape::Records && item.column() == 4 && item.row() < m_records.size())
        return QLocale().toString(m_records.at(item.row()).day, QLocale::ShortFormat);
    return value(item.row(), item.column());
}

QVariant ServerRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && m_shape != Shape::None) {
        if (m_shape == Shape::Sum)
            return section == 0 ? QVariant(SumTitle) : QVariant();
        // Out-of-range sections get an empty QVariant from QStringList::value.
        return recordTitles().value(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool ServerRows::canFetchMore(const QModelIndex &parent) const
{
    // Only one page read at a time, and none after the list was complete or a page failed.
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
    // -1 when the field is not one of the record titles.
    return int(recordTitles().indexOf(field));
}

void ServerRows::renew(int row, const Record &now)
{
    if (m_shape != Shape::Records || row < 0 || row >= m_records.size())
        return;
    // An id of 0 marks the row gone without moving any rows; it then reads empty until a merge or
    // a later renew.
    if (now.id == 0) {
        if (!m_gone.contains(row))
            m_gone.append(row);
    } else {
        m_records[row] = now;
        // A record found again is no longer gone.
        m_gone.removeAll(row);
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

qint64 ServerRows::listedKey(int row) const
{
    // -1 for any row that is not a listed record.
    if (m_shape != Shape::Records || row < 0 || row >= m_records.size())
        return -1;
    return m_records.at(row).id;
}
