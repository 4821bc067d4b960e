/*
 * Tests the wording and shape of message boxes. It covers a real QMessageBox answered from a
 * timer, the single box raised when a change meets trouble with its backup or its disk, the CSV
 * import's reply to a bill file, and the restore question for two copies made in the same minute.
 * Each test builds a TestLedger, a BoxRecorder and ProgramWindows in that order. Tests install
 * hooks for file choosers, BackupKeeper's clock and its free-space check, and cleanup clears them
 * after every test function. Two cases need root: one mounts a small disk, and the other reruns
 * itself as the user nobody.
 */
#include "support/Privileges.h"
#include "support/TestLedger.h"
#include "store/BillFixtures.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/csv/CsvTransfer.h"
#include "store/sqlite/BackupKeeper.h"
#include "ui_BackupWindow.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <unistd.h>
#include <optional>

namespace {

// Adds one record through 添加消费, as a user would.
void addThroughDialog(const QString &item)
{
    // Fills in the item, a quantity of "1" and an amount of "12.5", then clicks the dialog's save
    // button. This makes the save go through the same path as a user's, backup and message
    // handling included.
    Form2->ui->edt1->setText(item);
    Form2->ui->edt2->setText(QStringLiteral("1"));
    Form2->ui->edt3->setText(QStringLiteral("12.5"));
    Form2->ui->btn1->click();
}

// Records whose long notes make the ledger about a megabyte at 2000.
void fill(TestLedger &ledger, int records)
{
    // The recursive CTE counts i from 1 to records and inserts one row per i. Each row carries a
    // note of 300 x characters, so 2000 rows hold about 600 KB of notes alone. QString::arg only
    // fills %1, so SQLite's '%.300c' is left as it is.
    ledger.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO qian(消费类型,消费数量,消费价格,消费时间,消费类别,消费备注) "
                               "SELECT 'seed-' || i, '1', 1.25, '2026-01-01', '食品费用', printf('%.300c', 'x') FROM n")
                    .arg(records));
}

} // namespace

class MessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void questionsOfferTheAnswersThereAre_data();
    void questionsOfferTheAnswersThereAre();
    void failedChangeIsOneMessage_data();
    void failedChangeIsOneMessage();
    void billGivenToTheCsvImportPointsToTheBillImport_data();
    void billGivenToTheCsvImportPointsToTheBillImport();
    void restoreQuestionTellsCopiesOfOneMinuteApart();
};

void MessagesTest::cleanup()
{
    // Clears the hooks a test may have installed, so no chooser, clock or free-space function
    // carries over into the next test.
    setFileChoosers({}, {});
    BackupKeeper::setClock({});
    BackupKeeper::setFreeSpace({});
}

void MessagesTest::questionsOfferTheAnswersThereAre_data()
{
    // asker picks which confirm function is called. buttons holds the expected standard buttons as
    // an int.
    QTest::addColumn<QString>("asker");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("title");   // empty: the program's name
    QTest::newRow("a new window's question: 是 and 否")
        << "confirm" << int(QMessageBox::Yes | QMessageBox::No) << "";
    QTest::newRow("one written with a caption of its own still carries the program's name")
        << "captioned" << int(QMessageBox::Yes | QMessageBox::No) << "";
    QTest::newRow("the designed windows' question stays as designed")
        << "designed" << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << "Ledgerine:)";
}

// The real box, offscreen: what it offers and how it is titled.
void MessagesTest::questionsOfferTheAnswersThereAre()
{
    QFETCH(QString, asker);
    QFETCH(int, buttons);
    QFETCH(QString, title);
    // The name is fixed so that the expected default title is known.
    QApplication::setApplicationName(QStringLiteral("Ledgerine"));
    QString shownTitle;
    int shownButtons = 0;
    // confirm blocks in the box's own loop, so the answer is given from a timer. It polls every 10
    // ms until the modal box is active, records its title and buttons, then clicks No. It is a
    // std::function so the lambda can reschedule itself through the reference.
    std::function<void()> answer = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, answer);
            return;
        }
        shownTitle = box->windowTitle();
        shownButtons = int(box->standardButtons());
        box->button(QMessageBox::No)->click();
    };
    // Scheduled before the blocking call, so the timer fires inside the box's loop.
    QTimer::singleShot(0, answer);
    const QString text = QStringLiteral("删除这一项？");
    const bool yes = asker == QLatin1String("confirm")     ? confirm(text, nullptr)
                   : asker == QLatin1String("captioned") ? confirm(text, QStringLiteral("恢复备份"), nullptr)
                                                         : confirmAsDesigned(text, QStringLiteral("Ledgerine:)"), nullptr);
    // Since No was clicked, every asker returns false.
    QVERIFY(!yes);
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(shownTitle, title.isEmpty() ? QStringLiteral("Ledgerine") : title);
}

