#include "store/document/LedgerDocument.h"

#include "ledger/ExpenseRecord.h"
#include "store/backup/LedgerRestore.h"
#include "store/document/StoreFeatures.h"
#include "store/document/StoreThread.h"
#include "store/outbox/Outbox.h"
#include "store/sqlite/Statements.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QTimer>

namespace {
// A send that found no connection (the ledger opened while the server was away) is tried again this often.
constexpr int RetrySendMs = 3000;
// Saves sent in one transaction of the server.
constexpr qsizetype SendBatch = 100;
// A server back within this long was never said to be away.
constexpr int AwayPatienceMs = 3000;

// What the server refuses of a record (its check on the amount, its days, its texts), refused
// before the record waits in the outbox: one there that the server would never take would hold
// every later save back behind it.
void refuseWhatTheServerWould(const Record &record)
{
    constexpr qint64 AmountLimitUnits = 100000000000LL * Amount::Scale;
    bool refused = !record.day.isValid() || record.day.year() < 1 || record.day.year() > 9999
        || record.amount.units() >= AmountLimitUnits || record.amount.units() <= -AmountLimitUnits;
    for (const QString *text : {&record.item, &record.quantity, &record.category, &record.note}) {
        for (qsizetype i = 0; !refused && i < text->size(); ++i) {
            const QChar c = text->at(i);
            const bool pair = c.isHighSurrogate() && i + 1 < text->size() && text->at(i + 1).isLowSurrogate();
            refused = c.isNull() || (c.isSurrogate() && !pair);
            if (pair)
                ++i;
        }
    }
    if (refused)
        throw StoreError(QString(), StoreError::Refused);
}
}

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
    if (!onServer()) {
        LedgerRestore::removeLeftovers(location.path);
        return;
    }
    m_outbox = std::make_unique<Outbox>(location);
    m_awayPatience.setSingleShot(true);
    m_awayPatience.setInterval(AwayPatienceMs);
    connect(&m_awayPatience, &QTimer::timeout, this, [this] {
        if (m_away)
            emit awaySaidChanged(true);
    });
    connect(this, &LedgerDocument::connectionLost, this, [this] {
        m_away = true;
        m_awayPatience.start();
    });
    connect(this, &LedgerDocument::connectionBack, this, [this] {
        const bool said = awaySaid();
        m_away = false;
        m_awayPatience.stop();
        if (said)
            emit awaySaidChanged(false);
        sendUnsent();
    });
    store();   // connecting starts at once, off this thread: the first list need not wait for it
    // Saves left by an earlier run go first, once the connection is made.
    try {
        m_unsentCount = m_outbox->count();
    } catch (const StoreError &) {
        m_unsentCount = 0;   // an outbox that cannot be read is said by the next save into it
    }
    sendUnsent();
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
    delete m_store;   // a send under way ends (or fails, and stays in the outbox) first   // its thread ends before the rest goes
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
    if (onServer())
        return save(recordOf(values)).id;
    m_connection.change(Statements::InsertExpense.join(QLatin1Char('\n')), values);
    return m_connection.firstValue(Statements::LastInsertedId).toLongLong();
}

LedgerDocument::Saved LedgerDocument::save(const Record &record)
{
    if (!onServer())
        throw StoreError(QString(), StoreError::Unsupported);
    const QString saveId = Outbox::newSaveId();
    // Behind saves still waiting, a new one waits too: they land in the order they were made.
    if (!m_away && m_unsentCount == 0) {
        try {
            // Waits with the window painting: the 编号 it returns is what the caller shows next.
            const qint64 id = store().call<qint64>([saveId, record](LedgerStore &s) {
                qint64 id = 0;
                s.write([&](WriteTx &tx) { id = tx.addOnce(saveId, record); });
                return id;
            });
            return {id, false};
        } catch (const StoreError &failure) {
            // Lost, maybe after the commit: sent again under the same id, it still lands once.
            if (failure.kind() != StoreError::Lost)
                throw;
        }
    }
    refuseWhatTheServerWould(record);
    m_outbox->add(saveId, record);
    m_unsentCount = m_outbox->count();
    emit unsentChanged(m_unsentCount);
    if (!m_away)
        sendUnsent();
    return {0, true};
}

QList<Record> LedgerDocument::unsentOn(const QDate &day) const
{
    QList<Record> records;
    if (!m_outbox || m_unsentCount == 0)
        return records;
    for (const Outbox::Entry &entry : m_outbox->pending()) {
        if (entry.record.day == day)
            records.append(entry.record);
    }
    return records;
}

void LedgerDocument::sendUnsent()
{
    if (!m_outbox || m_unsentCount == 0)
        return;
    if (m_sending) {
        m_sendAgain = true;
        return;
    }
    m_sending = true;
    struct Sent {
        QSet<QDate> days;
        std::optional<StoreError> failure;
    };
    auto *watcher = new QFutureWatcher<Sent>(this);
    connect(watcher, &QFutureWatcher<Sent>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_sending = false;
        Sent sent;
        try {
            sent = watcher->result();
        } catch (const StoreError &failure) {
            sent.failure = failure;
        }
        try {
            m_unsentCount = m_outbox->count();
        } catch (const StoreError &) {
        }
        emit unsentChanged(m_unsentCount);
        if (!sent.days.isEmpty()) {
            // Saved here while no one could hear them: every window follows them as it follows another's.
            LedgerChange change;
            change.kinds = LedgerChange::Added;
            change.days = sent.days;
            change.foreign = true;
            gather(change);
        }
        if (m_sendAgain || (sent.failure && sent.failure->kind() == StoreError::Lost && !m_away)) {
            // Not connected yet (the ledger opened with the server away): tried again in a while.
            const bool now = m_sendAgain && !sent.failure;
            m_sendAgain = false;
            QTimer::singleShot(now ? 0 : RetrySendMs, this, &LedgerDocument::sendUnsent);
        }
    });
    watcher->setFuture(store().start<Sent>([outbox = *m_outbox](LedgerStore &s) {
        Sent sent;
        try {
            // A batch a transaction, in the order saved.
            const QList<Outbox::Entry> pending = outbox.pending();
            for (qsizetype first = 0; first < pending.size(); first += SendBatch) {
                const QList<Outbox::Entry> batch = pending.mid(first, SendBatch);
                QStringList ids;
                s.write([&](WriteTx &tx) {
                    for (const Outbox::Entry &entry : batch) {
                        tx.addOnce(entry.saveId, entry.record);
                        ids.append(entry.saveId);
                    }
                });
                // Closed between the two: the next send finds the ids received and adds nothing.
                outbox.sent(ids);
                for (const Outbox::Entry &entry : batch)
                    sent.days.insert(entry.record.day);
            }
        } catch (const StoreError &failure) {
            sent.failure = failure;   // the rest waits for the next send
        }
        return sent;
    }));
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
