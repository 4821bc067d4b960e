#include "store/bills/BillStore.h"

#include "ledger/ExpenseRecord.h"
#include "store/bills/BillReader.h"
#include "store/bills/BillStatements.h"
#include "store/sqlite/SideTransaction.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/LedgerStore.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

using Sqlite::Statement;

// A statement that gives no rows, run and made ready for the next values.
void runOnce(Statement &statement)
{
    statement.run();
    statement.reset();
}

// The first whole number a statement gives (0 for none), made ready again.
qint64 firstWhole(Statement &statement)
{
    const qint64 value = statement.next() ? statement.integer(0) : 0;
    statement.reset();
    return value;
}

// Rolls back unless committed: every way out of a write leaves the ledger as it was.
class Transaction
{
public:
    Transaction(Sqlite::Db *db, const QString &fileName) : m_db(db), m_fileName(fileName)
    {
        Sqlite::exec(db, "BEGIN IMMEDIATE", fileName);
    }
    ~Transaction()
    {
        if (!m_done)
            Sqlite::rollback(m_db);
    }
    void commit()
    {
        Sqlite::exec(m_db, "COMMIT", m_fileName);
        m_done = true;
    }

private:
    Sqlite::Db *m_db;
    QString m_fileName;
    bool m_done = false;
};

bool tablesPresent(Sqlite::Db *db, const QString &fileName)
{
    Statement present(db, BillStatements::TablesPresent, fileName);
    return firstWhole(present) == 2;
}

bool tablesUpgraded(Sqlite::Db *db, const QString &fileName)
{
    Statement upgraded(db, BillStatements::Upgraded, fileName);
    return firstWhole(upgraded) == 1;
}

std::array<qint64, 3> rememberedMark(Sqlite::Db *db, const QString &fileName)
{
    if (!tablesPresent(db, fileName))
        return {0, 0, 0};
    Statement mark(db, BillStatements::RememberedMark, fileName);
    if (!mark.next())
        return {0, 0, 0};
    return {qint64(tablesUpgraded(db, fileName)), mark.integer(0), mark.integer(1)};
}

// Inside the caller's write transaction: the tables, and the refund memory a ledger of an
// earlier release lacks. Nothing when both are there, so running it again changes nothing.
void makeTables(Sqlite::Db *db, const QString &fileName)
{
    for (const QString &statement : BillStatements::CreateTables)
        Statement(db, statement, fileName).run();
    if (!tablesUpgraded(db, fileName)) {
        for (const QString &statement : BillStatements::Upgrade)
            Statement(db, statement, fileName).run();
    }
}

// What the ledger remembers of a payment: found, taken off so far, and what its status and refund rows said.
LedgerPayment rememberedPayment(Statement &payment, Statement &takenOff, const QString &source, bool wechat)
{
    LedgerPayment found;
    if (!payment.next()) {
        payment.reset();
        return found;
    }
    found.found = true;
    found.key = payment.text(0);
    const QString day = payment.text(1);
    found.units = payment.integer(2);
    const QString at = payment.text(3);
    const QString merchant = payment.text(4);
    const QString party = payment.text(5);
    found.closed = payment.integer(6) != 0;
    found.record = payment.integer(7) != 0;
    found.category = payment.text(8);
    payment.reset();
    takenOff.bind(":source", source).bind(":order", found.key).bind(":day", day).bind(":units", found.units);
    takenOff.bind(":merchant", merchant).bind(":party", wechat ? party : QString()).bind(":at", at);
    if (takenOff.next()) {
        found.statusRefund = takenOff.integer(0);
        found.refundRows = takenOff.integer(1);
        found.taken = takenOff.integer(2);
    }
    takenOff.reset();
    return found;
}

bool isWeChat(const BillPlan &plan, const BillLine &line)
{
    return plan.files.at(line.file).layout == BillLayout::WeChat;
}

QString timeText(const QDateTime &at)
{
    return at.toString(Qt::ISODate);
}

