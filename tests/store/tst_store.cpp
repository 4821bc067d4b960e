/*
 * Exercises the program's ledger store against small SQLite ledgers built for each case: the list
 * and total statements, changes by id, refusal of bad records and bad files, how ListQuery tracks
 * its text and parameters, and the parsing and formatting of amounts. Most slots are data-driven:
 * a _data slot lists rows, and the slot builds a fresh SampleStore or TestLedger for each row, so
 * no row sees another's changes. Parameters are bound as values, and rows holding quotes or SQL
 * fragments check that these are read as plain text. Totals are compared as text, so any
 * floating-point drift shows.
 */
#include "support/TestLedger.h"

#include "ledger/Money.h"
#include "ledger/ExpenseRecord.h"
#include "store/grid/ListQuery.h"
#include "store/sqlite/Statements.h"
#include "store/sqlite/StoreConnection.h"
#include "store/api/StoreError.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTest>

using Parameters = QList<QPair<QString, QVariant>>;

// Six records covering the cases the statements must tell apart: two on one
// day, another day of the same month, another month, a double quote, a null note.
static void fillSample(TestLedger &ledger)
{
    // The expected id lists below assume these records get ids 1 to 6 in the order they are added.
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    ledger.add("苹果", "1斤", 8, "2009-07-11", "食品费用", "水果");
    // Record 3 has an empty note and record 4 a null one; a search for the empty note must tell
    // them apart.
    ledger.add("公交", "1", 2, "2009-07-31", "交通费用", "");
    ledger.add("电费", "1", 120.3, "2009-08-01", "水电网费", QString());
    // Record 5 falls on the last day of June, just outside the July month range used below.
    ledger.add("引号\"里", "1", 1, "2009-06-30", "其他\"费用", "说\"好\"的");
    ledger.add("T恤", "1件", 59, "2010-07-11", "衣物费用", "");
}

// The six records on a ledger of their own, and the program's connection and list query on it.
struct SampleStore {
    // Declared first so it is built before, and destroyed after, the connection and query that use
    // its file; qry1 likewise follows the con1 it is built from.
    TestLedger ledger;
    StoreConnection con1;
    ListQuery qry1{QStringLiteral("qry1"), con1};
    SampleStore() { fillSample(ledger); }
};

class StoreTest : public QObject
{
    Q_OBJECT

private slots:
    void listsMeanWhatTheySay_data();
    void listsMeanWhatTheySay();
    void totalsAreExact_data();
    void totalsAreExact();
    void manySmallAmountsAddUpExactly();
    void changesTouchOnlyTheNamedRecord_data();
    void changesTouchOnlyTheNamedRecord();
    void storeRefusesWhatIsNoRecord_data();
    void storeRefusesWhatIsNoRecord();
    void badFilesAreReportedAndLeftAlone_data();
    void badFilesAreReportedAndLeftAlone();
    void listQueryFollowsItsText();
    void typedTextsParse_data();
    void typedTextsParse();
    void enteredAmountsReadAsAnInputMethodTypesThem_data();
    void enteredAmountsReadAsAnInputMethodTypesThem();
    void moneyReadsAsPeopleWriteIt_data();
    void moneyReadsAsPeopleWriteIt();
    void amountsBecomeExactUnitsAndPlainText_data();
    void amountsBecomeExactUnitsAndPlainText();
};

// Closes and clears first so no earlier statement's rows or parameters remain; parameters are set
// only after the text, because setting the text finds the parameter names anew and a name the text
// lacks throws.
static void open(ListQuery &qry1, const QString &statement, const Parameters &parameters)
{
    qry1.close();
    qry1.clearText();
    qry1.addLine(statement);
    for (const auto &[name, value] : parameters)
        qry1.setParameter(name, value);
    qry1.open();
}

