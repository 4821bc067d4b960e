/*
 * Feeds damaged, foreign or misshapen ledger files to the program and checks that each one is
 * reported once in an error box. The file must also stay byte for byte as it was, with nothing
 * written beside it. initTestCase builds one sound ledger of many pages, and the data functions
 * derive the damaged variants from that copy with the helpers below, which work on copies so the
 * member itself is never changed. The first test opens the file through the forms at start-up, the
 * second makes a change before the whole-file look has run, and the third races a save against a
 * look slowed by another connection's exclusive lock.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "store/document/LedgerDocument.h"
#include "store/api/StoreError.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <future>
#include <sqlite3.h>
#include <thread>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares unequal to any
// non-empty expected bytes.
QByteArray readAll(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Truncate drops the old tail when the new bytes are shorter; a failed open or a short write is
// recorded as a test failure.
void writeAll(const QString &file, const QByteArray &bytes)
{
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(bytes), bytes.size());
}

// A ledger file made by SQL of the test's own, returned as bytes.
QByteArray sqliteFile(const char *sql)
{
    QTemporaryDir dir;
    const QByteArray file = dir.filePath(QStringLiteral("made.db")).toUtf8();
    sqlite3 *db = nullptr;
    sqlite3_open(file.constData(), &db);
    // The whole script runs in one call, with no callback and no error text collected.
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The temporary folder is removed when dir leaves scope, so the file is read back here; on any
    // SQL error the result is an empty array rather than a partly built file.
    return result == SQLITE_OK ? readAll(QString::fromUtf8(file)) : QByteArray();
}

QByteArray overwritten(QByteArray bytes, qsizetype at, qsizetype length, char with)
{
    // bytes is a copy, so the caller's array is untouched, and swapping length bytes for length
    // bytes keeps the size: at 36872 with length 200, bytes 36872 to 37071 are replaced.
    bytes.replace(at, length, QByteArray(length, with));
    return bytes;
}

} // namespace

class DamagedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startUpReportsAndLeavesTheFileAlone_data();
    void startUpReportsAndLeavesTheFileAlone();
    void aChangeWaitsForTheLookOverTheFile_data();
    void aChangeWaitsForTheLookOverTheFile();
    void aSaveDuringTheLookTakesItsVerdict_data();
    void aSaveDuringTheLookTakesItsVerdict();

private:
    QByteArray m_ledger;   // a sound ledger of several pages
};

void DamagedTest::initTestCase()
{
    TestLedger ledger;
    // One transaction around all 400 inserts, so they are written in a single commit.
    ledger.exec(QStringLiteral("BEGIN"));
    // The long repeated note makes the 400 rows fill many pages; the days cycle through 01 to 28,
    // so each is a valid July date.
    for (int i = 0; i < 400; ++i)
        ledger.add(QStringLiteral("白菜%1").arg(i), "2斤", 3.5 + i, QStringLiteral("2009-07-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0')),
                   "食品费用", QStringLiteral("蔬菜").repeated(10));
    ledger.exec(QStringLiteral("COMMIT"));
    m_ledger = readAll(ledger.file());
    // More than 16 pages of 4096 bytes puts middle, derived in the data functions, at page 8 or
    // beyond, so the cuts and overwrites there fall well inside the file.
    QVERIFY(m_ledger.size() > 16 * 4096);
}

void DamagedTest::startUpReportsAndLeavesTheFileAlone_data()
{
    QTest::addColumn<QByteArray>("bytes");   // null: a folder named qian.mdb
    QTest::addColumn<QString>("says");

    const qsizetype size = m_ledger.size();
    // Half the size, rounded down to a page boundary: for 80000 bytes, 40000 / 4096 = 9, times
    // 4096 = 36864.
    const qsizetype middle = size / 2 / 4096 * 4096;
    QByteArray jet(2048, '\0');
    jet.replace(0, 20, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20));
    jet.replace(20, 4, QByteArray("\x01\x00\x00\x00", 4));
    QByteArray noise(20000, '\0');
    // A fixed seed gives the same noise on every run, so a failing row can be repeated exactly.
    QRandomGenerator random(7);
    for (char &byte : noise)
        byte = char(random.bounded(256));

    // An empty but non-null array, so a zero-length file is written and the folder branch, keyed
    // on a null array, is not taken.
    QTest::newRow("an empty file") << QByteArray("") << QStringLiteral("没有记帐表 qian");
    QTest::newRow("cut inside the file header") << m_ledger.left(50) << QStringLiteral("已损坏");
    QTest::newRow("cut after the file header") << m_ledger.left(100) << QStringLiteral("已损坏");
    QTest::newRow("cut inside the first page") << m_ledger.left(2000) << QStringLiteral("已损坏");
    QTest::newRow("cut after the first page") << m_ledger.left(4096) << QStringLiteral("已损坏");
    QTest::newRow("cut in the middle") << m_ledger.left(middle + 1000) << QStringLiteral("已损坏");
    QTest::newRow("cut one byte short") << m_ledger.left(size - 1) << QStringLiteral("已损坏");
    QTest::newRow("a page in the middle overwritten") << overwritten(m_ledger, middle, 4096, '\xff') << QStringLiteral("已损坏");
    QTest::newRow("bytes in the middle zeroed") << overwritten(m_ledger, middle + 8, 200, '\0') << QStringLiteral("已损坏");
    QTest::newRow("the file header overwritten") << overwritten(m_ledger, 0, 16, 'x') << QStringLiteral("不是本程序的账本文件");
    QTest::newRow("random bytes") << noise << QStringLiteral("不是本程序的账本文件");
    QTest::newRow("an old database of another kind") << jet << QStringLiteral("不是本程序的账本文件");
    QTest::newRow("a text file") << QStringLiteral("编号,消费类型,消费数量\n1,白菜,2斤\n").toUtf8() << QStringLiteral("不是本程序的账本文件");
    // The null array makes the test create a folder at the ledger's path instead of writing a
    // file.
    QTest::newRow("a folder of that name") << QByteArray() << QStringLiteral("是一个文件夹");
    // These two files are well-formed databases whose content is wrong, so each expects a
    // different report than damaged pages do.
    QTest::newRow("a database without the table")
        << sqliteFile("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes(text) VALUES('x');") << QStringLiteral("没有记帐表 qian");
    QTest::newRow("the table lacks a field")
        << sqliteFile("CREATE TABLE qian(编号 INTEGER PRIMARY KEY, 消费类型 TEXT, 消费数量 TEXT, 消费价格 REAL,"
                      " 消费时间 TEXT, 消费类别 TEXT); INSERT INTO qian(消费类型) VALUES('x');")
        << QStringLiteral("缺少所需的字段");
}

void DamagedTest::startUpReportsAndLeavesTheFileAlone()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);

    // NoFile leaves nothing at the ledger's path, so each row decides what stands there.
    TestLedger ledger(TestLedger::NoFile);
    if (bytes.isNull())
        QVERIFY(QDir(ledger.folder()).mkdir(QStringLiteral("qian.mdb")));
    else
        writeAll(ledger.file(), bytes);

    BoxRecorder boxes;
    CreateForms();
    // Opening looks at the layout and length; every page is looked over once the first rows show.
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QTRY_VERIFY(!boxes.boxes.isEmpty());
    QTest::qWait(100);   // and no second report follows
    // Read before FreeForms, so the checks below need no forms.
    const bool listed = Form1->qry1.isOpen();
    const int rows = Form1->ui->dbgrd1->model()->rowCount();
    FreeForms();

    // Exactly one box: the start-up report and the later whole-file look must not both report.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].box, int(Box::ErrorReport));
    QVERIFY2(boxes.boxes[0].text.contains(says), qPrintable(boxes.boxes[0].text));
    // Neither is the query left open nor is any row shown from the bad file.
    QVERIFY(!listed);
    QCOMPARE(rows, 0);
    if (bytes.isNull()) {
        // The folder stays a folder, and nothing is created inside it.
        QVERIFY(QFileInfo(ledger.file()).isDir());
        QVERIFY(QDir(ledger.file()).isEmpty());
    } else {
        // Equal hashes show the file was neither repaired nor truncated.
        QCOMPARE(QCryptographicHash::hash(readAll(ledger.file()), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
    // Nothing left beside it: no journal, no side file.
    QCOMPARE(QDir(ledger.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("qian.mdb")});
}

// Before the rows have been painted the look over the file has not run: a
// change runs it first and is refused, and the file keeps every byte.
void DamagedTest::aChangeWaitsForTheLookOverTheFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const qsizetype middle = m_ledger.size() / 2 / 4096 * 4096;
    QTest::newRow("a page in the middle overwritten") << overwritten(m_ledger, middle, 4096, '\xff');
    QTest::newRow("bytes in the middle zeroed") << overwritten(m_ledger, middle + 8, 200, '\0');
}

void DamagedTest::aChangeWaitsForTheLookOverTheFile()
{
    QFETCH(QByteArray, bytes);
    TestLedger ledger(TestLedger::NoFile);
    writeAll(ledger.file(), bytes);

    BoxRecorder boxes;
    CreateForms();
    QVERIFY(boxes.boxes.isEmpty());   // the first rows read, unharmed
    Form2->ui->edt1->setText(QStringLiteral("白菜"));
    Form2->ui->edt2->setText(QStringLiteral("1"));
    Form2->ui->edt3->setText(QStringLiteral("2"));
    Form2->ui->btn1->click();
    // Read before FreeForms; the grid is expected to be empty after the refusal, although the
    // first rows had been listed.
    const int rows = Form1->ui->dbgrd1->model()->rowCount();
    FreeForms();

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].box, int(Box::ErrorReport));
    QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("已损坏")), qPrintable(boxes.boxes[0].text));
    QCOMPARE(rows, 0);
    QCOMPARE(QCryptographicHash::hash(readAll(ledger.file()), QCryptographicHash::Sha256),
             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QCOMPARE(QDir(ledger.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("qian.mdb")});
}

// A save made while the worker still looks over the file waits for that
// look's verdict instead of reading every page again beside it.
void DamagedTest::aSaveDuringTheLookTakesItsVerdict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sound");
    const qsizetype middle = m_ledger.size() / 2 / 4096 * 4096;
    QTest::newRow("a sound file: the save lands") << m_ledger << true;
    QTest::newRow("a page overwritten: the save is refused, said once") << overwritten(m_ledger, middle, 4096, '\xff') << false;
}

void DamagedTest::aSaveDuringTheLookTakesItsVerdict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sound);
    TestLedger ledger(TestLedger::NoFile);
    writeAll(ledger.file(), bytes);
    // A bare document without forms; ensureOpen opens its connection before the lock is taken
    // below.
    LedgerDocument document;
    document.connection().ensureOpen();
    QSignalSpy failed(&document, &LedgerDocument::integrityCheckFailed);

    // Another program's write keeps every reader out for a moment: the look is still under way when the save comes.
    std::promise<void> locked;
    // The file name is copied into the lambda, while locked is shared by reference and stays alive
    // because the thread is joined below.
    std::thread writer([file = ledger.file().toUtf8(), &locked] {
        sqlite3 *db = nullptr;
        sqlite3_open(file.constData(), &db);
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        // Signalled only after BEGIN EXCLUSIVE has returned, so the look below starts while the
        // lock is held; the 300 ms hold keeps it waiting as the save arrives.
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    locked.get_future().wait();
    // A process-wide counter, so only the difference counts the looks begun by this test.
    const int looksBefore = StoreConnection::integrityChecksBegun();
    document.checkIntegritySoon();
    QString refused;
    try {
        document.addRecord(expenseValues(QStringLiteral("白菜"), QStringLiteral("1"), 2.0, QStringLiteral("2009-07-11"),
                                         QStringLiteral("食品费用"), QString()));
    } catch (const StoreError &failure) {
        refused = failure.message();
    }
    // Joining first releases the lock before the checks, and a std::thread must be joined before
    // it is destroyed.
    writer.join();
    QTest::qWait(50);   // the look's own end is heard as well

    // One look begun: the save used the running look's verdict instead of starting its own.
    QCOMPARE(StoreConnection::integrityChecksBegun() - looksBefore, 1);
    QCOMPARE(failed.count(), 0);   // the save's refusal is the one report
    if (sound) {
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        // The 400 rows from initTestCase plus the one saved here.
        QCOMPARE(ledger.count(), 401);
    } else {
        QVERIFY2(refused.contains(QStringLiteral("已损坏")), qPrintable(refused));
        // On a damaged file the connection ends up closed, with the file left unchanged.
        QVERIFY(!document.connection().isOpen());
        QCOMPARE(QCryptographicHash::hash(readAll(ledger.file()), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
}

QTEST_MAIN(DamagedTest)
#include "tst_damaged.moc"
