/*
 * Tests CSV export and import end to end: through Form1's menu actions, the import preview window,
 * the CsvStore and ImportPlan functions called directly, and the command-line import tool run as a
 * process. Export tests read the written bytes back with readCsv, a separate RFC 4180 reader in
 * this file, and compare cells. Import tests write files that begin with Header and steer the
 * preview through choosers installed with setFileChoosers. Most tests build a TestLedger, a
 * BoxRecorder and ProgramWindows in that order, and cleanup resets the choosers afterwards. Server
 * variants copy a file ledger to a url from LEDGERINE_SERVER_OR_END and expect the same results.
 */
#include "support/TestLedger.h"
#include "support/TestServer.h"
#include "store/BillFixtures.h"
#include "store/api/LedgerStore.h"
#include "store/document/LedgerDocument.h"

#include "ui/common/Boxes.h"
#include "ui/csv/CsvTransfer.h"
#include "ui/common/Forms.h"
#include "ui/csv/ImportWindow.h"
#include "store/api/LedgerStore.h"
#include "store/csv/CsvStore.h"
#include "store/document/LedgerDocument.h"
#include "store/find/FindCriteria.h"
#include "store/sqlite/StoreConnection.h"
#include "store/csv/ImportPlan.h"
#include "ui_ImportWindow.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QBuffer>
#include <QTest>

namespace {

// The test's own reading of a CSV file (RFC 4180), independent of the program's.
QList<QStringList> readCsv(const QByteArray &bytes)
{
    // Decodes the whole input as UTF-8, so callers strip the three-byte byte order mark first with
    // mid(3).
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    // True between an opening quote and its closing quote; every character read then, including
    // line breaks, belongs to the cell.
    bool quoted = false;
    // Whether the current row has begun. After the loop it shows a last row that was never ended
    // by CR LF.
    bool anything = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, so "a""b" gives the cell a"b; i
            // skips the second quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                // A closing quote only leaves quoted mode. Any characters after it still go into
                // the same cell.
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            // A quote opens quoted mode wherever it appears, not only at the start of a cell. The
            // cell counts as content even if it stays empty.
            quoted = true;
            anything = true;
        } else if (c == ',') {
            row.append(cell);
            cell.clear();
            anything = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.append(cell);
            rows.append(row);
            row.clear();
            cell.clear();
            anything = false;
            // Skips the LF of the CR LF pair.
            ++i;
        } else {
            // A bare LF or CR outside quotes stops the test, so an export that uses the wrong line
            // break cannot pass.
            if (c == '\n' || c == '\r')
                qFatal("a line break outside quotes that is not CR LF");
            cell += c;
            anything = true;
        }
    }
    // Every row, including the last, must end with CR LF. "a,b" with no line break is fatal; empty
    // input returns no rows.
    if (anything || !cell.isEmpty())
        qFatal("the file does not end with CR LF");
    return rows;
}

// Returns an empty array when the file cannot be opened, so a missing export compares unequal to
// any real content.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A failed open records a test failure and returns from this helper only; the calling test goes
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The UTF-8 byte order mark, then the seven column names and CR LF: the header row import tests
// put in front of their rows.
const QByteArray Header = "\xEF\xBB\xBF编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注\r\n";

// The six values of every record, in a fixed order, for comparing ledgers.
QList<QVariantList> values(TestLedger &ledger)
{
    // Leaves out 编号, since an import assigns new ones. Amounts become integer ten-thousandths (3.5
    // gives 35000) so doubles are compared exactly. A null note becomes '' so null and empty
    // compare equal. Sorting on every column makes equal sets of records compare equal.
    return ledger.query(QStringLiteral(
        "SELECT 消费类型,消费数量,cast(round(消费价格*10000) as integer),消费时间,消费类别,coalesce(消费备注,'') "
        "FROM qian ORDER BY 消费时间,消费类型,消费数量,消费价格,消费类别,消费备注"));
}

qint64 exactTotal(TestLedger &ledger)
{
    // The ledger's total in exact ten-thousandths. coalesce gives 0 for an empty ledger instead of
    // null.
    return ledger.query(QStringLiteral("SELECT coalesce(sum(cast(round(消费价格*10000) as integer)),0) FROM qian"))
        .value(0).value(0).toLongLong();
}

// The records of a file ledger, 编号 and all, on a new server ledger.
void copyToServer(const QString &file, const QString &url)
{
    // The server ledger is created before it is opened; both stores are opened with Hearing::None
    // for the copy.
    LedgerStore::create(Location::parse(url));
    copyLedger(*LedgerStore::open(Location::file(file), LedgerStore::Hearing::None),
               *LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None));
}

} // namespace

// Lets QTest columns and QFETCH carry Location::Kind values.
Q_DECLARE_METATYPE(Location::Kind)

class CsvTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after every test function, passing or failing.
    void cleanup();

    void exportCells_data();
    void exportCells();
    void exportsTheListedRecordsOrAll();
    void failedExportLeavesTheOldFile();
    void importRefusesBadRows_data();
    void importRefusesBadRows();
    void importReadsAmountsAndDays_data();
    void importReadsAmountsAndDays();
    void importsGb18030();
    void nothingAddedOnCancelOrFailure();
    void duplicatesCountedByOccurrence_data();
    void duplicatesCountedByOccurrence();
    void undoImportRemovesExactlyItsRecords();
    void undoAfterTheLedgerChanged_data();
    void undoAfterTheLedgerChanged();
    void roundTrip();
    void importRefusesWholeFile_data();
    void importRefusesWholeFile();
    void commaGroupsWhereThePointIsKnown_data();
    void commaGroupsWhereThePointIsKnown();
    void importButtonOnlyWithSomethingToAdd();
    void readOnlyLedgerIsNotBlamedOnALine();
    void readingIsOffTheWindowAndCancellable();
    void exportRepairsTextThatIsNotUtf8();
    void aServerLedgerExportsTheFilesBytes();

private:
    // Plain private members, not slots, so QtTest does not run them as tests.
    void exportAll(const QString &path, bool listedOnly = false);
    void importFile(const QString &path);

private slots:
    // A server ledger: the 编号 it gives an import need not follow one another.
    void importAndUndoOnAServerLedger();
    void importToolTakesCsvFiles_data();
    void importToolTakesCsvFiles();
};

// Clearing the choosers matters because several tests install lambdas that capture their own
// locals by reference; a later test must not call them.
void CsvTest::cleanup()
{
    TestServer::dropFreshLedgers();
    setFileChoosers({}, {});
    TestServer::dropFreshLedgers();
}

void CsvTest::exportAll(const QString &path, bool listedOnly)
{
    // The export chooser is passed a count and returns where to write and whether only the listed
    // records go. This one ignores the count.
    setFileChoosers([path, listedOnly](qint64) { return ExportTarget{path, listedOnly}; }, {});
    // The caller reads the file straight after, so the export is expected to be finished when
    // trigger returns.
    Form1->ui->actExportCsv->trigger();
}