void StoreTest::listsMeanWhatTheySay_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<Parameters>("parameters");
    QTest::addColumn<QList<qint64>>("expected");

    // Builds the single date parameter the day rows use.
    const auto date = [](const char *day) { return Parameters{{"date", QString::fromLatin1(day)}}; };
    QTest::newRow("all rows, in the store's order") << Statements::ListAll << Parameters{}
                                                    << QList<qint64>{1, 2, 3, 4, 5, 6};
    QTest::newRow("a day matches that day only") << Statements::ListByDate << date("2009-07-11")
                                                 << QList<qint64>{1, 2};
    // A day with no records gives an empty list, not an error.
    QTest::newRow("a day without records") << Statements::ListByDate << date("2009-07-12") << QList<qint64>{};
    QTest::newRow("a category") << Statements::ListByCategory << Parameters{{"category", "食品费用"}}
                                << QList<qint64>{1, 2};
    QTest::newRow("a category holding a double quote is only text")
        << Statements::ListByCategory << Parameters{{"category", "其他\"费用"}} << QList<qint64>{5};
    // Spliced into the SQL, this text would close the quote and add an always-true condition;
    // bound as a value, it matches no category.
    QTest::newRow("a quote that would end the text early matches nothing")
        << Statements::ListByCategory << Parameters{{"category", "食品费用\" or \"1\"=\"1"}} << QList<qint64>{};
    QTest::newRow("day and category") << Statements::ListByDateCategory
                                      << Parameters{{"date", "2009-07-11"}, {"category", "食品费用"}}
                                      << QList<qint64>{1, 2};
    QTest::newRow("day and another category") << Statements::ListByDateCategory
                                              << Parameters{{"date", "2009-07-11"}, {"category", "交通费用"}}
                                              << QList<qint64>{};
    QTest::newRow("a note") << Statements::ListByNote << Parameters{{"note", "水果"}} << QList<qint64>{2};
    // Matches records 3 and 6, whose notes are empty text, and not record 4, whose note is null.
    QTest::newRow("an empty note matches empty texts, not nulls")
        << Statements::ListByNote << Parameters{{"note", ""}} << QList<qint64>{3, 6};
    QTest::newRow("a note with quotes") << Statements::ListByNote << Parameters{{"note", "说\"好\"的"}}
                                        << QList<qint64>{5};
    QTest::newRow("a note with an SQL fragment") << Statements::ListByNote << Parameters{{"note", "' or 1=1 --"}}
                                                 << QList<qint64>{};
    // Both ends count from 2009-07-01 to 2009-07-31: records 1 and 2 on the 11th and record 3 on
    // the 31st, while record 5 on June 30 and record 4 on August 1 fall outside.
    QTest::newRow("a month, first and last day included")
        << Statements::ListByMonth << Parameters{{"p1", "2009-07-01"}, {"p2", "2009-07-31"}} << QList<qint64>{1, 2, 3};
}

void StoreTest::listsMeanWhatTheySay()
{
    QFETCH(QString, statement);
    QFETCH(Parameters, parameters);
    QFETCH(QList<qint64>, expected);

    SampleStore store;
    auto &[ledger, con1, qry1] = store;
    open(qry1, statement, parameters);
    // Ids are compared in the order listed, not as a set.
    QCOMPARE(listedIds(qry1, IdOrder::AsListed), expected);
    // Every list statement gives seven columns, with the day in column 4.
    QCOMPARE(qry1.model()->columnCount(), 7);
    QCOMPARE(qry1.model()->headerData(4, Qt::Horizontal).toString(), Field::Day);
}

