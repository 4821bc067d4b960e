/*
 * Tests what the program does before its main window opens: where it looks for the ledger, and the
 * start window it shows when none is there. LedgerDirSetting sets the folder variable for one
 * test, and it must exist before ledgerFolder() or enterLedgerFolder() is called, since both read
 * it. startAsTheProgramDoes repeats main()'s steps and lets a callback press one of the window's
 * buttons. tablesOf reads a file's schema on a separate read-only connection, so new ledgers can
 * be compared with one made by makeNewLedger. cleanup clears the ledger chooser after each test,
 * because the chooser set in one test captures that test's locals by reference.
 */
#include "support/TestLedger.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/start/StartWindow.h"
#include "store/sqlite/NewLedger.h"
#include "ui_StartWindow.h"
#include "ui_Unit1.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

namespace {

// Sets LEDGERINE_DIR for a test's life (null: unset) and restores it after.
class LedgerDirSetting
{
public:
    // Saves the old state before changing it. A null value unsets the variable, while a non-null
    // empty QByteArray("") sets it to an empty string, so "unset" and "set but empty" can be
    // tested apart.
    explicit LedgerDirSetting(const QByteArray &value)
        : m_had(qEnvironmentVariableIsSet("LEDGERINE_DIR")), m_previous(qgetenv("LEDGERINE_DIR"))
    {
        if (value.isNull())
            qunsetenv("LEDGERINE_DIR");
        else
            qputenv("LEDGERINE_DIR", value);
    }
    // m_had is needed because qgetenv returns an empty array both for an empty value and for a
    // missing one; without it, a variable that was unset would come back set to empty.
    ~LedgerDirSetting()
    {
        if (m_had)
            qputenv("LEDGERINE_DIR", m_previous);
        else
            qunsetenv("LEDGERINE_DIR");
    }

private:
    bool m_had;
    QByteArray m_previous;
};

// The tables of a ledger file, read on a connection of the test's own.
QStringList tablesOf(const QString &file)
{
    // If the open or the prepare fails, the list stays empty; finalize and close still run, and
    // sqlite3 accepts null handles for both.
    QStringList tables;
    sqlite3 *db = nullptr;
    sqlite3_stmt *read = nullptr;
    // Opening read-only without SQLITE_OPEN_CREATE never creates a missing file. The query skips
    // sqlite's internal tables and sorts by name, so two ledgers compare equal whatever order
    // their tables were made in.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                              -1, &read, nullptr) == SQLITE_OK) {
        while (sqlite3_step(read) == SQLITE_ROW)
            tables.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(read, 0))));
    }
    sqlite3_finalize(read);
    sqlite3_close(db);
    return tables;
}

// What main() does before the main window: the start window when there is no ledger, answered by `press`.
bool startAsTheProgramDoes(const std::function<void(StartWindow &)> &press, bool *shown = nullptr)
{
    // Reset first, so the caller sees false when a ledger is found and the window never appears.
    if (shown)
        *shown = false;
    // Enters the folder and returns true when it already holds a ledger; the window is then
    // skipped, as in main().
    if (enterLedgerFolder())
        return true;
    StartWindow start(ledgerFolder());
    start.show();
    if (shown)
        *shown = true;
    // The window is shown but not exec'd, so the press must finish its accept or reject before it
    // returns; the result is read right after.
    press(start);
    return start.result() == QDialog::Accepted;
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void programLooksWhereTheSettingSays_data();
    void programLooksWhereTheSettingSays();
    void newLedgerIsMadeWhereTheProgramLooks_data();
    void newLedgerIsMadeWhereTheProgramLooks();
    void newLedgerThatCannotBeMadeKeepsTheChoice();
    void openLedgerWorksOnTheChosenFile_data();
    void openLedgerWorksOnTheChosenFile();
    void quitLeavesNothingBehind();
    void windowSaysWhatIsMissingInChinese();
};

