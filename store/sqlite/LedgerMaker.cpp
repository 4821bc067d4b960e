/*
 * Creates ledger files. makeLedger refuses an existing path, then on a private Qt SQL connection
 * runs one transaction that creates the records table, its indexes, the installed side tables and,
 * when asked, demo records. addLedgerIndexes reruns only the index statements on a file that
 * already exists. withLedger owns the connection from start to end: it adds it under one fixed
 * name, wraps the work in BEGIN and COMMIT, and removes it whether the work succeeds or fails.
 * fillDemo draws every record from a fixed-seed generator over DemoItems. Every engine error
 * leaves as a StoreError through throwStoreFailure.
 */
#include "store/sqlite/LedgerMaker.h"

#include "ledger/ExpenseRecord.h"
#include "store/sqlite/EngineHooks.h"
#include "store/sqlite/SqlSupport.h"
#include "store/sqlite/Statements.h"
#include "store/api/StoreError.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>

namespace {

// One fixed connection name, so withLedger can remove exactly the connection it added; two
// withLedger calls cannot hold it at once.
const QString MakerConnection = QStringLiteral("ledger-maker");

struct DemoItem {
    const char *name;
    const char *category;
    const char *quantity;
    double low;
    double high;
    const char *note;   // empty: a free note or none
};

// A household's usual purchases, with typical prices in yuan.
const DemoItem DemoItems[] = {
    {"白菜", "食品费用", "2斤", 2, 6, "蔬菜"},        {"西红柿", "食品费用", "1斤", 3, 8, "蔬菜"},
    {"土豆", "食品费用", "3个", 2, 5, "蔬菜"},        {"黄瓜", "食品费用", "2根", 2, 5, "蔬菜"},
    {"苹果", "食品费用", "2斤", 8, 16, "水果"},       {"香蕉", "食品费用", "1把", 6, 12, "水果"},
    {"橘子", "食品费用", "3斤", 9, 18, "水果"},       {"猪肉", "食品费用", "1斤", 14, 28, "肉类"},
    {"鸡蛋", "食品费用", "1盒", 10, 18, ""},           {"牛肉", "食品费用", "1斤", 38, 60, "肉类"},
    {"薯片", "食品费用", "2袋", 6, 12, "零食"},       {"包子豆浆", "食品费用", "1份", 5, 9, "早饭"},
    {"油条", "食品费用", "2根", 3, 5, "早饭"},        {"啤酒", "食品费用", "6瓶", 18, 36, "酒水"},
    {"大米", "食品费用", "10斤", 28, 45, ""},          {"公交卡充值", "交通费用", "1", 50, 100, ""},
    {"地铁", "交通费用", "2次", 4, 10, ""},           {"打车", "交通费用", "1", 15, 45, ""},
    {"手机话费", "通讯费用", "1", 50, 100, ""},       {"电费", "水电网费", "1", 80, 220, ""},
    {"水费", "水电网费", "1", 30, 70, ""},            {"宽带", "水电网费", "1", 100, 100, ""},
    {"洗衣液", "生活用品", "1瓶", 20, 45, ""},        {"卫生纸", "生活用品", "1提", 25, 40, ""},
    {"牙膏", "生活用品", "2支", 12, 25, ""},          {"T恤", "衣物费用", "1件", 49, 129, ""},
    {"运动鞋", "衣物费用", "1双", 199, 459, ""},      {"电影票", "游玩费用", "2张", 60, 110, ""},
    {"公园门票", "游玩费用", "2张", 20, 40, ""},      {"同事结婚礼金", "人情往来", "1", 500, 800, ""},
    {"台灯", "家用电器", "1个", 79, 159, ""},          {"收纳柜", "家具费用", "1个", 129, 299, ""},
    {"快递费", "其他费用", "1", 8, 15, ""},
};
// Used only for items whose own note is empty.
const char *const FreeNotes[] = {"超市", "菜市场", "网购", "打折", "楼下小卖部", "周末"};

void execOrThrow(QSqlQuery &query, const QString &statement, const QString &fileName)
{
    // A failed statement becomes a StoreError naming the file; the caller's catch then ends the
    // transaction and the connection.
    if (!query.exec(statement))
        throwStoreFailure(query.lastError(), fileName);
}

void fillDemo(QSqlDatabase &db, const QString &fileName)
{
    // A fixed seed repeats the same sequence of draws, so items, counts, prices and notes come out
    // the same; only the days move, because they end at today.
    QRandomGenerator random(20090711);   // the same demo ledger every time
    QSqlQuery insert(db);
    // Prepared once and reused for every row; the statement text is kept as a list of lines and
    // joined here.
    if (!insert.prepare(Statements::InsertExpense.join(QLatin1Char('\n'))))
        throwStoreFailure(insert.lastError(), fileName);
    // Turns a parameter name into its ":name" placeholder.
    const auto bind = [&insert](const QString &name, const QVariant &value) {
        insert.bindValue(QLatin1Char(':') + name, value);
    };
    const QDate last = QDate::currentDate();
    const int itemCount = int(std::size(DemoItems));
    // Runs from the same calendar day four months back through today inclusive, one day at a time.
    for (QDate day = last.addMonths(-4); day <= last; day = day.addDays(1)) {
        // bounded(4) gives 0 to 3, so each day gets 2 to 5 records.
        const int records = 2 + int(random.bounded(4));
        for (int i = 0; i < records; ++i) {
            // Food most days; the rest now and then.
            const int index = random.bounded(100) < 70 ? int(random.bounded(15)) : int(random.bounded(itemCount));
            const DemoItem &item = DemoItems[index];
            // A random point between low and high, rounded to one decimal: low 2, high 6 and a
            // draw of 0.37 give 3.48, times 10 is 34.8, rounds to 35, so 3.5. When low equals high
            // the price is that value exactly.
            const double price = std::round((item.low + random.generateDouble() * (item.high - item.low)) * 10) / 10;
            QString note = QString::fromUtf8(item.note);
            // An item with its own note always keeps it; one without gets a free note one time in
            // three, otherwise an empty note.
            if (note.isEmpty() && random.bounded(3) == 0)
                note = QString::fromUtf8(FreeNotes[random.bounded(int(std::size(FreeNotes)))]);
            bind(Param::Item, QString::fromUtf8(item.name));
            bind(Param::Quantity, QString::fromUtf8(item.quantity));
            bind(Param::Amount, price);
            bind(Param::Day, ledgerDateText(day));
            bind(Param::Category, QString::fromUtf8(item.category));
            bind(Param::Note, note);
            if (!insert.exec())
                throwStoreFailure(insert.lastError(), fileName);
        }
    }
}

// Runs inside the caller's transaction, so a failed index leaves none of them.
void createIndexes(QSqlQuery &query, const QString &fileName)
{
    execOrThrow(query, Statements::CreateDayIndex, fileName);
    execOrThrow(query, Statements::CreateCategoryDayIndex, fileName);
    execOrThrow(query, Statements::CreateNoteIndex, fileName);
    execOrThrow(query, Statements::CreateItemIndex, fileName);   // the quick entry window's items
}

// Runs work on a private connection to fileName, in one transaction.
template <typename Work>
void withLedger(const QString &fileName, const QString &options, Work work)
{
    {
        // The db object lives only in this inner block, so it is destroyed before removeDatabase
        // runs at the end.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), MakerConnection);
        db.setDatabaseName(fileName);
        db.setConnectOptions(options);
        // On any failure the connection is closed and removed before rethrowing, so the fixed name
        // is free for the next call and the uncommitted BEGIN is not kept.
        try {
            if (!db.open())
                throwStoreFailure(db.lastError(), fileName);
            QSqlQuery query(db);
            // One transaction for the whole work, so a new ledger with demo records is written in
            // one commit.
            execOrThrow(query, QStringLiteral("BEGIN"), fileName);
            work(db, query);
            execOrThrow(query, QStringLiteral("COMMIT"), fileName);
        } catch (...) {
            db.close();
            QSqlDatabase::removeDatabase(MakerConnection);
            throw;
        }
        db.close();
    }
    // Runs only after db has gone out of scope, so no handle to this connection is still alive.
    QSqlDatabase::removeDatabase(MakerConnection);
}

} // namespace