void StoreTest::totalsAreExact_data()
{
    QTest::addColumn<QString>("direct");
    QTest::addColumn<QString>("list");
    QTest::addColumn<Parameters>("parameters");
    QTest::addColumn<QString>("expected");

    // Records 1 and 2 fall on that day: 3.5 + 8 = 11.5.
    QTest::newRow("a day") << Statements::DaySumDirect << Statements::DaySumList
                           << Parameters{{"date", "2009-07-11"}} << "11.5";
    QTest::newRow("a day without records spent nothing")
        << Statements::DaySumDirect << Statements::DaySumList << Parameters{{"date", "2009-07-12"}} << "0";
    // July 2009 adds record 3: 3.5 + 8 + 2 = 13.5.
    QTest::newRow("a month") << Statements::MonthSumDirect << Statements::MonthSumList
                             << Parameters{{"p1", "2009-07-01"}, {"p2", "2009-07-31"}} << "13.5";
    QTest::newRow("a month without records") << Statements::MonthSumDirect << Statements::MonthSumList
                                             << Parameters{{"p1", "2008-07-01"}, {"p2", "2008-07-31"}} << "0";
    QTest::newRow("a month and category")
        << Statements::MonthCategorySumDirect << Statements::MonthCategorySumList
        << Parameters{{"p1", "2009-07-01"}, {"p2", "2009-07-31"}, {"p3", "食品费用"}} << "11.5";
    // An empty category parameter matches no category, so the sum is 0 rather than null or an
    // error.
    QTest::newRow("an empty category matches nothing here")
        << Statements::MonthCategorySumDirect << Statements::MonthCategorySumList
        << Parameters{{"p1", "2009-07-01"}, {"p2", "2009-07-31"}, {"p3", ""}} << "0";
    // A hundred 0.1 summed as doubles give 9.99999999999998, which shows as such.
    QTest::newRow("a day of small amounts")
        << Statements::DaySumDirect << Statements::DaySumList << Parameters{{"date", "2011-01-01"}} << "10";
    // Two records of amount 0 must give 0, the same text as a day without records.
    QTest::newRow("a day whose amounts are all 0") << Statements::DaySumDirect << Statements::DaySumList
                                                   << Parameters{{"date", "2011-01-02"}} << "0";
}

void StoreTest::totalsAreExact()
{
    QFETCH(QString, direct);
    QFETCH(QString, list);
    QFETCH(Parameters, parameters);
    QFETCH(QString, expected);

    TestLedger ledger;
    fillSample(ledger);
    // One transaction for the hundred inserts, so they commit together instead of one at a time.
    ledger.exec("BEGIN");
    for (int i = 0; i < 100; ++i)
        ledger.add("x", "1", 0.1, "2011-01-01", "其他费用", "");
    ledger.exec("COMMIT");
    // The two zero-amount records for the last row.
    ledger.add("赠品", "1", 0, "2011-01-02", "其他费用", "");
    ledger.add("赠品", "1", 0, "2011-01-02", "其他费用", "");

    StoreConnection con1;
    QVariantMap map;
    for (const auto &[name, value] : parameters)
        map.insert(name, value);
    // Compared as text, so a sum such as 9.99999999999998 would not pass for 10.
    QCOMPARE(numberText(con1.total(direct, map)), expected);

    // The list statement shows the same total as the grid's single row.
    ListQuery qry1(QStringLiteral("qry1"), con1);
    open(qry1, list, parameters);
    // The list form gives one row and one column, headed by the SUM expression, whose cell must
    // show the same text as the direct total.
    QCOMPARE(qry1.rowCount(), 1);
    QCOMPARE(qry1.model()->columnCount(), 1);
    QCOMPARE(qry1.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("SUM(消费价格)"));
    QCOMPARE(qry1.model()->index(0, 0).data().toString(), expected);
}

void StoreTest::manySmallAmountsAddUpExactly()
{
    TestLedger ledger;
    ledger.exec("BEGIN");
    // 100000 records of 0.1 on one day; the expected total is exactly 10000, so any drift in the
    // summing shows in the text.
    for (int i = 0; i < 100000; ++i)
        ledger.add("糖", "1", 0.1, "2012-03-04", "食品费用", "");
    ledger.exec("COMMIT");
    StoreConnection con1;
    // The month statement with March 2012 as its range covers every record.
    const double total = con1.total(Statements::MonthSumDirect, {{"p1", "2012-03-01"}, {"p2", "2012-03-31"}});
    QCOMPARE(numberText(total), QStringLiteral("10000"));
}

void StoreTest::changesTouchOnlyTheNamedRecord_data()
{
    QTest::addColumn<QVariant>("id");
    QTest::addColumn<QList<qint64>>("left");

    // Deleting id 3 leaves five records, so execute must report 6 - 5 = 1 changed.
    QTest::newRow("a number") << QVariant(3) << QList<qint64>{1, 2, 4, 5, 6};
    // An unknown id changes nothing and reports 0.
    QTest::newRow("an id that matches no record") << QVariant(99) << QList<qint64>{1, 2, 3, 4, 5, 6};
    // Bound as a value, the text with a condition matches no id, so nothing is deleted.
    QTest::newRow("an id carrying further conditions is only text")
        << QVariant(QStringLiteral("3 or 1=1")) << QList<qint64>{1, 2, 3, 4, 5, 6};
    // The appended statement never runs: the table survives with all six records.
    QTest::newRow("an id with a statement after it")
        << QVariant(QStringLiteral("3; DROP TABLE qian; --")) << QList<qint64>{1, 2, 3, 4, 5, 6};
}