void MessagesTest::failedChangeIsOneMessage_data()
{
    // trouble names what goes wrong. saved says whether the record still lands. said lists phrases
    // that must all appear in the one box.
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("said");   // all in the one box
    // The backup folder cannot be made (a file in its place), the change goes through.
    QTest::newRow("a change saved without its backup")
        << "folder" << true << QStringList{"你的更改照常保存了", "今天的自动备份没有做成"};
    QTest::newRow("a full disk: no backup and no change")
        << "full" << false << QStringList{"磁盘空间已满", "这次操作没有执行", "今天没有做自动备份"};
    QTest::newRow("a read-only ledger in a read-only folder")
        << "read-only" << false << QStringList{"只读", "这次操作没有执行"};
}

void MessagesTest::failedChangeIsOneMessage()
{
    QFETCH(QString, trouble);
    QFETCH(bool, saved);
    QFETCH(QStringList, said);
    // root ignores file permissions, so the read-only row reruns this same case as nobody. It
    // counts as passed only if the child's output holds the PASS line. If the child could not run,
    // the row is skipped and setpriv's output is given as the reason.
    if (trouble == QLatin1String("read-only") && ::geteuid() == 0) {
        // Root writes whatever the permissions say: run this very case as an ordinary user.
        const CaseAsNobody child = runCaseAsNobody(QStringLiteral("tst_messages"), "PASS   : MessagesTest::failedChangeIsOneMessage");
        if (!child.ran)
            QSKIP(qPrintable(QStringLiteral("cannot run as the user nobody here (setpriv: %1)")
                                 .arg(QString::fromLocal8Bit(child.output).trimmed())));
        QVERIFY2(child.passed, child.output.constData());
        return;
    }
    // A real small disk where it can be mounted here (root); else the row is skipped.
    std::optional<SmallTempDisk> disk;
    // The full-disk row needs a mounted SmallTempDisk and is skipped where none can be mounted.
    if (trouble == QLatin1String("full")) {
        disk.emplace();
        if (!disk->mounted())
            QSKIP("a small tmpfs cannot be mounted here");
    }
    TestLedger ledger;
    if (trouble == QLatin1String("full"))
        fill(ledger, 2000);
    const int before = ledger.count();
    // A fixed clock makes the day's automatic backup fall on one known date.
    BackupKeeper::setClock([] { return QDateTime(QDate(2026, 12, 13), QTime(9, 0)); });
    BoxRecorder boxes;
    ProgramWindows windows;
    const QString backups = BackupKeeper::folderOf(ledger.file());
    // A file made at the backup folder's path keeps the folder from being created.
    if (trouble == QLatin1String("folder"))
        QVERIFY(QFile(backups).open(QIODevice::WriteOnly));
    if (trouble == QLatin1String("full")) {
        // Every byte left taken by another file.
        QFile filler(QDir(disk->path()).filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4096-byte blocks until a write comes up short or a flush fails, which leaves the
        // disk full.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    if (trouble == QLatin1String("read-only")) {
        // The ledger becomes read-only, and its folder readable and enterable by the owner only,
        // so no file can be created beside the ledger.
        QFile::setPermissions(ledger.file(), QFile::ReadOwner | QFile::ReadOther);
        QFile::setPermissions(ledger.folder(), QFile::ReadOwner | QFile::ExeOwner);
    }
    // Restores the folder's write permission and deletes the filler even when a QVERIFY returns
    // early, so the ledger's folder can still be cleaned up.
    auto writable = qScopeGuard([&] {
        QFile::setPermissions(ledger.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (disk)
            QFile::remove(QDir(disk->path()).filePath(QStringLiteral("filler")));
    });

    addThroughDialog(QStringLiteral("白菜"));
    // Waits until the backup on the program's connection has finished. Processing events then
    // delivers the message raised at its end.
    QTRY_VERIFY(!BackupKeeper::isRunning(Form1->ledger.connection()));
    QCoreApplication::processEvents();
    QVERIFY2(boxes.boxes.size() == 1, qPrintable(boxes.texts().join(QStringLiteral("\n----\n"))));
    // A saved change gets a Notice, while a change that was not applied gets an ErrorReport.
    QCOMPARE(boxes.boxes[0].box, int(saved ? Box::Notice : Box::ErrorReport));
    QCOMPARE(boxes.boxes[0].caption, QCoreApplication::applicationName());
    for (const QString &part : said)
        QVERIFY2(boxes.boxes[0].text.contains(part), qPrintable(boxes.boxes[0].text));
    // When nothing was applied, the box must not also say that the change was saved.
    if (!saved)
        QVERIFY2(!boxes.boxes[0].text.contains(QStringLiteral("照常保存")), qPrintable(boxes.boxes[0].text));
    // The guard is dismissed and its work done here, so the final count runs with the folder
    // writable and the disk freed.
    writable.dismiss();
    QFile::setPermissions(ledger.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (disk)
        QFile::remove(QDir(disk->path()).filePath(QStringLiteral("filler")));
    // The ledger grows by one record only when the change was saved.
    QCOMPARE(ledger.count(), before + (saved ? 1 : 0));
}

void MessagesTest::billGivenToTheCsvImportPointsToTheBillImport_data()
{
    using namespace BillFixtures;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("said");
    // BillFixtures builds one bill row, which is then wrapped in a full bill export and encoded as
    // GB18030.
    const QString row = alipayRow("2023-01-31 12:00:00", "餐饮美食", "面馆", "牛肉面", "支出", "25.00", "交易成功", "O1");
    QTest::newRow("an Alipay bill") << "alipay.csv" << gb18030(alipayApp2023(row)) << "支付宝导出的账单";
    QTest::newRow("a WeChat Pay CSV bill")
        << "wechat.csv"
        << wechatCsv(QStringLiteral("2024-03-02 12:00:00,商户消费,店,/,支出,¥9.90,零钱,支付成功,W1,M1,/\n")).toUtf8()
        << "微信导出的账单";
    QTest::newRow("a WeChat Pay workbook")
        << "wechat.xlsx"
        << xlsx(wechatSheetHead(false) << QStringList{"2025-08-09 13:25:22", "商户消费", "店", "/", "支出", "¥9.90", "零钱", "支付成功", "W1", "M1", "/"})
        << "微信导出的账单";
    // Neither a bill nor the program's CSV: what the CSV import found stays the answer.
    QTest::newRow("some other table") << "other.csv" << QByteArray("日期,金额\n2024-01-01,3\n") << "不是导出时的标题行";
}

void MessagesTest::billGivenToTheCsvImportPointsToTheBillImport()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, said);
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    // The file is written into the ledger's folder. The second chooser returns its path, so the
    // import opens that file without asking.
    const QString path = QDir(ledger.folder()).filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    setFileChoosers({}, [path] { return path; });
    // The spy is attached before the trigger so that readingDone cannot be missed. The wait allows
    // up to 20 s for the file to be read.
    QSignalSpy read(&Form1->windows().csvImport(), &ImportWindow::readingDone);
    Form1->ui->actImportCsv->trigger();
    QVERIFY(read.wait(20000));
    QCOMPARE(boxes.boxes.size(), 1);
    const QString text = boxes.boxes[0].text;
    QVERIFY2(text.contains(said) && text.contains(QStringLiteral("没有导入任何记录")), qPrintable(text));
    // Only the three bill files get the pointer to 数据 → 导入账单. The plain table gets only the CSV
    // import's own complaint.
    QCOMPARE(text.contains(QStringLiteral("数据 → 导入账单")), name != QLatin1String("other.csv"));
    // Nothing is imported in any row.
    QCOMPARE(ledger.count(), 0);
}

// Two copies of one minute: the day's copy and one saved by 立即备份 a few seconds later.
void MessagesTest::restoreQuestionTellsCopiesOfOneMinuteApart()
{
    TestLedger ledger;
    ledger.add("白菜", "1", 3.5, "2027-03-06", "食品费用", "");
    // With the clock at 11:00 on the same day, both copies count as earlier the same day.
    BackupKeeper::setClock([] { return QDateTime(QDate(2027, 3, 6), QTime(11, 0)); });
    const QString backups = BackupKeeper::folderOf(ledger.file());
    QVERIFY(QDir().mkpath(backups));
    // The two names differ only by seconds within 10:00, and the first carries a -now suffix.
    const QStringList names{QStringLiteral("qian-2027-03-06-100005-now.mdb"), QStringLiteral("qian-2027-03-06-100000.mdb")};
    for (const QString &name : names)
        QVERIFY(QFile::copy(ledger.file(), QDir(backups).filePath(name)));
    BoxRecorder boxes;
    // Each question is answered No, so no restore happens and the ledger keeps its single record.
    boxes.answer = QMessageBox::No;
    ProgramWindows windows;
    Form1->ui->actRestoreBackup->trigger();
    QTableWidget *table = Form1->windows().backup().ui->tblBackups;
    QCOMPARE(table->rowCount(), 2);
    QStringList questions;
    // Each row is selected and restore is clicked on it. Every click has to add exactly one
    // Confirmation box captioned with the application name.
    for (int row = 0; row < 2; ++row) {
        table->selectRow(row);
        Form1->windows().backup().ui->btnRestore->click();
        QVERIFY2(boxes.boxes.size() == row + 1, qPrintable(boxes.texts().join('\n')));
        QCOMPARE(boxes.boxes[row].box, int(Box::Confirmation));
        QCOMPARE(boxes.boxes[row].caption, QCoreApplication::applicationName());
        questions.append(boxes.boxes[row].text);
    }
    // Both questions show the same minute, 2027-03-06 10:00, so they can only differ by naming
    // their own file and kind.
    QVERIFY2(questions[0] != questions[1], qPrintable(questions.join('\n')));
    QVERIFY(questions[0].contains(QStringLiteral("2027-03-06 10:00")) && questions[1].contains(QStringLiteral("2027-03-06 10:00")));
    // Each names its file and its kind; newest first.
    QVERIFY2(questions[0].contains(names[0]) && questions[0].contains(BackupKeeper::kindText(BackupKeeper::Kind::Manual)),
             qPrintable(questions[0]));
    QVERIFY2(questions[1].contains(names[1]) && questions[1].contains(BackupKeeper::kindText(BackupKeeper::Kind::BeforeFirstChange)),
             qPrintable(questions[1]));
    QCOMPARE(ledger.count(), 1);
}

QTEST_MAIN(MessagesTest)
#include "tst_messages.moc"