void CsvTest::importFile(const QString &path)
{
    // The import chooser takes no argument and always returns path.
    setFileChoosers({}, [path] { return path; });
    // The spy exists before the trigger so an early readingDone is not missed. Reading runs off
    // the window, so the wait allows up to 20 seconds.
    QSignalSpy read(&Form1->windows().csvImport(), &ImportWindow::readingDone);
    Form1->ui->actImportCsv->trigger();
    QVERIFY(read.wait(20000));
}

void CsvTest::exportCells_data()
{
    QTest::addColumn<Location::Kind>("engine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("textCell");
    QTest::addColumn<QString>("amountCell");

    // Every case runs once per engine. The server rows also check that a server ledger exports the
    // same bytes.
    for (const Location::Kind engine : {Location::File, Location::Server}) {
        // The server's rows export the same records from a server ledger.
        const auto row = [engine](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", engine == Location::File ? "file" : "server", name) << engine;
        };
        // Columns: the text stored in all four text fields, the amount, then the expected text
        // cell and amount cell. Amounts show at least two decimals and at most four.
        row("a plain Chinese text and a whole amount") << "白菜" << 12.0 << "白菜" << "12.00";
        row("an empty text is an empty cell") << "" << 0.5 << "" << "0.50";
        row("a comma is quoted") << "米,面" << 3.25 << "米,面" << "3.25";
        row("quotes are doubled") << "说\"好\"的" << 1.0 << "说\"好\"的" << "1.00";
        row("a line break stays in the cell") << "第一行\r\n第二行\n第三行" << 1.0 << "第一行\r\n第二行\n第三行" << "1.00";
        // A text starting with =, +, -, @, tab or CR gets one leading apostrophe in every text
        // cell.
        row("a formula never runs") << "=SUM(A1:A9)" << 1.0 << "'=SUM(A1:A9)" << "1.00";
        row("plus") << "+86 话费" << 1.0 << "'+86 话费" << "1.00";
        row("minus") << "-1" << 1.0 << "'-1" << "1.00";
        row("at") << "@cmd" << 1.0 << "'@cmd" << "1.00";
        row("tab") << "\t=1" << 1.0 << "'\t=1" << "1.00";
        row("carriage return") << "\r=1" << 1.0 << "'\r=1" << "1.00";
        // An apostrophe followed by a formula character gets one more. An apostrophe followed by a
        // letter is left as it is.
        row("an apostrophe before a formula gets one more") << "'=1" << 1.0 << "''=1" << "1.00";
        row("an apostrophe alone is only text") << "'abc" << 1.0 << "'abc" << "1.00";
        // 0.1 + 0.2 is 0.30000000000000004 as a double; the cell must still read 0.30.
        row("a sum of tenths has no binary noise") << "x" << 0.1 + 0.2 << "x" << "0.30";
        row("four decimals kept") << "x" << 1234567.8912 << "x" << "1234567.8912";
        row("a refund") << "x" << -3.5 << "x" << "-3.50";
        row("a large amount has no grouping or exponent") << "x" << 99999999999.99 << "x" << "99999999999.99";
    }
}

void CsvTest::exportCells()
{
    QFETCH(Location::Kind, engine);
    QFETCH(QString, text);
    QFETCH(double, amount);
    QFETCH(QString, textCell);
    QFETCH(QString, amountCell);
    TestLedger ledger;
    // The same text goes into 消费类型, 消费数量, 消费类别 and 消费备注, which is why textCell is expected four
    // times in the data row.
    const qint64 id = ledger.add(text, text, amount, "2009-07-11", text, text);
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = ledger.folder() + "/出口.csv";
    exportAll(path);

    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> rows = readCsv(bytes.mid(3));
    // One header row and one record row.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0), QStringList({"编号", "消费类型", "消费数量", "消费价格", "消费时间", "消费类别", "消费备注"}));
    QCOMPARE(rows.at(1), QStringList({QString::number(id), textCell, textCell, amountCell, "2009-07-11", textCell, textCell}));
    QCOMPARE(boxes.texts(), QStringList({"已把 1 条记录导出到 " + QDir::toNativeSeparators(path) + "。"}));
    // The file engine's checks end here; the rest needs a server.
    if (engine == Location::File)
        return;

    LEDGERINE_SERVER_OR_END(url);
    // The copy keeps 编号, so the server file can be byte-identical, id column included.
    copyToServer(ledger.file(), url);
    LedgerDocument server{Location::parse(url)};
    const QString fromServer = ledger.folder() + "/服务器.csv";
    // Captures fromServer by reference; cleanup clears the chooser before the local is gone.
    setFileChoosers([&fromServer](qint64) { return ExportTarget{fromServer, false}; }, {});
    // Drops the file export's notice so only the server export's notice is compared.
    boxes.boxes.clear();
    // Calls exportCsv directly on a server LedgerDocument instead of through Form1's menu action.
    runAction([&server] { exportCsv(server, nullptr); });
    QCOMPARE(fileBytes(fromServer), bytes);
    QCOMPARE(boxes.texts(), QStringList({"已把 1 条记录导出到 " + QDir::toNativeSeparators(fromServer) + "。"}));
}

void CsvTest::exportsTheListedRecordsOrAll()
{
    TestLedger ledger;
    ledger.add("白菜", "1", 3, "2009-07-11", "食品费用", "蔬菜");
    const qint64 bus = ledger.add("公交", "1", 2, "2009-07-12", "交通费用", "");
    ledger.add("苹果", "1", 8, "2009-07-13", "食品费用", "水果");
    BoxRecorder boxes;
    ProgramWindows windows;
    // A list filtered on one category, so exactly one record, the bus fare, is listed.
    Form1->openList("Select * From qian where 消费类别=:category", {{"category", "交通费用"}});

    // -2 is never passed to a chooser, so the later comparisons also prove the chooser ran.
    qint64 offered = -2;
    const QString listed = ledger.folder() + "/listed.csv";
    setFileChoosers([&](qint64 count) { offered = count; return ExportTarget{listed, true}; }, {});
    Form1->ui->actExportCsv->trigger();
    // The chooser is offered the number of listed records.
    QCOMPARE(offered, 1);
    QList<QStringList> rows = readCsv(fileBytes(listed).mid(3));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).value(0), QString::number(bus));

    exportAll(ledger.folder() + "/all.csv", false);
    // Header plus all three records.
    QCOMPARE(readCsv(fileBytes(ledger.folder() + "/all.csv").mid(3)).size(), 4);

    // A total in the grid lists no records: only all of them can be exported.
    Form1->openList("SELECT count(*) FROM qian");
    setFileChoosers([&](qint64 count) { offered = count; return ExportTarget{listed, true}; }, {});
    Form1->ui->actExportCsv->trigger();
    // -1 means no list of records to offer. Although the chooser answered listedOnly = true, all
    // three records and the header were written.
    QCOMPARE(offered, -1);
    QCOMPARE(readCsv(fileBytes(listed).mid(3)).size(), 4);
}