void StoreTest::changesTouchOnlyTheNamedRecord()
{
    QFETCH(QVariant, id);
    QFETCH(QList<qint64>, left);

    SampleStore store;
    auto &[ledger, con1, qry1] = store;
    qry1.clearText();
    qry1.setText(Statements::DeleteExpense);
    qry1.setParameter(Param::Id, id);
    // execute returns the number of changed records, checked against 6 minus the records left.
    const int changed = qry1.execute();
    QCOMPARE(ledger.ids(), left);
    QCOMPARE(changed, 6 - left.size());

    // Record 2 survives every row above, so the update must report exactly one record changed.
    qry1.setText(Statements::UpdateExpense);
    qry1.setParameters(expenseValues("改", "2", 9.5, "2009-07-11", "其他费用", "备注"));
    qry1.setParameter(Param::Id, 2);
    QCOMPARE(qry1.execute(), 1);
    QCOMPARE(ledger.query("SELECT 消费类型, 消费价格 FROM qian WHERE 编号=2").value(0),
             (QVariantList{"改", 9.5}));
    // Only one record carries the new item text, so the update touched no other row.
    QCOMPARE(ledger.query("SELECT count(*) FROM qian WHERE 消费类型='改'").value(0).value(0).toInt(), 1);
}

void StoreTest::storeRefusesWhatIsNoRecord_data()
{
    QTest::addColumn<QVariant>("amount");
    QTest::addColumn<QString>("day");

    // A text in place of a number, an impossible date, a date without leading zeros and an empty
    // date must each be refused.
    QTest::newRow("an amount that is no number") << QVariant(QStringLiteral("十块")) << "2009-07-11";
    QTest::newRow("no calendar day") << QVariant(3.5) << "2009-02-30";
    QTest::newRow("a day in a regional format") << QVariant(3.5) << "2009-7-11";
    QTest::newRow("no day at all") << QVariant(3.5) << "";
}

void StoreTest::storeRefusesWhatIsNoRecord()
{
    QFETCH(QVariant, amount);
    QFETCH(QString, day);

    SampleStore store;
    auto &[ledger, con1, qry1] = store;
    qry1.setLines(Statements::InsertExpense);
    qry1.setParameters(expenseValues("白菜", "1", amount, day, "食品费用", ""));
    try {
        // Reaching the next line means the insert was accepted, which fails the row.
        qry1.execute();
        QFAIL("the store took it");
    } catch (const StoreError &failure) {
        QVERIFY2(failure.message().startsWith(QStringLiteral("账本拒绝了这条记录")), qPrintable(failure.message()));
    }
    // The refused insert left the six sample records as they were.
    QCOMPARE(ledger.count(), 6);
}

void StoreTest::badFilesAreReportedAndLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");   // "<dir>" for a folder, "<none>" for no file
    QTest::addColumn<QString>("setup");        // SQL making a foreign SQLite file
    QTest::addColumn<QString>("message");

    QTest::newRow("no file") << QByteArray("<none>") << QString() << "找不到账本文件 qian.mdb";
    QTest::newRow("a folder of that name") << QByteArray("<dir>") << QString() << "是一个文件夹";
    // 4096 identical bytes, which cannot begin with an SQLite header.
    QTest::newRow("random bytes") << QByteArray(4096, '\x5a') << QString() << "不是本程序的账本文件";
    QTest::newRow("a text file") << QByteArray("日期,金额\n2009-07-11,3.5\n") << QString()
                                 << "不是本程序的账本文件";
    // Empty content with setup SQL: a real SQLite file, just not laid out as the program's ledger.
    QTest::newRow("an SQLite file without the table") << QByteArray() << "CREATE TABLE other(x)"
                                                      << "没有记帐表 qian";
    QTest::newRow("a table lacking a field") << QByteArray()
                                             << "CREATE TABLE qian(编号 INTEGER PRIMARY KEY, 消费类型 TEXT)"
                                             << "缺少所需的字段";
}

