#include "store/bills/BillStore.h"

#include "ledger/ExpenseRecord.h"
#include "store/bills/BillReader.h"
#include "store/bills/BillStatements.h"
#include "store/sqlite/SideTransaction.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QElapsedTimer>
#include <QHash>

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

} // namespace

std::optional<BillPlan> previewBills(const QStringList &paths, const QString &ledgerFile, const BillProgress &progress)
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
    BillLedgerReader(ledgerFile).complete(plan);
    if (progress && !progress(total, total))
        return std::nullopt;
    return plan;
}

void addBillTables(const QString &ledgerFile)
{
    Sqlite::File file(ledgerFile, Sqlite::File::ReadWrite);
    Transaction transaction(file.handle(), ledgerFile);
    makeTables(file.handle(), ledgerFile);
    transaction.commit();
}

BillLedgerReader::BillLedgerReader(const QString &ledgerFile) : m_fileName(ledgerFile) {}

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
    return tablesPresent(handle(), m_fileName);
}

QList<BillRule> BillLedgerReader::rules()
{
    return readRules(handle(), m_fileName);
}

void BillLedgerReader::complete(BillPlan &plan)
{
    Sqlite::Db *db = handle();
    const bool tables = hasTables();
    // Read in one snapshot: the counts, pairs and categories agree with each other.
    Sqlite::exec(db, "BEGIN", m_fileName);
    try {
        readRemembered(db, m_fileName, plan);
        plan.pairBankLines();

        QList<bool> pairedInPlan(plan.lines.size(), false);
        for (const BillLine &line : plan.lines) {
            if (line.pairedWith >= 0)
                pairedInPlan[line.pairedWith] = true;
        }
        if (tables) {
            Statement paired(db, BillStatements::PairedRecord, m_fileName);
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
        Statement byNote(db, BillStatements::CategoryOfNote, m_fileName);
        Statement byItem(db, BillStatements::CategoryOfItem, m_fileName);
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
        // Asked again under the write lock: another program may have imported the same bill
        // since the preview, and the check and the insert must see one ledger.
        BillPlan plan = preview;
        if (plan.ledgerMark != rememberedMark(db, fileName))
            readRemembered(db, fileName, plan);
        plan.settle();
        for (int i = 0; i < plan.lines.size(); ++i) {
            if (preview.lines.at(i).outcome == BillOutcome::Add && plan.lines.at(i).outcome == BillOutcome::InLedger)
                ++import.alreadyImported;
        }

        Statement nextBatch(db, BillStatements::NextBatch, fileName);
        import.batch = firstWhole(nextBatch);
        Statement insert(db, Statements::InsertExpense.join(QLatin1Char('\n')), fileName);
        Statement remember(db, BillStatements::InsertImported, fileName);

        // Each Add line's record id, so the rows netted into it can point at it.
        QHash<int, qint64> recordOf;
        qint64 count = 0;
        for (const BillRecord &record : plan.records()) {
            insert.bind(":LX", record.item).bind(":SL", record.quantity).bind(":SJ", ledgerDateText(record.day));
            insert.bind(":LB", record.category).bind(":BZ", record.note);
            // The designed table keeps a real; the units are exact, the real is their nearest double.
            insert.bind(":JG", double(record.units) / AmountScale);
            runOnce(insert);
            const qint64 id = Sqlite::lastInsertId(db);
            if (count++ == 0)
                import.first = id;
            import.last = id;
            recordOf.insert(record.line, id);
            import.record.records.append(
                {id, record.item, record.quantity, record.units, ledgerDateText(record.day), record.category, record.note});
            import.units += record.units;
        }
        // What was added is listed as an id range: it must hold exactly these rows.
        if (count > 0 && import.count() != count)
            throw StoreError(QStringLiteral("账本没有给导入的记录连续的编号，导入已撤回，没有添加任何记录。"));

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