void CsvTest::failedExportLeavesTheOldFile()
{
    TestLedger ledger;
    // Enough records that the file is being written when the list fails part way.
    ledger.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 40000) "
                "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
                "SELECT '很长的一条消费记录的名字', '1', 1.5, '2009-07-11', '食品费用', '蔬菜' FROM n");
    const QString path = ledger.folder() + "/old.csv";
    writeFile(path, "the old file\r\n");
    BoxRecorder boxes;
    ProgramWindows windows;
    // Integer overflow in record 30001's amount: the engine fails half way through the export
    // (the file holds more than a megabyte by then), not while counting the list.
    Form1->openList("Select 编号,消费类型,消费数量,"
                    "case when 编号 > 30000 then abs(-9223372036854775807-1) else 消费价格 end as 消费价格,"
                    "消费时间,消费类别,消费备注 From qian");
    // Listed only, so the failing statement is the one exported.
    exportAll(path, true);

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().box, int(Box::ErrorReport));
    QVERIFY2(boxes.boxes.first().text.contains("integer overflow"), qPrintable(boxes.boxes.first().text));
    // The old file's bytes are unchanged.
    QCOMPARE(fileBytes(path), QByteArray("the old file\r\n"));
    // No partial or temporary file is left in the folder, only old.csv and the ledger.
    QCOMPARE(QDir(ledger.folder()).entryList(QDir::Files), QStringList({"old.csv", "qian.mdb"}));

    // A folder that does not exist: a notice, and no file anywhere.
    boxes.boxes.clear();
    // Lists all records again, leaving behind the failing list.
    Form1->ListAllRecords();
    exportAll(ledger.folder() + "/无此文件夹/x.csv");
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes.first().text.startsWith("无法在这个位置写入文件"));
    // Still only the same two files.
    QCOMPARE(QDir(ledger.folder()).entryList(QDir::Files), QStringList({"old.csv", "qian.mdb"}));
}

void CsvTest::importRefusesBadRows_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("reason");

    // Each row leaves 编号 empty and has seven fields except where a field count is the point.
    // Reasons are matched with contains, so some rows give only part of the message.
    QTest::newRow("a word for an amount") << QByteArray(",白菜,1,abc,2009-07-11,食品费用,") << "消费价格“abc”不是金额";
    QTest::newRow("a decimal comma") << QByteArray(",白菜,1,\"12,5\",2009-07-11,食品费用,") << "消费价格“12,5”不是金额";
    // Commas that make groups of two digits are refused, not read as thousands separators.
    QTest::newRow("groups of two digits") << QByteArray(",白菜,1,\"1,23.50\",2009-07-11,食品费用,") << "不是金额";
    QTest::newRow("five decimals") << QByteArray(",白菜,1,1.23456,2009-07-11,食品费用,") << "小数超过四位";
    QTest::newRow("an empty amount") << QByteArray(",白菜,1,,2009-07-11,食品费用,") << "消费价格“”不是金额";
    // 100000000000 is refused; the export tests' largest amount, 99999999999.99, is one hundredth
    // below it.
    QTest::newRow("too large for the ledger") << QByteArray(",白菜,1,100000000000,2009-07-11,食品费用,") << "太大";
    QTest::newRow("30 February") << QByteArray(",白菜,1,1,2009-02-30,食品费用,") << "消费时间“2009-02-30”不是日历上的日子";
    QTest::newRow("month 13") << QByteArray(",白菜,1,1,2009/13/1,食品费用,") << "不是日历上的日子";
    // 11/07/2009 is refused, not read as 11 July.
    QTest::newRow("day first is never guessed") << QByteArray(",白菜,1,1,11/07/2009,食品费用,") << "不是“年-月-日”或“年/月/日”形式的日期";
    QTest::newRow("a two-digit year") << QByteArray(",白菜,1,1,09-7-11,食品费用,") << "形式的日期";
    QTest::newRow("six fields") << QByteArray(",白菜,1,1,2009-07-11,食品费用") << "应有 7 个字段，这一行有 6 个";
    QTest::newRow("eight fields") << QByteArray(",白菜,1,1,2009-07-11,食品费用,,") << "应有 7 个字段，这一行有 8 个";
    QTest::newRow("an unclosed quote") << QByteArray(",\"白菜,1,1,2009-07-11,食品费用,") << "引号没有配对";
    // A NUL inside a field is refused, so text cut short at the NUL cannot hide what follows it.
    QTest::newRow("a NUL hides the rest of a text") << QByteArray(",白菜") + '\0' + QByteArray("隐藏,1,1,2009-07-11,食品费用,") << "“消费类型”含有控制字符";
    QTest::newRow("a control character") << QByteArray(",白菜,1,1,2009-07-11,食品费用,备\x1b注") << "“消费备注”含有控制字符";
    QTest::newRow("a field over 10,000 characters")
        << QByteArray(",白菜,1,1,2009-07-11,食品费用,") + QByteArray(10001, 'x') << "“消费备注”有 10001 个字符，超过了 10000 个";
}

// Each bad row after a good one holding a line break, so its line is the fourth.
void CsvTest::importRefusesBadRows()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, reason);
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = ledger.folder() + "/bad.csv";
    writeFile(path, Header + "7,\"两行\r\n的名字\",1,2.5,2009-07-11,食品费用,\r\n" + row + "\r\n");
    importFile(path);

    // A refused row leaves the preview open with the rows it can add.
    QVERIFY(Form1->windows().csvImport().isVisible());
    const QAbstractItemModel *refused = Form1->windows().csvImport().ui->tblRefused->model();
    QCOMPARE(refused->rowCount(), 1);
    // Column 0 of the refused table holds the line number, column 1 the reason.
    QCOMPARE(refused->index(0, 0).data().toInt(), 4);
    QVERIFY2(refused->index(0, 1).data().toString().contains(reason), qPrintable(refused->index(0, 1).data().toString()));
    QCOMPARE(Form1->windows().csvImport().ui->tblRows->model()->rowCount(), 1);
    // The preview keeps the line break inside the name.
    QCOMPARE(Form1->windows().csvImport().ui->tblRows->model()->index(0, 1).data().toString(), QString("两行\r\n的名字"));
    QCOMPARE(Form1->windows().csvImport().ui->lblToAdd->text(), QString("将添加 1 条记录。"));
    QVERIFY(boxes.boxes.isEmpty());
    // Nothing reaches the ledger until btnImport is clicked.
    QCOMPARE(ledger.count(), 0);
}

