#pragma once

#include "ledger/Record.h"
#include "store/api/StoreError.h"

#include <QAbstractTableModel>
#include <QList>

class StoreThread;

// What the main grid shows of a list on a server ledger. Reads go to the
// store's thread and land when the server answers, so the window never waits
// on the network: the grid gets its columns at once and its rows when they are
// there (inserted, so the widths the window set stay), and a page more is
// asked for as it is scrolled to its end. Rows come by 编号.
// A list asked for while another is on its way replaces it: the late answer
// is dropped.
class ServerRows : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ServerRows(StoreThread &store, QObject *parent = nullptr);

    // The records of the filter, a page at a time.
    void list(const Filter &filter);
    // One row: the filter's sum under the title the designed total gives it.
    void sum(const Filter &filter);
    void clear();
    // Reads again what is shown (another member changed records of the list):
    // the rows read so far, or all of them once the list was read to its end.
    // Rows gone are taken out, new ones put in their place and changed ones
    // renewed, so the view keeps its scroll position and current row; asked
    // while a read is on its way, it follows that read.
    void refresh();
    // A list or a sum is asked for and not answered yet.
    bool waiting() const { return m_waiting; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    int columnOf(const QString &field) const;
    // A field as the file's list gives it: days and amounts as text, exact.
    QVariant value(int row, int column) const;
    qint64 listedKey(int row) const;
    // A listed row as its record is now (`now.id` 0: deleted since the listing, the row then reads empty).
    void renew(int row, const Record &now);

    static constexpr int PageRows = 256;

signals:
    // The first answer of a list or a sum is shown.
    void shown();
    void readFailed(const StoreError &failure);

private:
    void readPage();
    void afterRead();   // a refresh asked for meanwhile starts now
    void merge(const QList<Record> &fresh);

    StoreThread &m_store;
    quint64 m_ticket = 0;   // the list the next answer must belong to
    Filter m_filter;
    enum class Shape { None, Records, Sum };
    void reshape(Shape shape);   // empties the grid and gives it the columns of what comes
    Shape m_shape = Shape::None;
    bool m_summed = false;       // the sum has landed
    bool m_waiting = false;
    bool m_refreshing = false;
    bool m_refreshDue = false;
    bool m_readFailed = false;   // a page of the list failed: it is not whole
    bool m_complete = true;
    QList<Record> m_records;
    QList<int> m_gone;   // rows whose records were found deleted since the listing
    Amount m_sum;
};
