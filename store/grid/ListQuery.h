#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "ledger/Record.h"

#include <optional>
#include <utility>

class QAbstractItemModel;
class GridModel;
class LedgerDocument;
class ServerRows;
class StoreConnection;
class StoreError;
class StoreThread;

// The shared list query: a statement held as lines with named parameters,
// closed or open; when open, the grid shows its rows through model().
// Any change of the text closes it first, so the grid empties at once.
class ListQuery : public QObject
{
    Q_OBJECT

public:
    ListQuery(const QString &name, StoreConnection &connection, QObject *parent = nullptr);
    // The open ledger's list: on a server ledger the designed statements run
    // as the store's operations, and rows land when the server answers.
    ListQuery(const QString &name, LedgerDocument &ledger, QObject *parent = nullptr);
    ~ListQuery() override;

    void close();
    void clearText();
    void addLine(const QString &line);
    void setText(const QString &text);   // split at line breaks
    QString text() const;                // each line followed by CR LF
    QStringList parameterNames() const;
    QVariantMap parameters() const { return m_parameters; }

    // Throws StoreError for a name the text does not hold.
    void setParameter(const QString &name, const QVariant &value);
    void setParameters(const QVariantMap &parameters);
    // clearText() and one addLine() per line.
    void setLines(const QStringList &lines);

    // Runs the statement without reading rows; returns the rows it changed.
    int execute();
    // Runs it and shows the result; the first row becomes current.
    // On a server ledger `same` (the filter that picks the statement's records) is listed in its place.
    void open(const std::optional<Filter> &same = {});
    bool isOpen() const { return m_open; }
    // Rows asked of a server and not landed yet.
    bool waiting() const;
    // The filter the open list was given (on a server ledger, also the one its
    // statement became); none while closed or listed by its statement alone.
    const std::optional<Filter> &same() const { return m_same; }

    int rowCount() const;
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    bool hasCurrentRecord() const;
    // The 编号 the current row had when listed, even if the record is gone since; -1 if none.
    qint64 currentListedId() const;
    // Reads the current row's record again where the listing may be older than
    // the ledger (a server's rows are read whole when listed); a record deleted
    // since then leaves the row empty, as a file's row reads.
    void renewCurrent();

    // Text of a field of the current row; null gives the empty text.
    QString fieldByName(const QString &field) const;
    QVariant fieldValue(const QString &field) const;

    QAbstractItemModel *model() const;

signals:
    void opened();
    void closed();
    // The grid could not read more of the open list (emitted while it paints or
    // scrolls, or when a server's answer is a failure).
    void readFailed(const StoreError &failure);

private:
    void textChanged();
    int columnOf(const QString &field) const;
    // A server's list: another member's change it shows is read again, a read the
    // lost connection stopped is made again once the server is back.
    void followServer(LedgerDocument &ledger);
    void showOnServer(bool sum, const Filter &filter);

    QString m_name;
    StoreConnection &m_connection;
    QStringList m_lines;
    QStringList m_parameterNames;
    QVariantMap m_parameters;
    GridModel *m_model;
    StoreThread *m_server = nullptr;
    ServerRows *m_serverRows = nullptr;
    LedgerDocument *m_ledger = nullptr;
    bool m_open = false;
    int m_currentRow = -1;
    std::optional<Filter> m_same;
    std::optional<std::pair<bool, Filter>> m_onServer;   // what the server's rows show: a sum?, of which records
    bool m_readLost = false;
};