// The chooser set in openLedgerWorksOnTheChosenFile captures locals that are gone once that test
// ends.
void StartupTest::cleanup()
{
    StartWindow::setLedgerChooser({});
}

void StartupTest::programLooksWhereTheSettingSays_data()
{
    // The test replaces the "<other>" marker with the encoded absolute path of the sub folder.
    QTest::addColumn<QByteArray>("setting");     // null: unset; "<other>": the other folder
    QTest::addColumn<bool>("ledgerHere");       // a ledger in the current folder
    QTest::addColumn<bool>("ledgerThere");      // a ledger in the other folder
    QTest::addColumn<QString>("looksIn");       // "here" or "other"
    QTest::addColumn<bool>("found");
    QTest::newRow("unset: the current folder") << QByteArray() << true << true << "here" << true;
    QTest::newRow("set but empty: the current folder") << QByteArray("") << true << false << "here" << true;
    // A ledger in the current folder is not used when the setting names another folder, even
    // though that folder has none.
    QTest::newRow("set: its folder wins over the current one's ledger") << QByteArray("<other>") << true << false << "other" << false;
    QTest::newRow("set: its ledger is found from any current folder") << QByteArray("<other>") << false << true << "other" << true;
    // "sub" is relative and is resolved against the current folder, so it must end up at the same
    // sub folder that "<other>" names.
    QTest::newRow("set relative: taken from the current folder") << QByteArray("sub") << false << true << "other" << true;
}

void StartupTest::programLooksWhereTheSettingSays()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, ledgerHere);
    QFETCH(bool, ledgerThere);
    QFETCH(QString, looksIn);
    QFETCH(bool, found);
    TestLedger here(ledgerHere ? TestLedger::Empty : TestLedger::NoFile);
    // other is always here's "sub" folder, so the relative row and the absolute rows point to the
    // same place.
    const QString other = QDir(here.folder()).filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(other));
    if (ledgerThere)
        makeNewLedger(QDir(other).filePath(LedgerFileName), false);
    LedgerDirSetting dir(setting == "<other>" ? QFile::encodeName(other) : setting);

    // Both sides are canonicalized, so symlinked temporary paths still compare equal.
    const QString expected = QDir(looksIn == QLatin1String("here") ? here.folder() : other).canonicalPath();
    QCOMPARE(QDir(ledgerFolder()).canonicalPath(), expected);
    QCOMPARE(enterLedgerFolder(), found);
    // The current folder is checked even when found is false: the folder is entered whether or not
    // a ledger is in it.
    QCOMPARE(QDir::current().canonicalPath(), expected);
}

void StartupTest::newLedgerIsMadeWhereTheProgramLooks_data()
{
    // Relative to here's folder; an empty value leaves the variable unset.
    QTest::addColumn<QString>("setting");   // under the test's folder; empty: unset
    QTest::newRow("the current folder") << "";
    QTest::newRow("LEDGERINE_DIR, an existing folder") << "there";
    // Two levels that do not exist yet, so making a new ledger must create the whole path.
    QTest::newRow("LEDGERINE_DIR, a folder still to be made") << "not/yet";
}

