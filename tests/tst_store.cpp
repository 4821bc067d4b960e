/*
 * Checks that a list statement, run through the program's ListQuery with named parameters, returns
 * the expected 编号 values in order. Each data row pairs a statement from Statements with its
 * parameters and the expected ids. The test fills a fresh ledger with six differing records,
 * including quotes inside an item and a note, an empty note and a null note. It then reads column
 * 0 of every listed row.
 */
#include "TestLedger.h"

#include "store/ExpenseRecord.h"
#include "store/LedgerMaker.h"
#include "store/ListQuery.h"
#include "store/Statements.h"
#include "store/StoreConnection.h"
#include "store/StoreError.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTest>

class StoreTest : public QObject
{
    Q_OBJECT

private slots:
    void listsMeanWhatTheySay_data();
    void listsMeanWhatTheySay();
};

void StoreTest::listsMeanWhatTheySay_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QList<qint64>>("expected");

    // Six records are added to a fresh ledger in this order, so ids 1 to 6 in sequence is the
    // order they were stored.
    QTest::newRow("all rows, in the store's order") << Statements::ListAll << QVariantMap{}
                                                    << QList<qint64>{1, 2, 3, 4, 5, 6};
}

void StoreTest::listsMeanWhatTheySay()
{
    QFETCH(QString, statement);
    QFETCH(QVariantMap, parameters);
    QFETCH(QList<qint64>, expected);

    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    ledger.add("苹果", "1斤", 8, "2009-07-11", "食品费用", "水果");
    ledger.add("公交", "1", 2, "2009-07-12", "交通费用", "");
    ledger.add("电费", "1", 120.3, "2009-08-01", "水电网费", QString());
    ledger.add("引号\"里", "1", 1, "2009-06-30", "其他费用", "说\"好\"的");
    ledger.add("T恤", "1件", 59, "2010-07-11", "衣物费用", "");

    StoreConnection con1;
    ListQuery qry1(QStringLiteral("qry1"), con1);
    // clearText and addLine replace the query's statement. Parameters are set before open so the
    // statement runs with them bound.
    qry1.clearText();
    qry1.addLine(statement);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        qry1.setParameter(it.key(), it.value());
    qry1.open();
    QList<qint64> listed;
    for (int row = 0; row < qry1.rowCount(); ++row)
        listed.append(qry1.model()->index(row, 0).data().toLongLong());
    QCOMPARE(listed, expected);
}

QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