// The ledger's side of the duplicates and of every payment's refunds, in the caller's read
// or write transaction: the preview asks it, and the import again under its write lock, so
// that what another program added in between is not added twice.
void readRemembered(Sqlite::Db *db, const QString &fileName, BillPlan &plan)
{
    plan.ledgerMark = rememberedMark(db, fileName);
    if (!tablesPresent(db, fileName)) {
        plan.markDuplicates([](const BillLine &) { return 0; });
        for (BillLine &line : plan.lines)
            line.ledger = {};
        return;
    }
    const bool upgraded = tablesUpgraded(db, fileName);
    Statement count(db, upgraded ? BillStatements::CountImported : BillStatements::CountImportedBefore, fileName);
    plan.markDuplicates([&](const BillLine &line) {
        count.bind(":source", line.source).bind(":order", line.key());
        count.bind(":day", ledgerDateText(line.day)).bind(":units", line.units);
        return int(firstWhole(count));
    });
    for (BillLine &line : plan.lines) {
        line.ledger = {};
        line.originalInLedger = false;
        line.originalCategory.clear();
    }
    if (!upgraded)
        return;   // an earlier release kept no refunds: its payments stand as imported

    Statement payment(db, BillStatements::RememberedPayment, fileName);
    Statement ofRefund(db, BillStatements::PaymentOfRefund, fileName);
    Statement takenOff(db, BillStatements::TakenOff, fileName);
    for (BillLine &line : plan.lines) {
        const bool wechat = isWeChat(plan, line);
        if ((line.action == BillAction::Payment || line.closedPayment) && !line.inOtherFile) {
            if (line.inLedger) {
                payment.bind(":source", line.source).bind(":order", line.key());
                payment.bind(":day", ledgerDateText(line.day)).bind(":units", line.units);
                line.ledger = rememberedPayment(payment, takenOff, line.source, wechat);
            } else {
                // Refunds an earlier import booked before this payment came.
                takenOff.bind(":source", line.source).bind(":order", line.key()).bind(":day", ledgerDateText(line.day));
                takenOff.bind(":units", line.units).bind(":merchant", line.merchantNo);
                takenOff.bind(":party", wechat ? line.counterparty : QString()).bind(":at", timeText(line.at));
                if (takenOff.next()) {
                    line.ledger.refundRows = takenOff.integer(1);
                    line.ledger.taken = takenOff.integer(2);
                }
                takenOff.reset();
            }
        } else if (line.action == BillAction::Refund && line.original < 0 && !line.inLedger && !line.inOtherFile) {
            ofRefund.bind(":source", line.source).bind(":key", line.refundKey).bind(":merchant", line.merchantNo);
            ofRefund.bind(":own", wechat ? line.orderNo : QString()).bind(":party", wechat ? line.counterparty : QString());
            ofRefund.bind(":at", timeText(line.at)).bind(":units", -line.units);
            const bool found = ofRefund.next();
            if (found) {
                payment.bind(":source", line.source).bind(":order", ofRefund.text(0));
                payment.bind(":day", ofRefund.text(1)).bind(":units", ofRefund.integer(2));
            }
            ofRefund.reset();
            if (found) {
                line.ledger = rememberedPayment(payment, takenOff, line.source, wechat);
                line.originalInLedger = line.ledger.record;
                line.originalCategory = line.ledger.category;
            }
        }
    }
    // A refund whose payment this import brings again takes the category the ledger's record has now.
    for (BillLine &line : plan.lines) {
        if (line.action == BillAction::Refund && line.original >= 0) {
            const LedgerPayment &held = plan.lines.at(line.original).ledger;
            if (plan.lines.at(line.original).inLedger && held.record) {
                line.originalInLedger = true;
                line.originalCategory = held.category;
            }
        }
    }
}

// A rule's values, as the insert and the update name them.
Statement &bindRule(Statement &statement, const BillRule &rule)
{
    return statement.bind(":field", rule.field)
        .bind(":pattern", rule.pattern.trimmed())
        .bind(":category", rule.category.trimmed());
}