void StartupTest::newLedgerIsMadeWhereTheProgramLooks()
{
    QFETCH(QString, setting);
    TestLedger here(TestLedger::NoFile);
    // "there" is made in advance so that one row covers an existing folder; "not/yet" is not made.
    QVERIFY(QDir(here.folder()).mkdir(QStringLiteral("there")));
    const QString folder = setting.isEmpty() ? here.folder() : QDir(here.folder()).filePath(setting);
    LedgerDirSetting dir(setting.isEmpty() ? QByteArray() : QFile::encodeName(folder));
    BoxRecorder boxes;

    bool shown = false;
    // Clicking New must accept the window, which makes startAsTheProgramDoes return true.
    QVERIFY(startAsTheProgramDoes([](StartWindow &start) { start.ui->btnNew->click(); }, &shown));
    QVERIFY(shown);
    QCOMPARE(boxes.texts(), QStringList());
    const QString file = QDir(folder).filePath(LedgerFileName);
    // After a new ledger is made, the current folder must be the chosen one, as enterLedgerFolder
    // would leave it.
    QCOMPARE(QDir::current().canonicalPath(), QDir(folder).canonicalPath());
    // As ledgerine-init makes it: the bill import's tables too.
    QTemporaryDir reference;
    // The reference is made in a separate temporary folder so it cannot touch the file under test.
    makeNewLedger(reference.filePath(LedgerFileName), false);
    QCOMPARE(tablesOf(file), tablesOf(reference.filePath(LedgerFileName)));
    // Two empty lists, for example after a failed open on both files, would also compare equal;
    // this check rules that out.
    QVERIFY(tablesOf(file).contains(QStringLiteral("qian")));

    // The program then starts on it with no word, and works on it.
    ProgramWindows windows;
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(Form1->ui->dbgrd1->model()->columnCount(), 7);
    QCOMPARE(QFileInfo(ledgerDocument().fileName()).fileName(), LedgerFileName);

    // The next start finds it without asking.
    QVERIFY(startAsTheProgramDoes([](StartWindow &) { QFAIL("asked again"); }, &shown));
    QVERIFY(!shown);
}

void StartupTest::newLedgerThatCannotBeMadeKeepsTheChoice()
{
    // A regular file stands where a parent folder should be, so mkpath fails even for root, which
    // ignores permission bits.
    TestLedger here(TestLedger::NoFile);
    // A file where the folder should be: it cannot be made (the tests may run as root).
    QFile blocker(QDir(here.folder()).filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LedgerDirSetting dir(QFile::encodeName(QDir(blocker.fileName()).filePath(QStringLiteral("ledger"))));
    BoxRecorder boxes;
    StartWindow start(ledgerFolder());
    start.show();
    start.ui->btnNew->click();
    // Exactly one Notice, and it names the folder with native separators, as the user would type
    // it.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].box, int(Box::Notice));
    QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("没有新建账本"))
                 && boxes.boxes[0].text.contains(QDir::toNativeSeparators(ledgerFolder())),
             qPrintable(boxes.boxes[0].text));
    // The window stays open and unaccepted, so the user can still choose Open or Quit.
    QVERIFY(start.isVisible());
    QVERIFY(start.result() != QDialog::Accepted);
}

void StartupTest::openLedgerWorksOnTheChosenFile_data()
{
    // Relative to the other folder; an empty value makes the chooser return a null QString, as a
    // cancelled dialog does.
    QTest::addColumn<QString>("chosen");    // under the other folder; empty: the dialog cancelled
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("said");      // empty: nothing
    QTest::newRow("a qian.mdb elsewhere") << "qian.mdb" << true << "";
    QTest::newRow("the dialog cancelled") << "" << false << "";
    QTest::newRow("a ledger under another name") << "家里.mdb" << false << "请先把它改名为 qian.mdb";
    // This path is never created, so the chooser hands back a file that does not exist.
    QTest::newRow("a qian.mdb that is gone") << "gone/qian.mdb" << false << "找不到账本文件";
}

