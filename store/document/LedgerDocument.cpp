#include "store/document/LedgerDocument.h"

#include "ledger/ExpenseRecord.h"
#include "store/backup/LedgerRestore.h"
#include "store/document/StoreFeatures.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/Statements.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QTimer>

LedgerDocument::LedgerDocument(const QString &fileName, QObject *parent)
    : LedgerDocument(Location::file(fileName), parent)
{
}

LedgerDocument::LedgerDocument(const Location &location, QObject *parent)
    : QObject(parent), m_location(location),
      m_connection(QStringLiteral("con1"), location.kind == Location::File ? location.path : QString())
{
    installStoreFeatures();
    m_connection.setChangeListener([this](const LedgerChange &change) { gather(change); });
    connect(&m_integrityCheck, &QFutureWatcher<StoreConnection::IntegrityVerdict>::finished, this, [this] {
        try {
            m_connection.acceptIntegrityCheck(m_checkedGeneration, m_integrityCheck.result());
        } catch (const StoreError &failure) {
            emit integrityCheckFailed(failure.message());
        }
    });
    // A restore or a day's copy killed half way left its pieces: they are no one's now.
    if (!onServer())
        LedgerRestore::removeLeftovers(location.path);
    else
        store();   // connecting starts at once, off this thread: the first list need not wait for it
}

StoreThread &LedgerDocument::store()
{
    if (!m_store) {
        m_store = new StoreThread(
            onServer() ? m_location : Location::file(QDir::current().absoluteFilePath(m_location.path)), this);
        connect(m_store, &StoreThread::changed, this, &LedgerDocument::gather);
        connect(m_store, &StoreThread::connectionLost, this, &LedgerDocument::connectionLost);
        connect(m_store, &StoreThread::connectionBack, this, &LedgerDocument::connectionBack);
        if (onServer()) {
            m_totals.readThrough(m_store);
            m_store->start<void>([](LedgerStore &) {});
        }
    }
    return *m_store;
}

LedgerDocument::~LedgerDocument()
{
    delete m_store;   // its thread ends before the rest goes
    m_integrityCheck.waitForFinished();
    m_connection.setChangeListener({});
}

int LedgerDocument::write(const QString &statement, const QVariantMap &parameters)
{
    return m_connection.change(statement, parameters);
}

QVariant LedgerDocument::value(const QString &statement, const QVariantMap &parameters)
{
    return m_connection.firstValue(statement, parameters);
}

qint64 LedgerDocument::addRecord(const QVariantMap &values)
{
    if (onServer()) {
        const Record record = recordOf(values);
        // Waits with the window painting: the 编号 it returns is what the caller shows next.
        return store().call<qint64>([record](LedgerStore &s) {
            qint64 id = 0;
            s.write([&](WriteTx &tx) { id = tx.add(record); });
            return id;
        });
    }
    m_connection.change(Statements::InsertExpense.join(QLatin1Char('\n')), values);
    return m_connection.firstValue(Statements::LastInsertedId).toLongLong();
}

Record LedgerDocument::recordOf(const QVariantMap &values)
{
    Record record;
    record.item = values.value(Param::Item).toString();
    record.quantity = values.value(Param::Quantity).toString();
    record.amount = Amount::fromUnits(amountUnits(values.value(Param::Amount).toDouble()));
    record.day = dateFromLedgerText(values.value(Param::Day).toString());
    record.category = values.value(Param::Category).toString();
    record.note = values.value(Param::Note).toString();
    return record;
}

void LedgerDocument::setGrid(const ListQuery *shown, Lister lister)
{
    m_grid = shown;
    m_lister = std::move(lister);
}

void LedgerDocument::list(const QString &statement, const QVariantMap &parameters, const std::optional<Filter> &same)
{
    if (m_lister)
        m_lister(statement, parameters, same);
}

void LedgerDocument::listAll()
{
    list(Statements::ListAll);
}

void LedgerDocument::checkIntegritySoon()
{
    if (!m_connection.integrityCheckDue() || m_connection.generation() == m_checkedGeneration)
        return;
    m_integrityCheck.waitForFinished();
    m_checkedGeneration = m_connection.generation();
    const QString file = m_connection.fileName();
    m_integrityCheck.setFuture(QtConcurrent::run(ledgerWorkers(), [file] { return StoreConnection::runIntegrityCheck(file); }));
    // A change made before it ends waits for this check rather than making its own.
    m_connection.setIntegrityCheckRunning(m_checkedGeneration, m_integrityCheck.future());
}

void LedgerDocument::clearList()
{
    list(QString());
}

void LedgerDocument::gather(const LedgerChange &change)
{
    m_pending.merge(change);
    // Said from the event loop, never from inside the write: a listener may read the ledger.
    if (!m_tellQueued) {
        m_tellQueued = true;
        QTimer::singleShot(0, this, &LedgerDocument::tell);
    }
}

void LedgerDocument::tell()
{
    m_tellQueued = false;
    const LedgerChange change = m_pending;
    m_pending = LedgerChange();
    if (change.isEmpty())
        return;
    // Before anyone hears of it, so every listener reads current month totals.
    m_totals.apply(change);
    if (change.replaced())
        emit replaced(change.generation);
    emit changed(change);
}