void CsvTest::importReadsAmountsAndDays_data()
{
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("day");
    // The expected amount in ten-thousandths: "1,234.50" gives 12345000, and "1,234,567" gives
    // 12345670000.
    QTest::addColumn<qint64>("tenThousandths");
    QTest::addColumn<QString>("stored");

    QTest::newRow("group separators with a point") << "1,234.50" << "2009-07-11" << qint64(12345000) << "2009-07-11";
    QTest::newRow("two group separators cannot be a decimal comma") << "1,234,567" << "2009-07-11" << qint64(12345670000) << "2009-07-11";
    // 1.234 is one and a bit, never 1234, so it gives 12340.
    QTest::newRow("a point is always the decimal point") << "1.234" << "2009-07-11" << qint64(12340) << "2009-07-11";
    // Blanks are trimmed and ".5" gives 5000. The date 2009/7/1 is stored padded with dashes as
    // 2009-07-01.
    QTest::newRow("blanks around, no leading digit") << " .5 " << "2009/7/1" << qint64(5000) << "2009-07-01";
    QTest::newRow("a refund") << "-3.5" << "2012/02/29" << qint64(-35000) << "2012-02-29";
    QTest::newRow("four decimals exactly") << "0.0001" << "2009-7-11" << qint64(1) << "2009-07-11";
}

void CsvTest::importReadsAmountsAndDays()
{
    QFETCH(QString, amount);
    QFETCH(QString, day);
    QFETCH(qint64, tenThousandths);
    QFETCH(QString, stored);
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = ledger.folder() + "/good.csv";
    // The amount is quoted so any commas in it stay in one cell.
    writeFile(path, Header + ",白菜,1,\"" + amount.toUtf8() + "\"," + day.toUtf8() + ",食品费用,\r\n");
    importFile(path);
    QCOMPARE(Form1->windows().csvImport().ui->tblRefused->model()->rowCount(), 0);
    Form1->windows().csvImport().ui->btnImport->click();
    // typeof checks that the amount is stored as a REAL, not as text.
    QCOMPARE(ledger.query("SELECT cast(round(消费价格*10000) as integer), 消费时间, typeof(消费价格) FROM qian"),
             QList<QVariantList>({{tenThousandths, stored, "real"}}));
}

void CsvTest::importsGb18030()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    // What a spreadsheet on a Chinese desktop saves: GB18030, no byte order mark.
    QStringEncoder gb18030("GB18030");
    QVERIFY(gb18030.isValid());
    const QString text = "编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注\r\n"
                         ",红烧肉𠀀,2斤,35.8,2009/7/11,食品费用,和朋友聚餐\r\n";
    const QByteArray bytes = gb18030.encode(text);
    QVERIFY(!gb18030.hasError());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString misread = utf8.decode(bytes);
    QVERIFY(utf8.hasError());   // the file must not read as UTF-8 by chance
    const QString path = ledger.folder() + "/gbk.csv";
    writeFile(path, bytes);
    importFile(path);
    // The preview names the encoding it detected.
    QVERIFY(Form1->windows().csvImport().ui->lblFile->text().contains("GB18030"));
    Form1->windows().csvImport().ui->btnImport->click();
    // The slashed date is stored as 2009-07-11.
    QCOMPARE(ledger.query("SELECT 消费类型,消费数量,消费价格,消费时间,消费类别,消费备注 FROM qian"),
             QList<QVariantList>({{"红烧肉𠀀", "2斤", 35.8, "2009-07-11", "食品费用", "和朋友聚餐"}}));
}

void CsvTest::nothingAddedOnCancelOrFailure()
{
    TestLedger ledger;
    ledger.add("原有", "1", 1, "2009-07-11", "食品费用", "");
    QByteArray bytes = Header;
    for (int i = 1; i <= 5000; ++i)
        bytes += ",记录" + QByteArray::number(i) + ",1,1.5,2009-07-11,食品费用,\r\n";
    bytes += ",坏,1,1.5,2009-07-11,食品费用,\r\n";   // line 5002
    const QString path = ledger.folder() + "/many.csv";
    writeFile(path, bytes);
    BoxRecorder boxes;
    ProgramWindows windows;

    // Cancelled in the preview.
    importFile(path);
    // 5,000 records plus the 坏 row; the count is shown with a thousands separator.
    QCOMPARE(Form1->windows().csvImport().ui->lblToAdd->text(), QString("将添加 5,001 条记录。"));
    // The window must be active for the key click to reach its focus widget.
    QVERIFY(QTest::qWaitForWindowActive(&Form1->windows().csvImport()));
    QTest::keyClick(Form1->windows().csvImport().focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!Form1->windows().csvImport().isVisible());   // a shortcut clicks its button after a short flash
    QCOMPARE(ledger.count(), 1);

    // Stopped while adding: the rows added before the stop are taken back.
    ImportPlan plan = readImportFile(path);
    int asked = 0;
    // The callback returns whether to go on. Its first call gives false (asked becomes 1, and 1 >
    // 1 is false), so addRows stops at once and reports failure.
    QVERIFY(!CsvStore(Form1->ledger.connection()).addRows(plan, true, [&asked](qint64) { return ++asked > 1; }));
    QCOMPARE(asked, 1);
    // Only the record that was there before remains.
    QCOMPARE(ledger.count(), 1);

    // The store refuses the last row: the 5,000 before it go too.
    ledger.exec("CREATE TRIGGER refuse BEFORE INSERT ON qian WHEN NEW.消费类型 = '坏' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    importFile(path);
    Form1->windows().csvImport().ui->btnImport->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().box, int(Box::ErrorReport));
    // The error names the file line of the refused row.
    QVERIFY2(boxes.boxes.first().text.startsWith("导入文件第 5002 行时出错"), qPrintable(boxes.boxes.first().text));
    QCOMPARE(ledger.count(), 1);
    // The ledger is usable afterwards: no transaction left open.
    ledger.exec("DROP TRIGGER refuse");
    // The same preview is used again and now succeeds: 1 existing record plus 5,001 gives 5002.
    Form1->windows().csvImport().ui->btnImport->click();
    QCOMPARE(ledger.count(), 5002);
}

void CsvTest::duplicatesCountedByOccurrence_data()
{
    QTest::addColumn<bool>("skip");
    // coffees is the expected number of 2009-07-11 one-cup 18.00 coffees afterwards.
    QTest::addColumn<int>("coffees");
    // The ledger has one such coffee, and the file two, since 18.00 and 18 are the same amount.
    // The first matches the ledger's; the second is a new occurrence. Skipping gives 1 + 1 = 2,
    // keeping gives 1 + 2 = 3.
    QTest::newRow("skipped: the file's second coffee is new") << true << 2;
    QTest::newRow("kept: both of the file's coffees are added") << false << 3;
}