void makeLedger(const QString &fileName, bool demo)
{
    // Checked first because opening a path that exists would add tables to that file instead of
    // making a new one.
    if (QFileInfo::exists(fileName))
        throw StoreError(QStringLiteral("%1 已经存在，没有改动它。要新建账本，请先把它移走或换一个文件夹。").arg(fileName));
    // Read before the transaction; these statements run inside it after the indexes.
    const QStringList sideTables = EngineHooks::installed().sideTables;
    try {
        withLedger(fileName, QString(), [&](QSqlDatabase &db, QSqlQuery &query) {
            execOrThrow(query, Statements::CreateTable, fileName);
            createIndexes(query, fileName);
            // The features' side tables, beside the records.
            for (const QString &side : sideTables)
                execOrThrow(query, side, fileName);
            if (demo)
                fillDemo(db, fileName);
        });
    } catch (...) {
        // Only a file this call created can reach here, since an existing file was refused before
        // the try.
        QFile::remove(fileName);   // no half-made ledger left behind
        throw;
    }
}

void addLedgerIndexes(const QString &fileName)
{
    // Checked first because opening a missing path would create an empty file instead of failing.
    if (!QFileInfo::exists(fileName))
        throw StoreError(QStringLiteral("找不到账本文件 %1。").arg(fileName));
    // Unlike makeLedger, the name is opened with the URI option, so a "file:" name is read as a
    // URI; only the indexes are created, in one transaction.
    withLedger(fileName, QStringLiteral("QSQLITE_OPEN_URI"),
               [&](QSqlDatabase &, QSqlQuery &query) { createIndexes(query, fileName); });
}
