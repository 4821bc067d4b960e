#include "store/bills/BillStore.h"

#include "ledger/ExpenseRecord.h"
#include "store/bills/BillReader.h"
#include "store/bills/BillStatements.h"
#include "store/engine/SideTransaction.h"
#include "store/engine/Sqlite.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreError.h"
#include "store/engine/Workers.h"

#include <QElapsedTimer>
#include <QHash>
#include <sqlite3.h>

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

void exec(sqlite3 *db, const char *sql, const QString &fileName)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Sqlite::fail(db, fileName);
}

// Rolls back unless committed: every way out of a write leaves the ledger as it was.
class Transaction
{
public:
    Transaction(sqlite3 *db, const QString &fileName) : m_db(db), m_fileName(fileName)
    {
        exec(db, "BEGIN IMMEDIATE", fileName);
    }
    ~Transaction()
    {
        if (!m_done && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        exec(m_db, "COMMIT", m_fileName);
        m_done = true;
    }

private:
    sqlite3 *m_db;
    QString m_fileName;
    bool m_done = false;
};

bool tablesPresent(sqlite3 *db, const QString &fileName)
{
    Statement present(db, BillStatements::TablesPresent, fileName);
    return firstWhole(present) == 2;
}

// A rule's values, as the insert and the update name them.
Statement &bindRule(Statement &statement, const BillRule &rule)
{
    return statement.bind(":field", rule.field)
        .bind(":pattern", rule.pattern.trimmed())
        .bind(":category", rule.category.trimmed());
}

QList<BillRule> readRules(sqlite3 *db, const QString &fileName)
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
    for (const QString &statement : BillStatements::CreateTables)
        Statement(file.handle(), statement, ledgerFile).run();
    transaction.commit();
}

BillLedgerReader::BillLedgerReader(const QString &ledgerFile) : m_fileName(ledgerFile) {}

BillLedgerReader::~BillLedgerReader() = default;

sqlite3 *BillLedgerReader::handle()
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
    sqlite3 *db = handle();
    const bool tables = hasTables();
    // Read in one snapshot: the counts, pairs and categories agree with each other.
    exec(db, "BEGIN", m_fileName);
    try {
        if (tables) {
            Statement count(db, BillStatements::CountImported, m_fileName);
            plan.markDuplicates([&](const BillLine &line) {
                count.bind(":source", line.source).bind(":order", line.key());
                count.bind(":day", ledgerDateText(line.day)).bind(":units", line.units);
                return int(firstWhole(count));
            });
        } else {
            plan.markDuplicates([](const BillLine &) { return 0; });
        }
        plan.pairBankLines();

        QList<bool> pairedInPlan(plan.lines.size(), false);
        for (const BillLine &line : plan.lines) {
            if (line.pairedWith >= 0)
                pairedInPlan[line.pairedWith] = true;
        }
        if (tables) {
            Statement paired(db, BillStatements::PairedRecord, m_fileName);
            Statement original(db, BillStatements::OriginalCategory, m_fileName);
            for (int i = 0; i < plan.lines.size(); ++i) {
                BillLine &line = plan.lines[i];
                line.pairedInLedger.clear();
                line.originalInLedger = false;
                if (line.action == BillAction::Skip || line.inLedger || line.inOtherFile)
                    continue;
                if (line.pairedWith < 0 && !pairedInPlan.at(i)) {
                    paired.bind(":units", line.units).bind(":wallet", line.bank ? 1 : 0);
                    paired.bind(":from", ledgerDateText(line.day.addDays(-1))).bind(":to", ledgerDateText(line.day.addDays(1)));
                    if (paired.next())
                        line.pairedInLedger = paired.text(0);
                    paired.reset();
                }
                if (line.action == BillAction::Refund && !line.refundKey.isEmpty()) {
                    original.bind(":source", line.source).bind(":order", line.refundKey);
                    if (original.next()) {
                        line.originalInLedger = true;
                        line.originalCategory = original.text(0);
                    }
                    original.reset();
                }
            }
        }

        // The ledger's history, asked once per counterparty and item.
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
            if (line.action == BillAction::Skip)
                continue;
            line.historyCategory = lookUp(byNote, ":note", line.note(), notes);
            if (line.historyCategory.isEmpty())
                line.historyCategory = lookUp(byItem, ":item", line.item, items);
        }
        exec(db, "COMMIT", m_fileName);
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    plan.assignCategories(tables ? rules() : QList<BillRule>());
    plan.settle();
}

BillStore::BillStore(StoreConnection &connection) : m_connection(connection) {}

sqlite3 *BillStore::handle()
{
    return openHandle(m_connection);
}

void BillStore::createTables()
{
    sqlite3 *db = handle();
    if (tablesPresent(db, m_connection.fileName()))
        return;
    runSideTransaction(m_connection, [this](sqlite3 *db) {
        for (const QString &statement : BillStatements::CreateTables)
            Statement(db, statement, m_connection.fileName()).run();
    }, {});
}

BillImport BillStore::importPlan(const BillPlan &plan)
{
    createTables();
    BillImport import;
    const QString fileName = m_connection.fileName();
    // On a worker, with a connection of its own: a year of bills and its COMMIT never hold the window.
    runLongTransaction(m_connection, [&](sqlite3 *db, WorkerCounters &) {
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
            const qint64 id = sqlite3_last_insert_rowid(db);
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
            qint64 record = -1;
            if (line.outcome == BillOutcome::Add)
                record = recordOf.value(i, -1);
            else if (line.outcome == BillOutcome::Netted && line.action == BillAction::Refund)
                record = recordOf.value(line.original, -1);
            else if (line.outcome != BillOutcome::Netted)
                continue;   // only what became (part of) a record is remembered
            remember.bind(":source", line.source).bind(":order", line.key()).bind(":day", ledgerDateText(line.day));
            remember.bind(":units", line.units).bind(":wallet", line.bank ? 0 : 1).bind(":batch", import.batch);
            remember.bind(":record", record > 0 ? QVariant(record) : QVariant());
            runOnce(remember);
        }
        return true;
    });
    import.record.generation = m_connection.opening();
    LedgerChange change;
    change.kinds = LedgerChange::Added;
    for (const AddedRecord &record : import.record.records)
        change.days.insert(QDate::fromString(record.day, Qt::ISODate));
    if (!import.record.isEmpty())
        m_connection.noteChange(change);
    return import;
}

ImportUndo::Look BillStore::lookAtImport(const BillImport &import)
{
    return ImportUndo::look(m_connection, import.record);
}

ImportUndo::Look BillStore::undoImport(const BillImport &import)
{
    return ImportUndo::undo(m_connection, import.record, [&](sqlite3 *db, const ImportUndo::Look &done) {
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
    runSideTransaction(m_connection, [&](sqlite3 *db) {
        Statement insert(db, BillStatements::InsertRule, m_connection.fileName());
        bindRule(insert, rule).run();
        id = sqlite3_last_insert_rowid(db);
    }, {});
    return id;
}

void BillStore::updateRule(const BillRule &rule)
{
    checkRule(rule);
    runSideTransaction(m_connection, [&](sqlite3 *db) {
        Statement update(db, BillStatements::UpdateRule, m_connection.fileName());
        bindRule(update, rule).bind(":id", rule.id).run();
    }, {});
}

void BillStore::deleteRule(qint64 id)
{
    runSideTransaction(m_connection, [&](sqlite3 *db) {
        Statement(db, BillStatements::DeleteRule, m_connection.fileName()).bind(":id", id).run();
    }, {});
}