QList<BillRule> readRules(Sqlite::Db *db, const QString &fileName)
{
    QList<BillRule> rules;
    if (!tablesPresent(db, fileName))
        return rules;
    Statement list(db, BillStatements::ListRules, fileName);
    while (list.next())
        rules.append({list.integer(0), list.text(1), list.text(2), list.text(3)});
    return rules;
}

// The ledger's side of a preview on db, in the caller's read transaction: duplicates, refunds'
// payments, bank rows pairing with wallet records, and the history of each counterparty and item.
void readLedgerSide(Sqlite::Db *db, const QString &fileName, BillPlan &plan, bool tables)
{
    readRemembered(db, fileName, plan);
    plan.pairBankLines();

    QList<bool> pairedInPlan(plan.lines.size(), false);
    for (const BillLine &line : plan.lines) {
        if (line.pairedWith >= 0)
            pairedInPlan[line.pairedWith] = true;
    }
    if (tables) {
        Statement paired(db, BillStatements::PairedRecord, fileName);
        for (int i = 0; i < plan.lines.size(); ++i) {
            BillLine &line = plan.lines[i];
            line.pairedInLedger.clear();
            if (line.action == BillAction::Skip || line.inLedger || line.inOtherFile)
                continue;
            if (line.pairedWith < 0 && !pairedInPlan.at(i)) {
                paired.bind(":units", line.units).bind(":wallet", line.bank ? 1 : 0);
                paired.bind(":from", ledgerDateText(line.day.addDays(-1))).bind(":to", ledgerDateText(line.day.addDays(1)));
                if (paired.next())
                    line.pairedInLedger = paired.text(0);
                paired.reset();
            }
        }
    }

    // The ledger's history, asked once per counterparty and item. A row with no counterparty
    // has no note of its own to learn from.
    Statement byNote(db, BillStatements::CategoryOfNote, fileName);
    Statement byItem(db, BillStatements::CategoryOfItem, fileName);
    QHash<QString, QString> notes;
    QHash<QString, QString> items;
    const auto lookUp = [](Statement &statement, const char *name, const QString &value, QHash<QString, QString> &cache) {
        auto known = cache.find(value);
        if (known != cache.end())
            return *known;
        statement.bind(name, value);
        const QString category = statement.next() ? statement.text(0) : QString();
        statement.reset();
        return *cache.insert(value, category);
    };
    for (BillLine &line : plan.lines) {
        line.historyCategory.clear();
        if (line.action == BillAction::Skip)
            continue;
        if (!line.counterparty.isEmpty())
            line.historyCategory = lookUp(byNote, ":note", line.note(), notes);
        if (line.historyCategory.isEmpty() && !line.item.isEmpty())
            line.historyCategory = lookUp(byItem, ":item", line.item, items);
    }
}

const QString BillPayments = QStringLiteral("bill_payments");
const QString BillRules = QStringLiteral("bill_rules");

// A server ledger's bill memory in a database in memory, with the records its rows name (and
// any others the caller adds): the file's statements then answer for the server, rule for rule.
class Mirror
{
public:
    Mirror() : m_file(QStringLiteral("bill_payments"), Sqlite::File::Memory)
    {
        // The records first: the tables' upgrade reads them.
        Statement(m_file.handle(), BillStatements::MirrorRecords, name()).run();
        makeTables(m_file.handle(), name());
    }
    Sqlite::Db *handle() const { return m_file.handle(); }
    QString name() const { return m_file.fileName(); }