void StoreTest::badFilesAreReportedAndLeftAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, setup);
    QFETCH(QString, message);

    TestLedger ledger(TestLedger::NoFile);
    // The folder marker is checked first, then setup SQL; raw bytes are written only when neither
    // applies and a file is wanted.
    if (content == "<dir>") {
        QDir().mkdir(QStringLiteral("qian.mdb"));
    } else if (!setup.isEmpty()) {
        ledger.exec(setup);
    } else if (content != "<none>") {
        QFile file(ledger.file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Snapshot of the bytes before the open; for no file or a folder the read fails and the
    // snapshot is empty.
    QFile before(ledger.file());
    const QByteArray bytes = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
    before.close();

    StoreConnection con1;
    try {
        // ensureOpen must throw for every row; a successful open fails the case.
        con1.ensureOpen();
        QFAIL("a bad file opened");
    } catch (const StoreError &failure) {
        QVERIFY2(failure.message().contains(message), qPrintable(failure.message()));
    }
    // After the failure the connection stays closed.
    QVERIFY(!con1.isOpen());
    if (content == "<none>")
        QVERIFY2(!QFile::exists(ledger.file()), "the program made a ledger of its own");
    QFile after(ledger.file());
    // The file must be byte for byte as before, so the failed open wrote nothing to it.
    QCOMPARE(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), bytes);
}

void StoreTest::listQueryFollowsItsText()
{
    SampleStore store;
    auto &[ledger, con1, qry1] = store;
    // The day 2009-07-11 lists records 1 and 2, in that order.
    open(qry1, Statements::ListByDate, {{"date", "2009-07-11"}});
    QVERIFY(qry1.isOpen());
    QCOMPARE(qry1.fieldByName(Field::Item), QStringLiteral("白菜"));
    // Amounts read back as plain text: 3.5, and 8 without decimals.
    QCOMPARE(qry1.fieldByName(Field::Amount), QStringLiteral("3.5"));
    // Moving to the second row changes what fieldByName returns.
    qry1.setCurrentRow(1);
    QCOMPARE(qry1.fieldByName(Field::Amount), QStringLiteral("8"));
    QCOMPARE(qry1.fieldByName(Field::Day), QStringLiteral("2009-07-11"));

    // Any change of the text closes the list at once and finds the parameters anew.
    qry1.setText(Statements::UpdateExpense);
    QVERIFY(!qry1.isOpen());
    QCOMPARE(qry1.rowCount(), 0);
    // The update statement's parameter names, in the order the text uses them.
    QCOMPARE(qry1.parameterNames(),
             (QStringList{Param::Item, Param::Quantity, Param::Amount, Param::Day, Param::Category, Param::Note, Param::Id}));
    // date belonged to the old text; setting it now throws.
    QVERIFY_THROWS_EXCEPTION(StoreError, qry1.setParameter(QStringLiteral("date"), 1));
    // Fields cannot be read from a closed list.
    QVERIFY_THROWS_EXCEPTION(StoreError, qry1.fieldByName(Field::Id));
    QVERIFY(!qry1.hasCurrentRecord());

    // A null field reads as the empty text.
    open(qry1, Statements::ListByDate, {{"date", "2009-08-01"}});
    // Record 4, the only one on 2009-08-01, has a null note: fieldValue shows the null, and
    // fieldByName gives an empty QString.
    QVERIFY(qry1.fieldValue(Field::Note).isNull());
    QCOMPARE(qry1.fieldByName(Field::Note), QString());
}