void StartupTest::openLedgerWorksOnTheChosenFile()
{
    QFETCH(QString, chosen);
    QFETCH(bool, opened);
    QFETCH(QString, said);
    TestLedger here(TestLedger::NoFile);
    // Braces rather than parentheses: LedgerDirSetting dir(QByteArray()) would declare a function.
    LedgerDirSetting dir{QByteArray()};
    QTemporaryDir other;
    // The copy under another name is taken before the insert below, so only qian.mdb holds the
    // extra row.
    makeNewLedger(other.filePath(LedgerFileName), false);
    if (chosen == QStringLiteral("家里.mdb"))
        QVERIFY(QFile::copy(other.filePath(LedgerFileName), other.filePath(chosen)));
    {
        // A record of its own, so the main window shows it was this file it opened.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(other.filePath(LedgerFileName).toUtf8().constData(), &db), SQLITE_OK);
        // One known row, so the grid can show that this exact file was opened.
        sqlite3_exec(db, "INSERT INTO qian (消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注) "
                         "VALUES ('白菜', '2斤', 3.5, '2026-12-01', '食品费用', '')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    QString offered;
    // Replaces the file dialog and records the folder it was started in, which must be the
    // program's own folder.
    StartWindow::setLedgerChooser([&](const QString &folder) {
        offered = folder;
        return chosen.isEmpty() ? QString() : other.filePath(chosen);
    });
    BoxRecorder boxes;

    bool shown = false;
    const bool started = startAsTheProgramDoes([](StartWindow &start) { start.ui->btnOpen->click(); }, &shown);
    QVERIFY(shown);
    QCOMPARE(QDir(offered).canonicalPath(), QDir(here.folder()).canonicalPath());
    QCOMPARE(started, opened);
    if (said.isEmpty()) {
        QCOMPARE(boxes.texts(), QStringList());
    } else {
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes[0].text.contains(said), qPrintable(boxes.boxes[0].text));
    }
    // Whatever the outcome, no ledger file may appear in the program's own folder.
    QVERIFY(!QFile::exists(here.file()));
    // When nothing is opened the current folder stays put; when a file is opened it moves to that
    // file's folder.
    if (!opened) {
        QCOMPARE(QDir::current().canonicalPath(), QDir(here.folder()).canonicalPath());
        return;
    }
    QCOMPARE(QDir::current().canonicalPath(), QDir(other.path()).canonicalPath());
    ProgramWindows windows;
    QCOMPARE(boxes.texts(), QStringList());
    // Only the inserted row, with its item in column 1.
    QCOMPARE(Form1->ui->dbgrd1->model()->rowCount(), 1);
    QCOMPARE(Form1->ui->dbgrd1->model()->index(0, 1).data().toString(), QStringLiteral("白菜"));
}

void StartupTest::quitLeavesNothingBehind()
{
    TestLedger here(TestLedger::NoFile);
    const QString folder = QDir(here.folder()).filePath(QStringLiteral("later"));
    // "later" does not exist, so quitting must neither create it nor leave anything else in here's
    // folder.
    LedgerDirSetting dir(QFile::encodeName(folder));
    BoxRecorder boxes;
    // No shown pointer is passed, which covers the default nullptr path.
    QVERIFY(!startAsTheProgramDoes([](StartWindow &start) { start.ui->btnQuit->click(); }));
    QCOMPARE(boxes.texts(), QStringList());
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(QDir(here.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void StartupTest::windowSaysWhatIsMissingInChinese()
{
    TestLedger here(TestLedger::NoFile);
    LedgerDirSetting dir{QByteArray()};
    StartWindow start(ledgerFolder());
    start.show();
    // A window of its own, with its buttons reachable from the keyboard.
    QVERIFY(start.isWindow());
    // The title is the application name rather than a fixed string.
    QCOMPARE(start.windowTitle(), QCoreApplication::applicationName());
    QVERIFY(start.ui->lblMissing->text().contains(QDir::toNativeSeparators(ledgerFolder())));
    QVERIFY(start.ui->lblMissing->text().contains(LedgerFileName));
    QStringList buttons;
    for (const QPushButton *button : {start.ui->btnNew, start.ui->btnOpen, start.ui->btnQuit})
        buttons.append(button->text());
    // "&" marks each button's mnemonic key, which is what makes it reachable from the keyboard.
    QCOMPARE(buttons, (QStringList{"新建账本(&N)", "打开账本(&O)…", "退出(&Q)"}));
    // Focus starts on New, so the keyboard's default action is to make a ledger.
    QCOMPARE(start.focusWidget(), start.ui->btnNew);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