    void addPayments(const QList<SideRow> &rows)
    {
        Transaction transaction(handle(), name());
        Statement insert(handle(), BillStatements::MirrorPayment, name());
        for (const SideRow &row : rows) {
            for (int c = 0; c < row.size(); ++c)
                insert.bindAt(c + 1, row.at(c));
            runOnce(insert);
        }
        transaction.commit();
    }
    void addRecords(const QList<Record> &records)
    {
        Transaction transaction(handle(), name());
        Statement insert(handle(), BillStatements::MirrorRecord, name());
        for (const Record &record : records) {
            insert.bind(":id", record.id).bind(":item", record.item).bind(":category", record.category);
            insert.bind(":note", record.note).bind(":price", double(record.amount.units()) / AmountScale);
            runOnce(insert);
        }
        transaction.commit();
    }
    qint64 lastRow() const
    {
        Statement last(handle(), BillStatements::LastMirrored, name());
        return firstWhole(last);
    }
    // The rows added after `after`, as the side table holds them.
    QList<SideRow> rowsAfter(qint64 after) const
    {
        const SideTable::Table &table = paymentsTable();
        Statement added(handle(), BillStatements::MirroredAfter, name());
        added.bind(":after", after);
        QList<SideRow> rows;
        while (added.next()) {
            SideRow row;
            for (int c = 0; c < table.columns.size(); ++c) {
                row.append(added.isNull(c)                 ? QVariant()
                               : table.columns.at(c).integer ? QVariant(qlonglong(added.integer(c)))
                                                             : QVariant(added.text(c)));
            }
            rows.append(row);
        }
        return rows;
    }

private:
    static const SideTable::Table &paymentsTable()
    {
        for (const SideTable::Table &table : SideTable::all()) {
            if (BillPayments == QLatin1String(table.name))
                return table;
        }
        throw StoreError(QString(), StoreError::Damaged, BillPayments);
    }
    Sqlite::File m_file;
};

// Columns of bill_payments, as SideTable::all() orders them.
enum PaymentColumn { RecordColumn = 5, BatchColumn = 6 };

// The 编号 the remembered rows point at (of one batch, or of all with 0).
QList<qint64> recordsNamed(const QList<SideRow> &rows, qint64 batch = 0)
{
    QList<qint64> ids;
    for (const SideRow &row : rows) {
        if (!row.at(RecordColumn).isNull() && (batch == 0 || row.at(BatchColumn).toLongLong() == batch))
            ids.append(row.at(RecordColumn).toLongLong());
    }
    return ids;
}

// A server's remembered rows and the records they name, in a mirror.
void mirrorPayments(Mirror &mirror, LedgerStore &store, const QList<SideRow> &rows)
{
    mirror.addPayments(rows);
    mirror.addRecords(store.records(recordsNamed(rows)));
}

QList<BillRule> rulesOf(const QList<SideRow> &rows)
{
    QList<BillRule> rules;
    for (const SideRow &row : rows)
        rules.append({row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toString(), row.at(3).toString()});
    std::sort(rules.begin(), rules.end(), [](const BillRule &a, const BillRule &b) { return a.id < b.id; });
    return rules;
}

// The server's side of a preview, read as one moment: the memory of imported rows with the
// records it names, the newest record of each counterparty and item (the history), the rules.
void completeFromStore(LedgerStore &store, BillPlan &plan)
{
    Mirror mirror;
    QList<BillRule> rules;
    QStringList notes;
    QStringList items;
    for (const BillLine &line : plan.lines) {
        if (line.action == BillAction::Skip)
            continue;
        if (!line.counterparty.isEmpty())
            notes.append(line.note());
        if (!line.item.isEmpty())
            items.append(line.item);
    }
    notes.removeDuplicates();
    items.removeDuplicates();
    store.readSnapshot([&](LedgerStore &moment) {
        mirrorPayments(mirror, moment, moment.sideRows(BillPayments));
        mirror.addRecords(moment.newestWith(LedgerStore::TextColumn::Note, notes));
        mirror.addRecords(moment.newestWith(LedgerStore::TextColumn::Item, items));
        rules = rulesOf(moment.sideRows(BillRules));
    });
    readLedgerSide(mirror.handle(), mirror.name(), plan, true);
    plan.assignCategories(rules);
    plan.settle();
}

