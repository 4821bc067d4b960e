#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <vector>

class StoreConnection;
namespace Sqlite {
class Db;
class Statement;
}

// What the grid shows of the open list: days in the user's short date format
// and numbers by the general conversion; everything else as stored.
//
// It never holds a read open while the list is shown: an unfinished read
// keeps the file share-locked and would make another program's change wait and
// fail. load() reads the first rows, keeping each row's 编号 (and the first
// page whole), and ends the read; reaching the end of the known rows runs the
// statement again for as many more (fetchMore), so a long list costs nothing
// until it is scrolled. Rows are fetched by 编号, a page at a time, into a
// small cache around what the view shows. A result with no 编号 of the table
// (a total) is read whole.
//
// A read that fails while the view scrolls or paints (another program holds
// the file past the busy timeout, the file was replaced) is told once through
// readFailed(); the model then reads nothing more until the next load().
class GridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit GridModel(StoreConnection &connection, QObject *parent = nullptr);
    ~GridModel() override;

    // Runs statement on the open connection and shows its rows.
    // Throws StoreError; the model is then empty.
    void load(const QString &statement, const QVariantMap &parameters);
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The field's column, or -1.
    int columnOf(const QString &field) const;
    // A field as stored (null stays null). Throws StoreError when the row
    // cannot be read any more.
    QVariant value(int row, int column) const;
    // The 编号 a row had when it was listed (its fields read null once another
    // program has deleted it), or -1 for a result without one.
    qint64 listedKey(int row) const;

    static constexpr int FirstRows = 256;   // rows known after load(), as many as the stock model's
    static constexpr int PageRows = 32;   // more than a screenful of the grid

signals:
    // Emitted from inside the view's painting or scrolling: connect it queued
    // before showing a box.
    void readFailed(const QString &message) const;

private:
    struct Page {
        int number = -1;
        QList<QVariant> cells;   // PageRows x columns, row by row
    };

    void forget();
    Sqlite::Db *sameFile() const;   // throws StoreError
    void reportOnce(const QString &message) const;
    int readRows(Sqlite::Statement &read, int wanted);
    QByteArray pageStatement() const;
    const Page &page(int number) const;   // throws StoreError
    Page fetchPage(int number) const;
    QString displayText(int column, const QVariant &value) const;

    StoreConnection &m_connection;
    quint64 m_generation = 0;        // the connection's opening the rows were read from
    mutable QString m_failure;    // the read failure told, if any
    QStringList m_names;          // column titles, in the result's order
    QStringList m_sourceColumns;  // the table's column behind each title
    QString m_table;
    QByteArray m_statement;
    QVariantMap m_parameters;
    bool m_complete = false;      // every row of the result is known
    QByteArray m_pageStatement;
    int m_keyColumn = -1;         // the 编号 column when rows are fetched by it
    int m_dayColumn = -1;
    int m_rows = 0;
    std::vector<qint64> m_keys;   // each row's 编号, in the list's order
    QList<QVariant> m_whole;      // every cell, when the result is read whole
    mutable QList<Page> m_cache;  // most recently used first
    mutable QString m_lastDayText;
    mutable QString m_lastDayShown;
};