void CsvTest::duplicatesCountedByOccurrence()
{
    QFETCH(bool, skip);
    QFETCH(int, coffees);
    TestLedger ledger;
    ledger.add("咖啡", "1杯", 18, "2009-07-11", "食品费用", QString());   // a null note is the file's empty one
    // A different day, so it matches none of the file's rows.
    ledger.add("咖啡", "1杯", 18, "2009-07-12", "食品费用", "");
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = ledger.folder() + "/dup.csv";
    writeFile(path, Header + ",咖啡,1杯,18.00,2009-07-11,食品费用,\r\n"
                             ",咖啡,1杯,18,2009-07-11,食品费用,\r\n"
                             ",咖啡,1杯,18.01,2009-07-11,食品费用,\r\n"
                             ",咖啡,2杯,18,2009-07-11,食品费用,\r\n");
    importFile(path);
    QCOMPARE(Form1->windows().csvImport().ui->tblDuplicates->model()->rowCount(), 1);
    QCOMPARE(Form1->windows().csvImport().ui->tblDuplicates->model()->index(0, 0).data().toInt(), 2);
    // Skipping duplicates is on by default.
    QVERIFY(Form1->windows().csvImport().ui->chkSkipDuplicates->isChecked());
    Form1->windows().csvImport().ui->chkSkipDuplicates->setChecked(skip);
    QCOMPARE(Form1->windows().csvImport().ui->lblToAdd->text(), QString("将添加 %1 条记录。").arg(skip ? 3 : 4));
    Form1->windows().csvImport().ui->btnImport->click();
    QCOMPARE(ledger.query("SELECT count(*) FROM qian WHERE 消费时间='2009-07-11' AND 消费数量='1杯' AND 消费价格=18")
                 .value(0).value(0).toInt(), coffees);
    // After the import the grid lists the records just added.
    QCOMPARE(Form1->qry1.rowCount(), skip ? 3 : 4);   // the grid lists what was added
}

void CsvTest::undoImportRemovesExactlyItsRecords()
{
    TestLedger ledger;
    const qint64 before = ledger.add("原有", "1", 1, "2009-07-11", "食品费用", "");
    BoxRecorder boxes;
    ProgramWindows windows;

    // Before any import in this run, the box says there is nothing to undo.
    Form1->ui->actUndoImport->trigger();
    QCOMPARE(boxes.texts(), QStringList({"这次运行程序以来还没有导入过记录，没有可撤销的导入。"}));

    const QString path = ledger.folder() + "/three.csv";
    writeFile(path, Header + ",甲,1,1,2009-07-11,食品费用,\r\n,乙,1,2,2009-07-11,食品费用,\r\n,丙,1,3,2009-07-11,食品费用,\r\n");
    importFile(path);
    Form1->windows().csvImport().ui->btnImport->click();
    QCOMPARE(ledger.count(), 4);
    const qint64 after = ledger.add("之后", "1", 1, "2009-07-12", "食品费用", "");

    boxes.boxes.clear();
    // Answering No keeps everything: 1 + 3 + 1 = 5 records.
    boxes.answer = QMessageBox::No;
    Form1->ui->actUndoImport->trigger();
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes.first().text.startsWith("撤销上次导入将删除它添加的 3 条记录"), qPrintable(boxes.boxes.first().text));
    QCOMPARE(ledger.count(), 5);

    boxes.boxes.clear();
    boxes.answer = QMessageBox::Yes;
    Form1->ui->actUndoImport->trigger();
    // Only the three imported records are gone; the one before and the one added after both stay.
    QCOMPARE(ledger.ids(), QList<qint64>({before, after}));
    QCOMPARE(boxes.texts().last(), QString("已删除上次导入的 3 条记录。"));

    // Once undone, there is nothing more to take back, and the box says so.
    boxes.boxes.clear();
    // A second undo deletes nothing and says it was already undone.
    Form1->ui->actUndoImport->trigger();
    QCOMPARE(ledger.count(), 2);
    QCOMPARE(boxes.texts(), QStringList({"上次导入的记录已经撤销了，没有可撤销的导入。"}));
}

// Three rows imported as 编号 2-4; then the ledger is restored, swapped or
// edited. The undo takes back only records it added that are still as added.
void CsvTest::undoAfterTheLedgerChanged_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QList<qint64>>("idsAfter");
    QTest::addColumn<QString>("said");

    // After a restore or a swap, 2-4 are typed by hand again: none may go.
    QTest::newRow("restored the copy taken before the import")
        << "restore" << QList<qint64>{1, 2, 3, 4} << "账本在上次导入之后被恢复或换成了另一个文件";
    QTest::newRow("another program replaced the ledger file")
        << "replace" << QList<qint64>{1, 2, 3, 4} << "账本在上次导入之后被恢复或换成了另一个文件";
    QTest::newRow("one imported record edited, one deleted")
        << "edit" << QList<qint64>{1, 3} << "已删除上次导入的 1 条记录。导入后被修改过的 1 条记录保留在账本中。";
}

void CsvTest::undoAfterTheLedgerChanged()
{
    QFETCH(QString, situation);
    QFETCH(QList<qint64>, idsAfter);
    QFETCH(QString, said);
    TestLedger ledger;
    ledger.add("原有", "1", 1, "2009-07-11", "食品费用", "");
    QTemporaryDir elsewhere;
    // A copy of the ledger taken before the import, for the restore and replace situations.
    const QString before = elsewhere.filePath("before.mdb");
    QVERIFY(QFile::copy(ledger.file(), before));
    BoxRecorder boxes;
    ProgramWindows windows;

    const QString path = ledger.folder() + "/three.csv";
    writeFile(path, Header + ",甲,1,1,2009-07-11,食品费用,\r\n,乙,1,2,2009-07-11,食品费用,\r\n,丙,1,3,2009-07-11,食品费用,\r\n");
    importFile(path);
    Form1->windows().csvImport().ui->btnImport->click();
    QCOMPARE(ledger.ids(), (QList<qint64>{1, 2, 3, 4}));

    // Shared helper that restores, swaps or edits the ledger according to situation.
    changeLedgerAfterImport(ledger, situation, before, QStringLiteral("2009-07-12"));
    // A failed check inside the helper returns only from the helper, so the test stops here
    // itself.
    if (QTest::currentTestFailed())
        return;
    undoImportAndCheck(ledger, boxes, situation, idsAfter, said);
}

void CsvTest::roundTrip()
{
    QTemporaryDir outside;
    const QString path = outside.filePath("全部.csv");
    QList<QVariantList> exported;
    qint64 total = 0;
    {
        TestLedger ledger;
        ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
        ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");   // two identical records are two records
        // Formula-like texts in every text field, each of which must come back without its added
        // apostrophe.
        ledger.add("=1+1", "-2", 0.1, "2009-07-12", "+其他", "@备注");
        // Apostrophes already present must be kept exactly, not stripped along with the added one.
        ledger.add("'=x", "''-1", 0.2, "2009-07-12", "'", "'");
        // A quote, a comma, CR LF and a leading tab in one record.
        ledger.add("说\"好\"的,\r\n两行", "\t1", 1234.5678, "2010-01-01", "", "");
        ledger.add("退货", "1", -59.9, "2010-02-28", "衣物费用", "");
        ledger.add("房子", "1", 99999999999.99, "2012-02-29", "其他费用", "𠀀");
        BoxRecorder boxes;
        ProgramWindows windows;
        exportAll(path);
        // Taken while the first ledger still exists.
        exported = values(ledger);
        total = exactTotal(ledger);
    }
    TestLedger empty;
    BoxRecorder boxes;
    ProgramWindows windows;
    importFile(path);
    QCOMPARE(Form1->windows().csvImport().ui->tblRefused->model()->rowCount(), 0);
    Form1->windows().csvImport().ui->btnImport->click();
    // The same records, compared without 编号.
    QCOMPARE(values(empty), exported);
    QCOMPARE(exactTotal(empty), total);
    // Both identical cabbage records are added, since the empty ledger holds neither of them.
    QCOMPARE(Form1->qry1.rowCount(), 7);
}

