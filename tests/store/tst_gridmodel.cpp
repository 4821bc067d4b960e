/*
 * Checks that the paged grid model behind ListQuery shows the same rows, in the same order, as a
 * plain read of the same table through the test ledger. fill builds a ledger larger than several
 * pages in one transaction, and shown reads it the way a scrolling grid does, fetching to the end
 * and then walking rows backwards so pages are fetched again. The tests compare the row count
 * right after open, the full contents, field lookups on the current row, headers and display
 * formatting, whether another connection can write while a list is shown, and how a row deleted
 * elsewhere appears. ListQuery is always cleared or given its statement, given its parameters, and
 * then opened before the model is read.
 */
#include "support/TestLedger.h"

#include "ledger/ExpenseRecord.h"
#include "store/grid/GridModel.h"
#include "store/grid/ListQuery.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"

#include <QLocale>
#include <QTest>
#include <sqlite3.h>

// The grid keeps only pages of rows and fetches the others again by 编号; what
// it shows must be exactly what the statement gives, in the same order.
class GridModelTest : public QObject
{
    Q_OBJECT

private slots:
    void showsExactlyWhatTheStoreGives_data();
    void showsExactlyWhatTheStoreGives();
    void showsDaysAndAmountsForPeople();
    void leavesTheFileFreeWhileShown();
    void aRowRemovedElsewhereShowsEmpty();
};

namespace {

// Records cycle through these by i % 3, so a category filter selects every third record.
const QStringList Categories{"食品费用", "交通费用", "水电网费"};

// More rows than several pages, days out of 编号 order so an index read
// gives another order than the table's.
void fill(TestLedger &ledger, int records)
{
    // All adds run inside one transaction and are committed together at the COMMIT below.
    ledger.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < records; ++i) {
        // Days step by seven modulo 31 from 1 July, so 编号 order and day order differ: i=0 gives
        // 07-01, i=1 gives 07-08, i=5 gives 07-05. Every day stays within July.
        const QString day = QDate(2009, 7, 1).addDays((i * 7) % 31).toString(Qt::ISODate);
        // Amount (i % 97) * 1.25 + 0.1, so i=2 gives 2.6. Quantity cycles 0个 to 4个. Every fourth
        // record (i % 4 == 0) gets a null note, the others 备注1 to 备注3.
        ledger.add(QStringLiteral("物品%1").arg(i), QStringLiteral("%1个").arg(i % 5), (i % 97) * 1.25 + 0.1, day,
                   Categories.at(i % 3), i % 4 == 0 ? QString() : QStringLiteral("备注%1").arg(i % 4));
    }
    ledger.exec(QStringLiteral("COMMIT"));
}

// Every row, read as the grid reads them: more rows as the end is reached.
QList<QVariantList> shown(const ListQuery &qry1)
{
    QList<QVariantList> rows;
    QAbstractItemModel *model = qry1.model();
    // Fetching to the end first makes rowCount the full count before any cell is read.
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    // Backwards: every page but the first is fetched again, last first.
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        QVariantList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->index(row, column).data(Qt::EditRole));
        // Prepending while walking backwards leaves the result in row order.
        rows.prepend(cells);
    }
    return rows;
}

} // namespace

void GridModelTest::showsExactlyWhatTheStoreGives_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantMap>("parameters");
    // The plain column holds a second statement, read through TestLedger rather than the grid,
    // that must give the same rows.
    QTest::addColumn<QString>("plain");   // the same question for an independent read

    QTest::newRow("all rows, pages past the first fetched by 编号")
        << Statements::ListAll << QVariantMap{} << "SELECT * FROM qian";
    QTest::newRow("a day read through the index keeps the index's order")
        << Statements::ListByDate << QVariantMap{{"date", "2009-07-08"}}
        << "SELECT * FROM qian where 消费时间='2009-07-08'";
    QTest::newRow("a category, many pages in index order")
        << Statements::ListByCategory << QVariantMap{{"category", "食品费用"}}
        << "SELECT * FROM qian where 消费类别='食品费用'";
    QTest::newRow("a month") << Statements::ListByMonth << QVariantMap{{"p1", "2009-07-01"}, {"p2", "2009-07-15"}}
                             << "SELECT * FROM qian where 消费时间 between '2009-07-01' and '2009-07-15'";
    QTest::newRow("a note that matches nothing") << Statements::ListByNote << QVariantMap{{"note", "没有"}}
                                                 << "SELECT * FROM qian where 消费备注='没有'";
    // Here 编号 is the second column, so the grid cannot assume it is column 0.
    QTest::newRow("some columns, 编号 not first")
        << "SELECT 消费类别, 编号, 消费价格 FROM qian WHERE 编号 % 2 = 1" << QVariantMap{}
        << "SELECT 消费类别, 编号, 消费价格 FROM qian WHERE 编号 % 2 = 1";
    // The plain statement drops the alias; only the values are compared, not the headers.
    QTest::newRow("computed columns are read whole")
        << "SELECT 编号, 消费价格 * 2 AS 双倍 FROM qian" << QVariantMap{} << "SELECT 编号, 消费价格 * 2 FROM qian";
    QTest::newRow("a month's total, one row")
        << Statements::MonthSumList << QVariantMap{{"p1", "2009-07-01"}, {"p2", "2009-07-31"}}
        << "SELECT coalesce(sum(cast(round(消费价格*10000) as integer)),0)/10000.0 FROM qian "
           "where 消费时间 between '2009-07-01' and '2009-07-31'";
}

