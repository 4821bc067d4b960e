/*
 * Tests the main window against a throwaway ledger. Each test declares its TestLedger first, so
 * the windows open on that ledger. It then declares a BoxRecorder, which records message boxes
 * instead of showing them, before ProgramWindows builds the Form windows, so a box raised while
 * the windows are built is recorded too. The tests drive the program as a user would: they emit
 * aboutToShow on the query menu N2 to make it list again, click dialog buttons and trigger
 * actions. They then check the grid's model, the recorded boxes and the ledger file on disk. Cases
 * about the file at its path are skipped when onServerEngine() holds.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/Maker.h"
#include "ui/common/Shell.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/LedgerMaker.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QHeaderView>
#include <QLocale>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <sqlite3.h>

// Creates every window for one test and frees them after it.
static QStringList titles(QAbstractItemModel *model)
{
    // Reads each column's horizontal header, left to right, so a test can compare the grid's
    // columns with the Field names in a single QCOMPARE.
    QStringList result;
    for (int column = 0; column < model->columnCount(); ++column)
        result.append(model->headerData(column, Qt::Horizontal).toString());
    return result;
}

// QTest runs each private slot as one test function, in declaration order. A slot ending in _data
// supplies the rows for the slot of the same name.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void startsListingEveryRecord();
    void startsOnAnEmptyLedger();
    void startsWithoutALedger();
    void queryMenuListsAgainEachTimeItOpens();
    void followsTheLedgerReplacedWhileRunning();
    void menusAreInPlace();
    void noticeLabelOpensTheHomePage();
    void windowsAreCreatedOnceAndPlaced();
    void newerWindowsAreMadeWhenFirstOpened_data();
    void newerWindowsAreMadeWhenFirstOpened();
    void errorReportEndsItsSentence_data();
    void errorReportEndsItsSentence();
    void failuresBecomeTheErrorReport();
};

void MainWindowTest::startsListingEveryRecord()
{
    // The records are added before ProgramWindows is built, so the first listing has to show both
    // of them.
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    ledger.add("电视", "1台", 2999, "2009-07-12", "家用电器", "");
    BoxRecorder boxes;
    ProgramWindows windows;
    waitForGrid();

    // A family ledger's window says which ledger it is (its own suite checks the rest).
    if (onServerEngine())
        QVERIFY2(Form1->windowTitle().startsWith(QStringLiteral("Ledgerine V1.3 — 家庭账本 ")), qPrintable(Form1->windowTitle()));
    else
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Ledgerine V1.3"));
    // The columns are expected in the order Id, Item, Quantity, Amount, Day, Category, Note.
    // Column 0 is held at width 25.
    QAbstractItemModel *grid = Form1->ui->dbgrd1->model();
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(titles(grid), (QStringList{Field::Id, Field::Item, Field::Quantity, Field::Amount, Field::Day,
                                        Field::Category, Field::Note}));
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
    // Amount is column 3 and shows as a plain number: 3.5 stays 3.5, and 2999 gains no decimals.
    QCOMPARE(grid->index(0, 3).data().toString(), QStringLiteral("3.5"));
    QCOMPARE(grid->index(1, 3).data().toString(), QStringLiteral("2999"));
    // Days show in the user's own short format; the store keeps ISO text.
    QCOMPARE(grid->index(0, 4).data().toString(), QLocale().toString(QDate(2009, 7, 11), QLocale::ShortFormat));
    // qry1 is positioned on the first row, which is the earlier record 白菜.
    QCOMPARE(Form1->qry1.fieldByName(Field::Item), QStringLiteral("白菜"));
    // A normal start raises no box at all.
    QVERIFY(boxes.boxes.isEmpty());
}

void MainWindowTest::startsOnAnEmptyLedger()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    waitForGrid();
    QAbstractItemModel *grid = Form1->ui->dbgrd1->model();
    // An empty ledger still yields all seven columns and the width of column 0. Only a missing
    // ledger leaves the model with no columns.
    QCOMPARE(grid->rowCount(), 0);
    QCOMPARE(grid->columnCount(), 7);
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
    QVERIFY(boxes.boxes.isEmpty());
}

void MainWindowTest::startsWithoutALedger()
{
    if (onServerEngine())
        QSKIP("about the ledger file missing from the folder");
    // NoFile starts the program with no ledger at its path. Startup then raises exactly one
    // ErrorReport, whose text names qian.mdb, the init tool and the current folder in native
    // separators.
    TestLedger ledger(TestLedger::NoFile);
    BoxRecorder boxes;
    ProgramWindows windows;
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].box, int(Box::ErrorReport));
    QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("qian.mdb"))
                 && boxes.boxes[0].text.contains(QStringLiteral("ledgerine-init"))
                 && boxes.boxes[0].text.contains(QDir::toNativeSeparators(QDir::currentPath())),
             qPrintable(boxes.boxes[0].text));
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 0);
    QCOMPARE(Form1->ui->dbgrd1->model()->columnCount(), 0);
    // Starting up does not create the missing ledger file.
    QVERIFY(!QFile::exists(ledger.file()));

    // Once the ledger exists, the next listing opens it.
    makeLedger(QStringLiteral("qian.mdb"), false);
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    // Emitting aboutToShow on N2 is how the query menu makes the program list again, and this
    // listing opens the file that now exists. The box count stays at 1, so no new message appears.
    emit Form1->ui->N2->aboutToShow();
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 1);
    QCOMPARE(boxes.boxes.size(), 1);
}

void MainWindowTest::queryMenuListsAgainEachTimeItOpens()
{
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    BoxRecorder boxes;
    ProgramWindows windows;
    // Closing qry1 empties the grid, so the two rows counted later can only come from the
    // relisting.
    Form1->qry1.close();
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 0);
    // This record is written on the test's own connection, not the program's. The program can only
    // see it by querying again.
    ledger.add("苹果", "1斤", 8, "2009-07-12", "食品费用", "水果");   // another program's record
    emit Form1->ui->N2->aboutToShow();
    waitForGrid();
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 2);
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
    // After the relisting, the current row is back on the first record and column 0 is back to
    // width 25.
    QCOMPARE(Form1->ui->dbgrd1->currentIndex().row(), 0);
}

// The items of the file now at the path, read on a connection of the test's own.
static QStringList itemsOnDisk(const QString &file)
{
    // Returns an empty list when the file cannot be opened or the statement cannot be prepared.
    QStringList items;
    sqlite3 *db = nullptr;
    sqlite3_stmt *read = nullptr;
    // Opens the file read-only on a separate sqlite connection, so the list shows what is on disk
    // at that path rather than anything the program's connection holds. Rows come out in 编号 order,
    // which is the order they were added.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT 消费类型 FROM qian ORDER BY 编号", -1, &read, nullptr) == SQLITE_OK) {
        while (sqlite3_step(read) == SQLITE_ROW)
            items.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(read, 0))));
    }
    // Both calls run even after a failure: sqlite3_finalize accepts a null statement, and
    // sqlite3_close must also release a handle that sqlite3_open_v2 returned with an error.
    sqlite3_finalize(read);
    sqlite3_close(db);
    return items;
}

static QStringList itemsInGrid()
{
    QStringList items;
    QAbstractItemModel *grid = Form1->ui->dbgrd1->model();
    for (int row = 0; row < grid->rowCount(); ++row)
        items.append(grid->index(row, 1).data().toString());
    return items;
}

// A backup put back, the file deleted, and put back again, all while the
// program runs: it follows the file at its path and never writes to the old one.
void MainWindowTest::followsTheLedgerReplacedWhileRunning()
{
    if (onServerEngine())
        QSKIP("about the ledger file replaced or deleted at its path");
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    // The copy is taken while only 白菜 exists, so the backup and the live ledger differ once 苹果 is
    // added.
    const QString backup = QDir(ledger.folder()).filePath(QStringLiteral("backup.mdb"));
    QVERIFY(QFile::copy(ledger.file(), backup));
    ledger.add("苹果", "1斤", 8, "2009-07-12", "食品费用", "水果");
    BoxRecorder boxes;
    ProgramWindows windows;
    QCOMPARE(itemsInGrid(), (QStringList{"白菜", "苹果"}));

    // The backup renamed over the ledger.
    QCOMPARE(std::rename(QFile::encodeName(backup).constData(), QFile::encodeName(ledger.file()).constData()), 0);
    emit Form1->ui->N2->aboutToShow();
    QCOMPARE(itemsInGrid(), QStringList{"白菜"});
    // The record is added through Form2 as a user would. The disk check below shows that the write
    // landed in the file now at the path, which holds 白菜 and 香蕉.
    Form2->ui->edt1->setText(QStringLiteral("香蕉"));
    Form2->ui->edt2->setText(QStringLiteral("3根"));
    Form2->ui->edt3->setText(QStringLiteral("4.5"));
    Form2->ui->btn1->click();
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('\n'))));
    QCOMPARE(itemsOnDisk(ledger.file()), (QStringList{"白菜", "香蕉"}));

    // Deleted: the missing-ledger message that names the folder, and an empty grid.
    QVERIFY(QFile::copy(ledger.file(), backup));
    QVERIFY(QFile::remove(ledger.file()));
    emit Form1->ui->N2->aboutToShow();
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("找不到账本文件"))
                 && boxes.boxes[0].text.contains(QDir::toNativeSeparators(QDir::currentPath())),
             qPrintable(boxes.boxes[0].text));
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 0);
    // Adding with no file raises a second box and does not recreate the ledger.
    Form2->ui->btn1->click();
    QCOMPARE(boxes.boxes.size(), 2);
    QVERIFY(!QFile::exists(ledger.file()));

    // Put back: the program carries on without a restart.
    QVERIFY(QFile::rename(backup, ledger.file()));
    emit Form1->ui->N2->aboutToShow();
    QCOMPARE(itemsInGrid(), (QStringList{"白菜", "香蕉"}));
    QCOMPARE(boxes.boxes.size(), 2);
}

void MainWindowTest::menusAreInPlace()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    // Collects each action's text. A separator is an action with empty text, which is why "" marks
    // one in the lists below.
    const auto texts = [](const QList<QAction *> &actions) {
        QStringList result;
        for (QAction *action : actions)
            result.append(action->text());
        return result;
    };
    // The designed items first, in their places; what came later stands below a separator ("").
    QCOMPARE(texts(Form1->ui->mm1->actions()), (QStringList{"每天记帐", "消费查询", "各项计算", "数据", "关于"}));
    QCOMPARE(texts(Form1->ui->N1->actions()), (QStringList{"添加消费", "修改记录", "删除记录", "", "快速记账", "定期消费…", "", "手机记账…"}));
    QCOMPARE(texts(Form1->ui->N2->actions()), (QStringList{"综合查询", "", "查找筛选"}));
    QCOMPARE(texts(Form1->ui->N3->actions()), (QStringList{"按天计算", "按月计算", "", "统计报表", "预算…"}));
    QCOMPARE(texts(Form1->ui->mnuData->actions()), (QStringList{"导出 CSV…", "导入 CSV…", "撤销上次导入",
                                                                "导入账单（支付宝/微信/银行）…", "",
                                                                "立即备份…", "恢复备份…", "打开备份文件夹", "", "打开家庭账本…"}));
    QCOMPARE(texts(Form1->ui->N10->actions()), (QStringList{"版本更新", "关于我"}));
    QCOMPARE(texts(Form1->ui->pm1->actions()), (QStringList{"增加记录", "修改记录", "删除记录", "", "快速记账"}));

    // Each item shows its window, non-modal, the main window still usable.
    const QList<QPair<QAction *, QWidget *>> shows{{Form1->ui->N4, Form2}, {Form1->ui->test1, Form2},
                                                   {Form1->ui->N5, Form3}, {Form1->ui->N6, Form5},
                                                   {Form1->ui->N7, Form6}, {Form1->ui->N8, Form7},
                                                   {Form1->ui->N9, Form8}, {Form1->ui->N11, Form9}};
    // Each window is hidden first, so its visibility proves that this action showed it. N4 and
    // test1 both show Form2.
    for (const auto &[action, window] : shows) {
        window->hide();
        action->trigger();
        QVERIFY2(window->isVisible(), qPrintable(action->text()));
        QVERIFY(!window->isModal());
    }
}

void MainWindowTest::noticeLabelOpensTheHomePage()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    QList<QUrl> opened;
    // The opener records URLs instead of opening them. It is cleared before the QCOMPARE because a
    // failed comparison returns early, which would leave behind a lambda holding a reference to
    // this local list.
    setUrlOpener([&opened](const QUrl &url) { opened.append(url); });
    const QString text = Form1->ui->lbl1->text();
    QVERIFY(text.startsWith(Maker::Name + QStringLiteral("免费程序：")));
    QVERIFY(text.endsWith(QStringLiteral(" 本程序更新速度快点击获取最新版本")));
    QTest::mouseClick(Form1->ui->lbl1, Qt::LeftButton);
    setUrlOpener({});
    QCOMPARE(opened, QList<QUrl>{Maker::HomePage});
}

void MainWindowTest::windowsAreCreatedOnceAndPlaced()
{
    TestLedger ledger;
    BoxRecorder boxes;
    ProgramWindows windows;
    // The main window's position and central size are fixed values, checked once it is exposed.
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QCOMPARE(Form1->pos(), QPoint(276, 158));
    QCOMPARE(Form1->centralWidget()->size(), QSize(518, 426));
    const QList<QPair<QWidget *, QRect>> dialogs{
        {Form2, {540, 316, 205, 243}}, {Form3, {552, 329, 193, 270}}, {Form5, {564, 511, 173, 44}},
        {Form6, {432, 292, 170, 217}}, {Form7, {360, 316, 257, 36}},  {Form8, {456, 365, 280, 135}},
        {Form9, {413, 294, 226, 148}}};
    // Each dialog exists from the start but stays hidden, at a fixed place. Its equal minimum and
    // maximum sizes mean it cannot be resized.
    for (const auto &[dialog, place] : dialogs) {
        QVERIFY(dialog->isHidden());
        QCOMPARE(dialog->pos(), place.topLeft());
        QCOMPARE(dialog->width(), place.width());
        // The About window grows downwards to fit its ten lines in the Chinese face.
        if (dialog == Form9)
            QVERIFY(dialog->height() >= place.height());
        else
            QCOMPARE(dialog->height(), place.height());
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    }
    // A dialog still open when Form1 closes must close with it.
    Form2->show();
    Form1->close();
    QVERIFY2(!Form2->isVisible(), "closing the main window closes every dialog");
}

void MainWindowTest::newerWindowsAreMadeWhenFirstOpened_data()
{
    // Each row pairs an action's object name with the Windows::Kind whose window that action
    // creates.
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("kind");

    QTest::newRow("find") << "actFind" << int(Windows::Kind::Find);
    QTest::newRow("report") << "actReport" << int(Windows::Kind::Report);
    QTest::newRow("quick entry") << "actQuickEntry" << int(Windows::Kind::QuickEntry);
    QTest::newRow("backups") << "actRestoreBackup" << int(Windows::Kind::Backup);
    QTest::newRow("budget") << "actBudget" << int(Windows::Kind::Budget);
    QTest::newRow("recurring expenses") << "actRecurring" << int(Windows::Kind::Recurring);
    QTest::newRow("phone") << "actPhone" << int(Windows::Kind::Phone);
}

void MainWindowTest::newerWindowsAreMadeWhenFirstOpened()
{
    QFETCH(QString, action);
    QFETCH(int, kind);
    TestLedger ledger;
    ledger.add(QStringLiteral("米"), QStringLiteral("1"), 25.5, QStringLiteral("2025-03-04"), QStringLiteral("食品费用"), {});
    BoxRecorder boxes;
    ProgramWindows windows;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    // Without this short wait, start-up work might create a window and make the empty check below
    // fail.
    QTest::qWait(50);   // the start-up work after the first rows has run
    // Lists the index of every Kind, from 0 to Count - 1, whose window has already been made.
    const auto made = [] {
        QList<int> kinds;
        for (int each = 0; each < int(Windows::Kind::Count); ++each) {
            if (Form1->windows().made(Windows::Kind(each)))
                kinds.append(each);
        }
        return kinds;
    };
    QCOMPARE(made(), QList<int>());
    // The action is found by its objectName, which is the string in the data row.
    auto *item = Form1->findChild<QAction *>(action);
    QVERIFY(item);
    item->trigger();
    // Triggering the action makes exactly one window, of the expected kind.
    QCOMPARE(made(), QList<int>{kind});
    // Collects the visible top-level widgets that have Form1 as parent. Only the new window should
    // qualify.
    const QList<QWidget *> shown = [] {
        QList<QWidget *> visible;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget != Form1 && widget->isVisible() && widget->parentWidget() == Form1)
                visible.append(widget);
        }
        return visible;
    }();
    QCOMPARE(shown.size(), 1);
    // Opened again, it is the same window.
    shown.first()->close();
    item->trigger();
    QVERIFY(shown.first()->isVisible());
    QCOMPARE(made(), QList<int>{kind});
    QVERIFY(boxes.boxes.isEmpty());
    Form1->close();
    QVERIFY2(!shown.first()->isVisible(), "closing the main window closes the windows made");
}

void MainWindowTest::errorReportEndsItsSentence_data()
{
    // A full stop is added to a message that ends in a word. None is added after '.', after the
    // Chinese full stop, or in the parenthesis case. An empty message stays empty.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a word gets a full stop") << "disk I/O error" << "disk I/O error.";
    QTest::newRow("a full stop stays single") << "Done." << "Done.";
    QTest::newRow("a closing parenthesis sorts before the stop") << "失败\n(database is locked)"
                                                                 << "失败\n(database is locked)";
    QTest::newRow("a Chinese sentence end needs none") << "账本已损坏。" << "账本已损坏。";
    QTest::newRow("an empty message") << "" << "";
}

void MainWindowTest::errorReportEndsItsSentence()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorReportText(message), shown);
}

void MainWindowTest::failuresBecomeTheErrorReport()
{
    // No windows are built; runAction and stopWithNotice report through the recorded boxes on
    // their own.
    BoxRecorder boxes;
    bool after = false;
    // A thrown exception becomes an ErrorReport captioned with the application name, and its text
    // gains a full stop: 磁盘已满 becomes 磁盘已满.
    runAction([] { throw std::runtime_error("磁盘已满"); });
    // stopWithNotice ends the action at once, so after stays false. It shows a Notice whose text
    // is left as given.
    runAction([&after] {
        stopWithNotice(QStringLiteral("类型不能为空"));
        after = true;
    });
    QVERIFY(!after);
    QCOMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[0].box, int(Box::ErrorReport));
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("磁盘已满."));
    QCOMPARE(boxes.boxes[0].caption, QCoreApplication::applicationName());
    QCOMPARE(boxes.boxes[1].box, int(Box::Notice));
    QCOMPARE(boxes.boxes[1].text, QStringLiteral("类型不能为空"));
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