void StoreTest::typedTextsParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("amount");
    QTest::addColumn<QVariant>("whole");

    // amount is the expected parseAmount result and whole the expected parseWholeNumber result; an
    // invalid QVariant means the text is refused.
    QTest::newRow("a whole number") << "12" << QVariant(12.0) << QVariant(qint64(12));
    QTest::newRow("blanks around") << " 7 " << QVariant(7.0) << QVariant(qint64(7));
    QTest::newRow("a leading zero") << "07" << QVariant(7.0) << QVariant(qint64(7));
    // A fraction is an amount but not a whole number.
    QTest::newRow("cents") << "3.50" << QVariant(3.5) << QVariant();
    QTest::newRow("four decimals") << "0.1234" << QVariant(0.1234) << QVariant();
    // Four decimals are the most an amount takes: 0.1234 passes, 0.12345 is refused.
    QTest::newRow("five decimals") << "0.12345" << QVariant() << QVariant();
    QTest::newRow("empty") << "" << QVariant() << QVariant();
    QTest::newRow("words") << "abc" << QVariant() << QVariant();
    QTest::newRow("conditions after a number") << "3 or 1=1" << QVariant() << QVariant();
    // Exponent notation and group separators are refused.
    QTest::newRow("an exponent") << "1e5" << QVariant() << QVariant();
    // Full-width digits, point, minus and ideographic spaces read like their ASCII forms.
    QTest::newRow("full-width digits") << "１２" << QVariant(12.0) << QVariant(qint64(12));
    QTest::newRow("a full-width point") << "１２．５" << QVariant(12.5) << QVariant();
    QTest::newRow("a full-width identifier") << "４１９" << QVariant(419.0) << QVariant(qint64(419));
    QTest::newRow("a full-width year") << "２０２６" << QVariant(2026.0) << QVariant(qint64(2026));
    QTest::newRow("full-width blanks around") << "　７　" << QVariant(7.0) << QVariant(qint64(7));
    QTest::newRow("a full-width minus") << "－３．５" << QVariant(-3.5) << QVariant();
    QTest::newRow("other scripts' digits are no number") << "١٢" << QVariant() << QVariant();
    QTest::newRow("a group separator") << "1,000" << QVariant() << QVariant();
}

void StoreTest::typedTextsParse()
{
    QFETCH(QString, text);
    QFETCH(QVariant, amount);
    QFETCH(QVariant, whole);

    const std::optional<double> parsedAmount = parseAmount(text);
    QCOMPARE(parsedAmount ? QVariant(*parsedAmount) : QVariant(), amount);
    const std::optional<qint64> parsedWhole = parseWholeNumber(text);
    QCOMPARE(parsedWhole ? QVariant(*parsedWhole) : QVariant(), whole);
}

void StoreTest::enteredAmountsReadAsAnInputMethodTypesThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("entered");    // the new windows
    QTest::addColumn<QVariant>("designed");   // the designed dialogs keep their rule

    // parseEnteredAmount also takes the ideographic full stop as the point, a leading currency
    // sign, a trailing yuan word and a minus before the sign; parseAmount refuses each of these.
    QTest::newRow("the ideographic full stop") << "12。5" << QVariant(12.5) << QVariant();
    QTest::newRow("the word for yuan after it") << "12.5元" << QVariant(12.5) << QVariant();
    QTest::newRow("the yen-yuan sign") << "¥12.5" << QVariant(12.5) << QVariant();
    QTest::newRow("the full-width sign") << "￥12.5" << QVariant(12.5) << QVariant();
    QTest::newRow("full-width digits, a sign and the word") << "￥１２。５ 元" << QVariant(12.5) << QVariant();
    QTest::newRow("a refund, the minus before the sign") << "-¥3" << QVariant(-3.0) << QVariant();
    // Where both accept a text, they give the same value.
    QTest::newRow("a plain amount reads the same") << "3.50" << QVariant(3.5) << QVariant(3.5);
    // A sign without a number, a doubled sign, the word in front, a second point or a fifth
    // decimal is refused by both.
    QTest::newRow("only the sign") << "¥" << QVariant() << QVariant();
    QTest::newRow("two signs") << "¥¥5" << QVariant() << QVariant();
    QTest::newRow("the word before the number") << "元5" << QVariant() << QVariant();
    QTest::newRow("two points") << "1。2。3" << QVariant() << QVariant();
    QTest::newRow("five decimals still") << "¥0.12345" << QVariant() << QVariant();
}

void StoreTest::enteredAmountsReadAsAnInputMethodTypesThem()
{
    QFETCH(QString, text);
    QFETCH(QVariant, entered);
    QFETCH(QVariant, designed);

    const std::optional<double> parsedEntered = parseEnteredAmount(text);
    QCOMPARE(parsedEntered ? QVariant(*parsedEntered) : QVariant(), entered);
    const std::optional<double> parsedDesigned = parseAmount(text);
    QCOMPARE(parsedDesigned ? QVariant(*parsedDesigned) : QVariant(), designed);
}