void GridModelTest::showsExactlyWhatTheStoreGives()
{
    QFETCH(QString, statement);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, plain);

    TestLedger ledger;
    // Twice the first batch plus 45 rows, so at least one fetchMore is needed for the unfiltered
    // list.
    fill(ledger, 2 * GridModel::FirstRows + 45);
    const QList<QVariantList> expected = ledger.query(plain);

    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    qry1.clearText();
    qry1.addLine(statement);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        qry1.setParameter(it.key(), it.value());
    qry1.open();

    // Right after open the model counts at most FirstRows rows; a shorter result is counted whole.
    QCOMPARE(qry1.rowCount(), std::min<qsizetype>(expected.size(), GridModel::FirstRows));
    QCOMPARE(shown(qry1), expected);
    QCOMPARE(qry1.rowCount(), expected.size());
    // Only statements returning all seven ledger columns are checked here; row PageRows + 3 lies
    // past the first page, and its 编号 and day are columns 0 and 4.
    if (expected.size() > GridModel::PageRows + 3 && qry1.model()->columnCount() == 7) {
        qry1.setCurrentRow(GridModel::PageRows + 3);
        QCOMPARE(qry1.fieldByName(Field::Id), expected.at(GridModel::PageRows + 3).at(0).toString());
        QCOMPARE(qry1.fieldByName(Field::Day), expected.at(GridModel::PageRows + 3).at(4).toString());
    }
    qry1.close();
    // Closing empties the model to zero rows and zero columns.
    QCOMPARE(qry1.model()->rowCount(), 0);
    QCOMPARE(qry1.model()->columnCount(), 0);
}

void GridModelTest::showsDaysAndAmountsForPeople()
{
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", QString());
    ledger.add("电费", "1", 120, "2009-08-01", "水电网费", "");

    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    qry1.addLine(Statements::ListAll);
    qry1.open();
    const QAbstractItemModel *model = qry1.model();
    QStringList titles;
    for (int column = 0; column < model->columnCount(); ++column)
        titles.append(model->headerData(column, Qt::Horizontal).toString());
    QCOMPARE(titles, (QStringList{Field::Id, Field::Item, Field::Quantity, Field::Amount, Field::Day, Field::Category,
                                  Field::Note}));
    // The day is shown in the locale's short date format, not as the stored ISO text.
    QCOMPARE(model->index(0, 4).data().toString(), QLocale().toString(QDate(2009, 7, 11), QLocale::ShortFormat));
    QCOMPARE(model->index(1, 4).data().toString(), QLocale().toString(QDate(2009, 8, 1), QLocale::ShortFormat));
    QCOMPARE(model->index(0, 3).data().toString(), numberText(3.5));
    // A whole amount is shown without decimals.
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("120"));
    QCOMPARE(model->index(0, 6).data().toString(), QString());   // null note
    QCOMPARE(qry1.fieldByName(Field::Note), QString());
    // The second record added to a fresh ledger has 编号 2.
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("2"));
}

void GridModelTest::leavesTheFileFreeWhileShown()
{
    TestLedger ledger;
    // One batch plus two pages, so a single fetchMore reads all the rest.
    fill(ledger, GridModel::FirstRows + 2 * GridModel::PageRows);
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    qry1.addLine(Statements::ListAll);
    qry1.open();
    QVERIFY(qry1.model()->canFetchMore(QModelIndex()));
    qry1.model()->fetchMore(QModelIndex());   // the rest of the list, read again
    QCOMPARE(qry1.rowCount(), GridModel::FirstRows + 2 * GridModel::PageRows);
    QVERIFY(!qry1.model()->canFetchMore(QModelIndex()));
    // Reading a cell on the page at PageRows + 5 makes the model fetch that page again by 编号 after
    // the full list was read.
    qry1.model()->index(GridModel::PageRows + 5, 1).data();   // a page fetched after the list was read
    qry1.setCurrentRow(GridModel::PageRows + 5);

    // Another program's change must not wait for the shown list: no busy wait allowed.
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open_v2(ledger.file().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char *error = nullptr;
    const int result = sqlite3_exec(other, "UPDATE qian SET 消费备注='改过' WHERE 编号=1", nullptr, nullptr, &error);
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(other);
    QVERIFY2(result == SQLITE_OK, qPrintable(message));
    // Records were numbered from 1 in insert order, so row PageRows + 5 holds 编号 PageRows + 6.
    QCOMPARE(qry1.fieldByName(Field::Id), QString::number(GridModel::PageRows + 6));
}

void GridModelTest::aRowRemovedElsewhereShowsEmpty()
{
    TestLedger ledger;
    fill(ledger, 2 * GridModel::PageRows + 10);
    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    qry1.addLine(Statements::ListAll);
    qry1.open();
    // fill numbers from 1, so row index gone holds 编号 gone + 1, which is deleted before its page
    // is read.
    const int gone = GridModel::PageRows + 2;   // on a page not read yet
    ledger.exec(QStringLiteral("DELETE FROM qian WHERE 编号=%1").arg(gone + 1));
    const QAbstractItemModel *model = qry1.model();
    // The row stays in the list but its cells come back empty.
    QCOMPARE(model->index(gone, 0).data().toString(), QString());
    QCOMPARE(model->index(gone, 1).data().toString(), QString());
    // Neighbouring rows keep their own records: row gone - 1 holds 编号 gone and row gone + 1 holds
    // 编号 gone + 2.
    QCOMPARE(model->index(gone - 1, 0).data().toString(), QString::number(gone));
    QCOMPARE(model->index(gone + 1, 0).data().toString(), QString::number(gone + 2));
    // The deletion does not change the row count.
    QCOMPARE(qry1.rowCount(), 2 * GridModel::PageRows + 10);
}

QTEST_GUILESS_MAIN(GridModelTest)
#include "tst_gridmodel.moc"