// Adds the records of the plan and remembers its rows, in the caller's write transaction on db
// (the ledger file, or a server's mirror whose new rows the caller writes to the server).
// What the ledger holds is asked again first, unless the mark says nothing changed since the
// preview; `addRecords` adds the records and gives their 编号 in order.
using AddRecords = std::function<QList<qint64>(const QList<BillRecord> &records)>;
BillImport importInto(Sqlite::Db *db, const QString &fileName, const BillPlan &preview, bool askAgain,
                      const AddRecords &addRecords)
{
    BillImport import;
    // Asked again under the write lock: another program may have imported the same bill
    // since the preview, and the check and the insert must see one ledger.
    BillPlan plan = preview;
    if (askAgain || plan.ledgerMark != rememberedMark(db, fileName))
        readRemembered(db, fileName, plan);
    plan.settle();
    for (int i = 0; i < plan.lines.size(); ++i) {
        if (preview.lines.at(i).outcome == BillOutcome::Add && plan.lines.at(i).outcome == BillOutcome::InLedger)
            ++import.alreadyImported;
    }

    Statement nextBatch(db, BillStatements::NextBatch, fileName);
    import.batch = firstWhole(nextBatch);
    Statement remember(db, BillStatements::InsertImported, fileName);

    // Each Add line's record id, so the rows netted into it can point at it.
    QHash<int, qint64> recordOf;
    const QList<BillRecord> records = plan.records();
    const QList<qint64> ids = records.isEmpty() ? QList<qint64>() : addRecords(records);
    for (qsizetype at = 0; at < records.size(); ++at) {
        const BillRecord &record = records.at(at);
        const qint64 id = ids.at(at);
        import.first = at == 0 ? id : qMin(import.first, id);
        import.last = qMax(import.last, id);
        recordOf.insert(record.line, id);
        import.record.records.append(
            {id, record.item, record.quantity, record.units, ledgerDateText(record.day), record.category, record.note});
        import.units += record.units;
    }

    for (int i = 0; i < plan.lines.size(); ++i) {
        const BillLine &line = plan.lines.at(i);
        // A later bill's refund status for a payment the ledger holds: a row of its own.
        const bool status = line.inLedger && line.outcome == BillOutcome::Add;
        if (!status && !BillPlan::remembered(line))
            continue;
        qint64 record = recordOf.value(i, -1);
        if (line.action == BillAction::Refund && line.outcome == BillOutcome::Netted && line.original >= 0 && !line.repeatedRefund) {
            const BillLine &original = plan.lines.at(line.original);
            record = recordOf.value(original.sameAs >= 0 ? original.sameAs : line.original, -1);
        }
        QString kind = QStringLiteral("payment");
        if (status)
            kind = QStringLiteral("status");
        else if (line.closedPayment)
            kind = QStringLiteral("closed");
        else if (line.repeatedRefund)
            kind = QStringLiteral("repeat");   // known as a row, never counted as a refund again
        else if (line.action == BillAction::Refund)
            kind = QStringLiteral("refund");
        remember.bind(":source", line.source).bind(":order", line.key()).bind(":day", ledgerDateText(line.day));
        remember.bind(":units", status ? -line.taken : line.units).bind(":wallet", line.bank ? 0 : 1);
        remember.bind(":batch", import.batch).bind(":record", record > 0 ? QVariant(record) : QVariant());
        remember.bind(":kind", kind).bind(":at", line.at.toString(Qt::ISODate)).bind(":party", line.counterparty);
        remember.bind(":merchant", line.merchantNo);
        remember.bind(":refundOf", line.paymentKey.isEmpty() || kind == u"payment" || kind == u"closed" ? QVariant() : QVariant(line.paymentKey));
        remember.bind(":status", line.statusRefund).bind(":took", line.taken);
        runOnce(remember);
    }
    return import;
}

} // namespace

namespace {

// Reads and recognises the files, then has `complete` ask the ledger.
std::optional<BillPlan> previewWith(const QStringList &paths, const BillProgress &progress,
                                    const std::function<void(BillPlan &)> &complete)
{
    const int total = int(paths.size()) + 1;
    QList<BillFile> files;
    for (int i = 0; i < paths.size(); ++i) {
        if (progress && !progress(i, total))
            return std::nullopt;
        // The reader asks often; the window hears at most every 50 ms.
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        const BillKeepGoing keepGoing = [&] {
            if (!progress || sinceAsked.elapsed() < 50)
                return true;
            sinceAsked.restart();
            return progress(i, total);
        };
        try {
            files.append(readBillFile(paths.at(i), keepGoing));
        } catch (const BillReadStopped &) {
            return std::nullopt;
        }
    }
    if (progress && !progress(int(paths.size()), total))
        return std::nullopt;
    BillPlan plan = BillPlan::classify(files);
    complete(plan);
    if (progress && !progress(total, total))
        return std::nullopt;
    return plan;
}

} // namespace

