#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The store connection: the ledger file qian.mdb in the current folder,
// opened on first use and kept open. It never creates or reshapes the file.
class StoreConnection
{
public:
    // ReadOnly: the file is looked over and read, never written (a backup to restore).
    enum Access { ReadWrite, ReadOnly };
    explicit StoreConnection(const QString &connectionName = QStringLiteral("con1"),
                             const QString &fileName = QStringLiteral("qian.mdb"), Access access = ReadWrite);
    ~StoreConnection();
    StoreConnection(const StoreConnection &) = delete;
    StoreConnection &operator=(const StoreConnection &) = delete;

    // Opens the file if it is not open yet; throws StoreError.
    void ensureOpen();
    bool isOpen() const;
    void close();

    QString connectionName() const { return m_connectionName; }
    QString fileName() const { return m_fileName; }

    // Direct execution: runs a statement and returns the first field of its
    // first row (null when there is none). Throws StoreError.
    QVariant firstValue(const QString &statement, const QVariantMap &parameters = {});
    // The same, as a number: the totals.
    double total(const QString &statement, const QVariantMap &parameters = {});

private:
    QString m_connectionName;
    QString m_fileName;
    bool m_open = false;
    Access m_access = ReadWrite;
};