namespace {

// Encodes with Qt's GB18030 encoder. Unlike importsGb18030, it does not check the encoder for
// errors.
QByteArray gb18030(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// The header without a byte order mark, for building GB18030 files.
const QString HeaderText = QStringLiteral("编号,消费类型,消费数量,消费价格,消费时间,消费类别,消费备注\r\n");

} // namespace

// Files whose lines are not all in one encoding, or hold nothing: refused
// whole, naming the line, before any row reaches the preview.
void CsvTest::importRefusesWholeFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QByteArray gbRow = gb18030(QStringLiteral(",苹果,1,3.5,2009-07-11,食品费用,\r\n"));
    QTest::newRow("a GB18030 file with one UTF-8 row")
        << gb18030(HeaderText) + gbRow + gbRow + QByteArray(",苹果,1,3.5,2009-07-11,食品费用,\r\n") + gbRow
        << "第 4 行是 UTF-8 编码的，而文件其余部分是 GB18030 编码";
    QTest::newRow("a UTF-8 file with one GB18030 row")
        << Header + ",白菜,1,1,2009-07-11,食品费用,\r\n" + gbRow << "第 3 行不是 UTF-8 编码的文字";
    QTest::newRow("a UTF-8 file cut in the middle of a character")
        << Header + ",白菜,1,1,2009-07-11,食品费用,\xe5\xa4" << "第 2 行不是 UTF-8 编码的文字（或在一个字的中间被截断）";
    QTest::newRow("a GB18030 file cut in the middle of a character")
        << gb18030(HeaderText) + gbRow + gbRow.left(gbRow.size() - 3) + "\xb1" << "第 3 行不是 GB18030 编码的文字";
    QTest::newRow("an empty file") << QByteArray() << "是空的，没有可以导入的记录";
    // A byte order mark and one empty line count as an empty file.
    QTest::newRow("a byte order mark and a blank line") << QByteArray("\xEF\xBB\xBF\r\n") << "是空的，没有可以导入的记录";
    QTest::newRow("not the export's header") << QByteArray("a,b\r\n1,2\r\n") << "第一行不是导出时的标题行";
}

void CsvTest::importRefusesWholeFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = ledger.folder() + "/mixed.csv";
    writeFile(path, bytes);
    importFile(path);
    // One box, naming both the reason and the file's path. The preview never opens and nothing is
    // added.
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes.first().text.contains(message), qPrintable(boxes.boxes.first().text));
    QVERIFY2(boxes.boxes.first().text.contains(QDir::toNativeSeparators(path)), qPrintable(boxes.boxes.first().text));
    QVERIFY(!Form1->windows().csvImport().isVisible());
    QCOMPARE(ledger.count(), 0);
}

void CsvTest::commaGroupsWhereThePointIsKnown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("units");   // of the row holding 1,000; -1: refused as ambiguous
    const QString rows = QStringLiteral(",白菜,1,\"1,000\",2009-07-11,食品费用,\r\n,米,1,%1,2009-07-12,食品费用,\r\n");
    // Another amount written with a point shows that the comma groups thousands: 1000 gives
    // 10000000 ten-thousandths.
    QTest::newRow("UTF-8 where the other amounts use a point") << Header + rows.arg("2.50").toUtf8() << qint64(10000000);
    // Nothing shows which character is the decimal point, so "1,000" is refused as ambiguous and
    // the other row is kept.
    QTest::newRow("UTF-8 where nothing shows the decimal point") << Header + rows.arg("3").toUtf8() << qint64(-1);
    // The same rows as GB18030: "1,000" is read as a thousand even though no amount uses a point.
    QTest::newRow("GB18030, as a spreadsheet on a Chinese desktop saves it") << gb18030(HeaderText + rows.arg("3")) << qint64(10000000);
}

void CsvTest::commaGroupsWhereThePointIsKnown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, units);
    // Reads bytes directly into a plan, without a file or a window.
    const ImportPlan plan = readImportBytes(bytes, QStringLiteral("groups.csv"));
    if (units < 0) {
        QCOMPARE(plan.rows.size(), 1);
        QCOMPARE(plan.refused.size(), 1);
        QCOMPARE(plan.refused.first().line, 2);
        QVERIFY(plan.refused.first().reason.contains(QStringLiteral("既可读作 1000，也可读作 1.000")));
        return;
    }
    QCOMPARE(plan.refused.size(), 0);
    QCOMPARE(plan.rows.size(), 2);
    QCOMPARE(plan.rows.first().line, 2);   // still in the file's order
    QCOMPARE(plan.rows.first().amount, units);
}

void CsvTest::importButtonOnlyWithSomethingToAdd()
{
    TestLedger ledger;
    ledger.add("咖啡", "1杯", 18, "2009-07-11", "食品费用", "");
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString refused = ledger.folder() + "/refused.csv";
    writeFile(refused, Header + ",白菜,1,abc,2009-07-11,食品费用,\r\n");
    importFile(refused);
    // The only row was refused, so there is nothing to add.
    QVERIFY(!Form1->windows().csvImport().ui->btnImport->isEnabled());
    const QString held = ledger.folder() + "/held.csv";
    writeFile(held, Header + ",咖啡,1杯,18,2009-07-11,食品费用,\r\n");
    // The only row duplicates the ledger's coffee, and skipping is on, so again nothing to add.
    importFile(held);
    QVERIFY(!Form1->windows().csvImport().ui->btnImport->isEnabled());
    Form1->windows().csvImport().ui->chkSkipDuplicates->setChecked(false);
    // Unchecking skip makes the duplicate addable, and the button follows.
    QVERIFY(Form1->windows().csvImport().ui->btnImport->isEnabled());
    QVERIFY(boxes.boxes.isEmpty());
}

void CsvTest::readOnlyLedgerIsNotBlamedOnALine()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = ledger.folder() + "/one.csv";
    writeFile(path, Header + ",白菜,1,1,2009-07-11,食品费用,\r\n");
    importFile(path);
    Form1->ledger.connection().firstValue(QStringLiteral("PRAGMA query_only=1"));   // the engine refuses every write, as on a read-only file
    Form1->windows().csvImport().ui->btnImport->click();
    // Writes are allowed again so ledger.count can run.
    Form1->ledger.connection().firstValue(QStringLiteral("PRAGMA query_only=0"));
    QCOMPARE(boxes.boxes.size(), 1);
    // A write the engine refuses is not reported as a fault on the row's line.
    QVERIFY2(!boxes.boxes.first().text.contains(QStringLiteral("第 2 行")), qPrintable(boxes.boxes.first().text));
    QCOMPARE(ledger.count(), 0);
}