std::optional<BillPlan> previewBills(const QStringList &paths, const QString &ledgerFile, const BillProgress &progress)
{
    return previewWith(paths, progress, [&](BillPlan &plan) { BillLedgerReader(ledgerFile).complete(plan); });
}

std::optional<BillPlan> previewBills(const QStringList &paths, const Location &ledger, const BillProgress &progress)
{
    if (ledger.kind == Location::File)
        return previewBills(paths, ledger.path, progress);
    return previewWith(paths, progress, [&](BillPlan &plan) {
        // Opened once the files are read: a long read holds no connection of the server's.
        const std::unique_ptr<LedgerStore> store = LedgerStore::open(ledger, LedgerStore::Hearing::None);
        BillLedgerReader(*store).complete(plan);
    });
}

void addBillTables(const QString &ledgerFile)
{
    Sqlite::File file(ledgerFile, Sqlite::File::ReadWrite);
    Transaction transaction(file.handle(), ledgerFile);
    makeTables(file.handle(), ledgerFile);
    transaction.commit();
}

BillLedgerReader::BillLedgerReader(const QString &ledgerFile) : m_fileName(ledgerFile) {}

BillLedgerReader::BillLedgerReader(LedgerStore &store) : m_fileName(store.location().shown()), m_store(&store) {}

BillLedgerReader::~BillLedgerReader() = default;

Sqlite::Db *BillLedgerReader::handle()
{
    // Read-only: the preview never writes, and a missing file is not created.
    if (!m_file)
        m_file = std::make_unique<Sqlite::File>(m_fileName, Sqlite::File::ReadOnly);
    return m_file->handle();
}

bool BillLedgerReader::hasTables()
{
    // A server ledger's schema holds every side table.
    return m_store || tablesPresent(handle(), m_fileName);
}

QList<BillRule> BillLedgerReader::rules()
{
    return m_store ? BillStore::rules(*m_store) : readRules(handle(), m_fileName);
}

void BillLedgerReader::complete(BillPlan &plan)
{
    if (m_store) {
        completeFromStore(*m_store, plan);
        return;
    }
    Sqlite::Db *db = handle();
    const bool tables = hasTables();
    // Read in one snapshot: the counts, pairs and categories agree with each other.
    Sqlite::exec(db, "BEGIN", m_fileName);
    try {
        readLedgerSide(db, m_fileName, plan, tables);
        Sqlite::exec(db, "COMMIT", m_fileName);
    } catch (...) {
        Sqlite::rollback(db);
        throw;
    }
    plan.assignCategories(tables ? rules() : QList<BillRule>());
    plan.settle();
}

BillStore::BillStore(StoreConnection &connection) : m_connection(connection) {}

Sqlite::Db *BillStore::handle()
{
    return openHandle(m_connection);
}

void BillStore::createTables()
{
    Sqlite::Db *db = handle();
    if (tablesPresent(db, m_connection.fileName()) && tablesUpgraded(db, m_connection.fileName()))
        return;
    runSideTransaction(m_connection, [this](Sqlite::Db *db) { makeTables(db, m_connection.fileName()); }, {});
}