void StoreTest::moneyReadsAsPeopleWriteIt_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("shown");

    // moneyText puts the yen-yuan sign first, groups the integer part and shows two decimals,
    // using the default locale's separators.
    QTest::newRow("grouped, two decimals") << "zh_CN" << 1234567.5 << "¥1,234,567.50";
    QTest::newRow("the user's separators") << "de_DE" << 1234.5 << "¥1.234,50";
    // The double nearest 1.005 lies just below it, yet the expected text rounds up to 1.01, so the
    // rounding must not follow the binary value.
    QTest::newRow("half a cent rounds away from zero") << "zh_CN" << 1.005 << "¥1.01";
    // Halves round away from zero on the negative side too, and the minus goes before the sign.
    QTest::newRow("a negative half cent too") << "zh_CN" << -2.345 << "-¥2.35";
    // -0.004 rounds to zero and shows without a minus.
    QTest::newRow("less than half a cent below zero is no debt") << "zh_CN" << -0.004 << "¥0.00";
    QTest::newRow("nothing") << "zh_CN" << 0.0 << "¥0.00";
}

void StoreTest::moneyReadsAsPeopleWriteIt()
{
    QFETCH(QString, locale);
    QFETCH(double, amount);
    QFETCH(QString, shown);

    // A default-constructed QLocale is the current default; it is restored before QCOMPARE, which
    // returns early on failure and would otherwise leave the row's locale for later slots.
    const QLocale previous;
    QLocale::setDefault(QLocale(locale));
    const QString text = moneyText(amount);
    QLocale::setDefault(previous);
    QCOMPARE(text, shown);
}

void StoreTest::amountsBecomeExactUnitsAndPlainText_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<qint64>("units");
    QTest::addColumn<QString>("plain");

    // Units are ten-thousandths: 1.005 becomes 10050 even though its double lies slightly below
    // 1.005.
    QTest::newRow("1.005 is 1.005 whatever its binary form") << 1.005 << qint64(10050) << "1.005";
    // A whole amount shows with two decimals: 120000 units is 12.00.
    QTest::newRow("a whole amount keeps two decimals") << 12.0 << qint64(120000) << "12.00";
    // 0.1 + 0.2 is 0.30000000000000004 as a double, yet gives exactly 3000 units and 0.30.
    QTest::newRow("a sum of tenths has no binary noise") << 0.1 + 0.2 << qint64(3000) << "0.30";
    QTest::newRow("four decimals kept") << 1234567.8912 << qint64(12345678912) << "1234567.8912";
    // Half a unit rounds away from zero on either side: -0.00005 is -1 unit.
    QTest::newRow("half a unit below zero rounds away from zero") << -0.00005 << qint64(-1) << "-0.0001";
    QTest::newRow("half a unit above zero too") << 0.00005 << qint64(1) << "0.0001";
    // Less than half a unit gives 0 units, shown as 0.00 with no minus.
    QTest::newRow("less than half a unit below zero is nothing, not -0") << -0.00004 << qint64(0) << "0.00";
    QTest::newRow("a refund") << -3.5 << qint64(-35000) << "-3.50";
    // The unit count 999999999999999 is below 2^53, within the integers a double holds exactly.
    QTest::newRow("the largest amount the store keeps") << 99999999999.9999 << qint64(999999999999999) << "99999999999.9999";
    QTest::newRow("a large refund") << -99999999999.99 << qint64(-999999999999900) << "-99999999999.99";
}

void StoreTest::amountsBecomeExactUnitsAndPlainText()
{
    QFETCH(double, amount);
    QFETCH(qint64, units);
    QFETCH(QString, plain);

    // amountUnits turns the double into whole units; plainAmountText writes units back with at
    // least two and at most four decimals.
    QCOMPARE(amountUnits(amount), units);
    QCOMPARE(plainAmountText(units), plain);
    // The export appends to the row it is writing.
    QByteArray row("x,");
    // appendPlainAmount adds the same text after what the row already holds, leaving the prefix
    // untouched.
    appendPlainAmount(row, units);
    QCOMPARE(row, "x," + plain.toLatin1());
}

QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