void CsvTest::readingIsOffTheWindowAndCancellable()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    QByteArray bytes = Header;
    const QByteArray row = ",白菜,1,1.5,2009-07-11,食品费用,一段不算短的备注文字\r\n";
    // Reserves room for all 200,000 rows up front.
    bytes.reserve(Header.size() + row.size() * 200000);
    for (int i = 0; i < 200000; ++i)
        bytes += row;
    const QString path = ledger.folder() + "/large.csv";
    writeFile(path, bytes);
    setFileChoosers({}, [path] { return path; });
    QSignalSpy read(&Form1->windows().csvImport(), &ImportWindow::readingDone);
    Form1->ui->actImportCsv->trigger();
    QVERIFY(Form1->windows().csvImport().isReading());   // the menu item returned while the file is still being read
    // A cancelled read still emits readingDone, and it shows neither the window nor any box.
    Form1->windows().csvImport().cancelReading();
    QVERIFY(read.wait(20000));
    QVERIFY(!Form1->windows().csvImport().isVisible());
    QVERIFY(boxes.boxes.isEmpty());
    // Read to the end, the same file previews every row.
    importFile(path);
    // The count shows every row, with a thousands separator.
    QCOMPARE(Form1->windows().csvImport().ui->lblToAdd->text(), QString("将添加 200,000 条记录。"));
}

void CsvTest::exportRepairsTextThatIsNotUtf8()
{
    TestLedger ledger;
    ledger.add("白菜", "1", 1, "2009-07-11", "食品费用", "");
    ledger.add("萝卜", "1", 2, "2009-07-11", "食品费用", "");
    // Bytes another program stored as text: not UTF-8.
    ledger.exec("UPDATE qian SET 消费备注 = CAST(X'E8FF41' AS TEXT) WHERE 消费类型 = '白菜'");
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString path = ledger.folder() + "/repaired.csv";
    exportAll(path);
    QCOMPARE(boxes.boxes.size(), 1);
    // The notice counts the records whose text was not UTF-8.
    QVERIFY2(boxes.boxes.first().text.contains(QStringLiteral("其中 1 条记录含有不是 UTF-8 的文字")), qPrintable(boxes.boxes.first().text));
    const QByteArray bytes = fileBytes(path);
    // Every byte of the file is valid UTF-8, including the repaired note.
    QVERIFY(QByteArrayView(bytes).isValidUtf8());
    // The file imports again, the note as its replacement characters.
    const ImportPlan plan = readImportBytes(bytes, path);
    QCOMPARE(plan.refused.size(), 0);
    QCOMPARE(plan.rows.size(), 2);
    // The expected note comes from QString::fromUtf8 of the stored bytes, so the export repairs
    // them the same way Qt's decoder does.
    QCOMPARE(plan.rows.first().note, QString::fromUtf8("\xE8\xFF" "A"));
}

void CsvTest::aServerLedgerExportsTheFilesBytes()
{
    LEDGERINE_SERVER_OR_END(url);
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    // The smallest amount, an empty category and a null note.
    ledger.add("车票", "1", 0.0001, "2009-07-12", "", QString());
    // A negative amount with four decimals, a formula-like type and a note with a quote and a
    // comma.
    ledger.add("=1+1", "1", -12.3456, "2009-07-10", QString(), "说\"好\",的");
    for (int i = 0; i < 2100; ++i)   // more than one page of the server's scan
        ledger.add(QStringLiteral("米%1").arg(i), "1", 0.1, "2009-08-01", "食品费用", (i % 3) ? "" : "饭");
    // A null category, which an empty string in add might not give.
    ledger.exec("UPDATE qian SET 消费类别=NULL WHERE 消费类型='=1+1'");
    copyToServer(ledger.file(), url);

    // A separate connection to the file ledger gives the reference bytes each server export must
    // match.
    StoreConnection connection(QStringLiteral("csvtest"), ledger.file());
    CsvStore file(connection);
    const auto fileBytesOf = [&file](const QString &statement, const QVariantMap &parameters) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // An empty progress callback.
        file.exportRows(statement, parameters, out, {});
        return out.data();
    };
    // The whole ledger, through the export as the menu runs it.
    LedgerDocument server{Location::parse(url)};
    const QString path = ledger.folder() + "/all.csv";
    // Takes the listed records whenever the menu offers a list, that is whenever the count is not
    // negative.
    setFileChoosers([&path](qint64 listed) { return ExportTarget{path, listed >= 0}; }, {});
    BoxRecorder boxes;
    runAction([&server] { exportCsv(server, nullptr); });
    QCOMPARE(fileBytes(path), fileBytesOf(QStringLiteral("Select * From qian"), {}));
    // 3 records plus 2,100 gives 2,103.
    QCOMPARE(boxes.texts(), QStringList({"已把 2,103 条记录导出到 " + QDir::toNativeSeparators(path) + "。"}));

    // Listed records: a find's filter gives the bytes of its statement.
    FindCriteria found;
    found.text = QStringLiteral("饭");
    const std::unique_ptr<LedgerStore> store = LedgerStore::open(Location::parse(url), LedgerStore::Hearing::None);
    QBuffer listed;
    listed.open(QIODevice::WriteOnly);
    // The server export of the find's filter must give the bytes the file ledger gives for the
    // same find's statement and parameters.
    QVERIFY(CsvStore::exportRecords(*store, found.filter(), listed, {}));
    QCOMPARE(listed.data(), fileBytesOf(found.listStatement(), found.parameters()));
    // Stopped at the first page, nothing more is written.
    QBuffer stopped;
    stopped.open(QIODevice::WriteOnly);
    // The callback answers false on the first page, so the export reports failure.
    QVERIFY(!CsvStore::exportRecords(*store, {}, stopped, [](qint64) { return false; }));
}

namespace {

QList<qint64> serverIds(LedgerStore &store)
{
    QList<qint64> ids;
    // Scans the whole ledger in id order, 100 records a page. The callback returns true to keep
    // scanning.
    store.scan({}, Order::ById, 100, [&ids](const QList<Record> &page) {
        for (const Record &record : page)
            ids.append(record.id);
        return true;
    });
    return ids;
}

} // namespace