BillImport BillStore::importPlan(const BillPlan &preview)
{
    createTables();
    BillImport import;
    const QString fileName = m_connection.fileName();
    // On a worker, with a connection of its own: a year of bills and its COMMIT never hold the window.
    runLongTransaction(m_connection, [&](Sqlite::Db *db, WorkerCounters &) {
        Statement insert(db, Statements::InsertExpense.join(QLatin1Char('\n')), fileName);
        import = importInto(db, fileName, preview, false, [&](const QList<BillRecord> &records) {
            QList<qint64> ids;
            for (const BillRecord &record : records) {
                insert.bind(":LX", record.item).bind(":SL", record.quantity).bind(":SJ", ledgerDateText(record.day));
                insert.bind(":LB", record.category).bind(":BZ", record.note);
                // The designed table keeps a real; the units are exact, the real is their nearest double.
                insert.bind(":JG", double(record.units) / AmountScale);
                runOnce(insert);
                ids.append(Sqlite::lastInsertId(db));
            }
            // What was added is listed as an id range: it must hold exactly these rows.
            if (!ids.isEmpty() && ids.constLast() - ids.constFirst() + 1 != ids.size())
                throw StoreError(QStringLiteral("账本没有给导入的记录连续的编号，导入已撤回，没有添加任何记录。"));
            return ids;
        });
        return true;
    });
    import.record.generation = m_connection.generation();
    LedgerChange change;
    change.kinds = LedgerChange::Added;
    for (const AddedRecord &record : import.record.records)
        change.days.insert(QDate::fromString(record.day, Qt::ISODate));
    if (!import.record.isEmpty())
        m_connection.noteChange(change);
    return import;
}

ImportUndo::Preview BillStore::previewUndo(const BillImport &import)
{
    return ImportUndo::preview(m_connection, import.record);
}

ImportUndo::Preview BillStore::undoImport(const BillImport &import)
{
    return ImportUndo::undo(m_connection, import.record, [&](Sqlite::Db *db, const ImportUndo::Preview &done) {
        // The payments of removed records may be imported again; those of records kept stay known.
        // Rows netted into no record belong to the batch as a whole: they go once none of it is left.
        Statement forget(db, done.changed > 0 ? BillStatements::ForgetPaymentsOfRemoved : BillStatements::DeleteImportedOfBatch,
                         m_connection.fileName());
        forget.bind(":batch", import.batch).run();
    });
}

QList<BillRule> BillStore::rules()
{
    return readRules(handle(), m_connection.fileName());
}

void BillStore::checkRule(const BillRule &rule)
{
    if (rule.field != RuleField::Counterparty && rule.field != RuleField::Item)
        throw StoreError(QStringLiteral("规则只能按“交易对方”或“商品说明”匹配。"));
    if (rule.pattern.trimmed().isEmpty())
        throw StoreError(QStringLiteral("规则要匹配的文字是空的，请填写交易对方或商品说明中含有的文字。"));
    if (rule.category.trimmed().isEmpty())
        throw StoreError(QStringLiteral("规则的消费类别是空的，请选择或填写一个类别。"));
}

qint64 BillStore::addRule(const BillRule &rule)
{
    checkRule(rule);
    createTables();
    qint64 id = 0;
    runSideTransaction(m_connection, [&](Sqlite::Db *db) {
        Statement insert(db, BillStatements::InsertRule, m_connection.fileName());
        bindRule(insert, rule).run();
        id = Sqlite::lastInsertId(db);
    }, {});
    return id;
}

void BillStore::updateRule(const BillRule &rule)
{
    checkRule(rule);
    runSideTransaction(m_connection, [&](Sqlite::Db *db) {
        Statement update(db, BillStatements::UpdateRule, m_connection.fileName());
        bindRule(update, rule).bind(":id", rule.id).run();
    }, {});
}

void BillStore::deleteRule(qint64 id)
{
    runSideTransaction(m_connection, [&](Sqlite::Db *db) {
        Statement(db, BillStatements::DeleteRule, m_connection.fileName()).bind(":id", id).run();
    }, {});
}

// Through the store interface (a server ledger) -------------------------------------------

BillImport BillStore::importPlan(LedgerStore &store, const BillPlan &preview)
{
    BillImport import;
    store.write([&](WriteTx &tx) {
        // The lock holds every other importer off until this commit, and the rows come after
        // it: a bill another member imported meanwhile is seen here and not added again.
        const QList<SideRow> rows = tx.lockedSideRows(BillPayments);
        Mirror mirror;
        mirrorPayments(mirror, store, rows);
        const qint64 before = mirror.lastRow();
        import = importInto(mirror.handle(), mirror.name(), preview, true, [&](const QList<BillRecord> &records) {
            QList<Record> added;
            for (const BillRecord &record : records) {
                added.append({0, record.item, record.quantity, Amount::fromUnits(record.units), record.day, record.category,
                              record.note});
            }
            return tx.addAll(added);
        });
        tx.appendSideRows(BillPayments, mirror.rowsAfter(before));
    });
    return import;
}

ImportUndo::Preview BillStore::previewUndo(LedgerStore &store, const BillImport &import)
{
    return ImportUndo::preview(store, import.record);
}

ImportUndo::Preview BillStore::undoImport(LedgerStore &store, const BillImport &import)
{
    ImportUndo::Preview done;
    store.write([&](WriteTx &tx) {
        done = ImportUndo::Preview();
        QList<Record> asAdded;
        for (const AddedRecord &added : import.record.records) {
            asAdded.append({added.id, added.item, added.quantity, Amount::fromUnits(added.units),
                            QDate::fromString(added.day, Qt::ISODate), added.category, added.note});
        }
        done.asImported = tx.removeAll(asAdded);
        const ImportUndo::Preview left = ImportUndo::preview(store, import.record);
        done.changed = left.changed;
        done.gone = left.gone - done.asImported;
        // As the file forgets them: the payments of removed records may be imported again, those
        // of records kept stay known; with nothing of it left, the whole batch goes.
        const QList<SideRow> rows = tx.lockedSideRows(BillPayments);
        QSet<qint64> kept;
        if (done.changed > 0) {
            for (const Record &record : store.records(recordsNamed(rows, import.batch)))
                kept.insert(record.id);
        }
        QList<SideRow> remaining;
        for (const SideRow &row : rows) {
            const bool ofBatch = row.at(BatchColumn).toLongLong() == import.batch;
            const bool forgotten = ofBatch
                && (done.changed == 0
                    || (!row.at(RecordColumn).isNull() && !kept.contains(row.at(RecordColumn).toLongLong())));
            if (!forgotten)
                remaining.append(row);
        }
        if (remaining.size() != rows.size())
            tx.replaceSideRows(BillPayments, remaining);
    });
    return done;
}

QList<BillRule> BillStore::rules(LedgerStore &store)
{
    return rulesOf(store.sideRows(BillRules));
}

namespace {

SideRow ruleRow(qint64 id, const BillRule &rule)
{
    return {qlonglong(id), rule.field, rule.pattern.trimmed(), rule.category.trimmed()};
}

} // namespace

qint64 BillStore::addRule(LedgerStore &store, const BillRule &rule)
{
    checkRule(rule);
    qint64 id = 0;
    store.write([&](WriteTx &tx) {
        // Numbered after the highest, as the file numbers them; the lock keeps two members' apart.
        id = 1;
        for (const BillRule &held : rulesOf(tx.lockedSideRows(BillRules)))
            id = qMax(id, held.id + 1);
        tx.appendSideRows(BillRules, {ruleRow(id, rule)});
    });
    return id;
}

void BillStore::updateRule(LedgerStore &store, const BillRule &rule)
{
    checkRule(rule);
    store.write([&](WriteTx &tx) {
        QList<SideRow> rows = tx.lockedSideRows(BillRules);
        for (SideRow &row : rows) {
            if (row.at(0).toLongLong() == rule.id)
                row = ruleRow(rule.id, rule);
        }
        tx.replaceSideRows(BillRules, rows);
    });
}

void BillStore::deleteRule(LedgerStore &store, qint64 id)
{
    store.write([&](WriteTx &tx) {
        QList<SideRow> rows = tx.lockedSideRows(BillRules);
        rows.removeIf([id](const SideRow &row) { return row.at(0).toLongLong() == id; });
        tx.replaceSideRows(BillRules, rows);
    });
}