void CsvTest::importAndUndoOnAServerLedger()
{
    LEDGERINE_SERVER_OR_END(url);
    const Location location = Location::parse(url);
    LedgerStore::create(location);
    const std::unique_ptr<LedgerStore> server = LedgerStore::open(location, LedgerStore::Hearing::None);
    server->write([](WriteTx &tx) {
        // One coffee matching the file's first row, so the preview shows one duplicate.
        tx.add({0, "咖啡", "1杯", *Amount::fromDecimal(u"18"), QDate(2009, 7, 11), "食品费用", QString()});
    });
    // Numbered two apart, as when other members add between the import's rows.
    TestServer::psql(url, QStringLiteral("alter table qian alter column 编号 set increment by 2"));
    BoxRecorder boxes;
    LedgerDocument ledger(location);
    ImportWindow window(ledger);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("four.csv"));
    writeFile(path, Header + ",咖啡,1杯,18,2009-07-11,食品费用,\r\n,甲,1,1.10,2009-07-11,食品费用,\r\n"
                             ",乙,1,2.20,2009-07-12,食品费用,\r\n,丙,1,3.30,2009-07-12,食品费用,\r\n");
    QSignalSpy read(&window, &ImportWindow::readingDone);
    window.readFile(path);
    QVERIFY(read.wait(20000));
    QCOMPARE(window.ui->tblDuplicates->model()->rowCount(), 1);   // the server's coffee
    window.ui->btnImport->click();
    // Three records are added; the coffee is skipped.
    QVERIFY2(boxes.texts().value(0).startsWith(QStringLiteral("已导入 3 条记录")), qPrintable(boxes.texts().join(u'\n')));
    // 18 + 1.10 + 2.20 + 3.30 gives 24.60.
    QCOMPARE(server->totals({}).sum.decimal(), QStringLiteral("24.60"));
    // Drops the first id, the coffee's.
    const QList<qint64> imported = serverIds(*server).mid(1);
    QCOMPARE(imported.size(), 3);
    // With an increment of 2, the ids between imported records are left free.
    QCOMPARE(imported[1] - imported[0], 2);

    // Another member's record between two of them, and one of them edited: both stay.
    const qint64 between = imported[0] + 1;
    TestServer::psql(url, QStringLiteral("insert into qian (编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注) "
                                         "values (%1, '别人的', '1', 5, '2009-07-12', '食品费用', '')").arg(between));
    // Edits the second imported record so the undo keeps it.
    TestServer::psql(url, QStringLiteral("update qian set 消费备注 = '改过' where 编号 = %1").arg(imported[1]));
    boxes.boxes.clear();
    boxes.answer = QMessageBox::Yes;
    window.undoLastImport();
    // Two boxes: the confirmation, then the result.
    QCOMPARE(boxes.boxes.size(), 2);
    QVERIFY2(boxes.texts()[0].startsWith(QStringLiteral("撤销上次导入将删除它添加的 2 条记录（仍与导入时完全相同的）。另有 1 条导入后被修改过")),
             qPrintable(boxes.texts()[0]));
    QCOMPARE(boxes.texts()[1], QStringLiteral("已删除上次导入的 2 条记录。导入后被修改过的 1 条记录保留在账本中。"));
    // The coffee, the other member's record and the edited import remain; the first and third
    // imported records are gone.
    QCOMPARE(serverIds(*server), (QList<qint64>{serverIds(*server).first(), between, imported[1]}));
}

void CsvTest::importToolTakesCsvFiles_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("into a file ledger") << false;
    QTest::newRow("into a server ledger") << true;
}

void CsvTest::importToolTakesCsvFiles()
{
    QFETCH(bool, server);
    QTemporaryDir dir;
    // A file ledger in the temporary folder unless the server case replaces it with a url.
    QString ledgerName = dir.filePath(QStringLiteral("qian.mdb"));
    if (server) {
        LEDGERINE_SERVER_OR_END(url);
        ledgerName = url;
    }
    const Location location = Location::parse(ledgerName);
    LedgerStore::create(location);
    const QString csv = dir.filePath(QStringLiteral("two.csv"));
    writeFile(csv, Header + ",甲,1,1.10,2009-07-11,食品费用,\r\n,乙,1,abc,2009-07-11,食品费用,\r\n,丙,1,2.20,2009-07-12,,\r\n");
    // Runs the tool on ledgerName, killing it after 60 seconds. A crash or kill gives code -1;
    // standard output and standard error are returned as one text.
    auto run = [&ledgerName](const QStringList &arguments) {
        QProcess import;
        import.start(QStringLiteral(LEDGERINE_IMPORT), QStringList{QStringLiteral("--ledger"), ledgerName} + arguments);
        if (!import.waitForFinished(60000))
            import.kill();
        return std::make_pair(import.exitStatus() == QProcess::NormalExit ? import.exitCode() : -1,
                              QString::fromUtf8(import.readAllStandardOutput() + import.readAllStandardError()));
    };
    const std::unique_ptr<LedgerStore> store = LedgerStore::open(location, LedgerStore::Hearing::None);

    // A dry run reports what it would add, 1.10 + 2.20 = 3.30, and adds nothing.
    auto [code, said] = run({QStringLiteral("--dry-run"), csv});
    QCOMPARE(code, 0);
    QVERIFY2(said.contains(QStringLiteral("合计：将添加 2 条记录，账本增加 ¥3.30")), qPrintable(said));
    QCOMPARE(store->totals({}).count, 0);

    std::tie(code, said) = run({csv});
    QCOMPARE(code, 0);
    QVERIFY2(said.contains(QStringLiteral("拒绝 第3行")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("合计：已添加 2 条记录")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("账本增加 ¥3.30")), qPrintable(said));
    QCOMPARE(store->totals({}).sum.decimal(), QStringLiteral("3.30"));
    // Again: both are in the ledger now.
    std::tie(code, said) = run({csv});
    QVERIFY2(said.contains(QStringLiteral("合计：已添加 0 条记录")), qPrintable(said));
    QCOMPARE(store->totals({}).count, 2);

    // A bill goes into either ledger the same way, once.
    using namespace BillFixtures;
    const QString bill = dir.filePath(QStringLiteral("alipay.csv"));
    // A bill fixture encoded as GB18030, holding one 9.90 expense row.
    writeFile(bill, BillFixtures::gb18030(alipayApp2023(alipayRow("2023-02-12 21:32:14", "餐饮美食", "美团", "外卖", "支出", "9.90", "交易成功", "A1"))));
    std::tie(code, said) = run({bill});
    QCOMPARE(code, 0);
    QVERIFY2(said.contains(QStringLiteral("合计：已添加 1 条记录")) && said.contains(QStringLiteral("账本增加 ¥9.90")), qPrintable(said));
    // 3.30 + 9.90 gives 13.20.
    QCOMPARE(store->totals({}).sum.decimal(), QStringLiteral("13.20"));
    // Running the same bill again adds nothing.
    std::tie(code, said) = run({bill});
    QCOMPARE(code, 0);
    QVERIFY2(said.contains(QStringLiteral("合计：没有新的记录，账本没有改动。")), qPrintable(said));
    // A file that is neither: refused, the ledger unchanged.
    std::tie(code, said) = run({dir.filePath(QStringLiteral("missing.csv"))});
    QCOMPARE(code, 1);
    QCOMPARE(store->totals({}).count, 3);
}

// Creates the application object and runs every slot test. The moc include after it is needed
// because CsvTest declares Q_OBJECT in this file.
QTEST_MAIN(CsvTest)
#include "tst_csv.moc"
