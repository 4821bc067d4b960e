/*
 * Tests the version check that runs when N10 is opened or N14 is triggered. Program sets up one
 * run of it: a test ledger, a box recorder, a local HTTP server answering the version path and the
 * visit path, and a temporary app folder. It installs these through global setters and an ended
 * hook, and clears them again in its destructor. check() waits until the hook counter goes up by
 * one, so each test step acts on a finished check. placeUpdater writes a shell script named like
 * the updater that adds its argument count to a record file each time it runs, so the tests can
 * tell whether, how often and with which arguments it was started.
 */
#include "support/LocalHttpServer.h"
#include "support/TestLedger.h"

#include "ui/common/Forms.h"
#include "ui/common/Shell.h"
#include "ui/common/Skin.h"
#include "ui/common/VersionCheck.h"
#include "ui_Unit1.h"
#include "ui_Unit9.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <optional>

class VersionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsOnlyANewerVersion_data();
    void reportsOnlyANewerVersion();
    void saysWhenTheUpdaterCannotStart_data();
    void saysWhenTheUpdaterCannotStart();
    void everyOpeningIsAFullCheck();
    void aBurstOfClicksMakesOneCheck();
    void aboutWindowShowsTheMakersLines();
};

namespace {

const QString LabelNotice = QStringLiteral("版本有更新啦！请启动版本更新 最新版本是:");
const QString BoxNotice = QStringLiteral("版本有更新！最新版本是:");

// The program on a ledger of its own, its site on 127.0.0.1 and its folder a
// temporary one, where an updater script records each start.
struct Program {
    // Members are built in order and destroyed in reverse, so the windows come after the ledger,
    // recorder, server and folder they need, and go away before them.
    TestLedger ledger;
    BoxRecorder boxes;
    LocalHttpServer site;
    QTemporaryDir folder;
    ProgramWindows windows;
    int checksEnded = 0;

    explicit Program(const QByteArray &versionAnswer)
    {
        // Without an answer for the version path the request stays pending;
        // aBurstOfClicksMakesOneCheck relies on this.
        if (!versionAnswer.isEmpty())   // otherwise the check waits until the test answers
            site.answer("/banben/ledgerine.asp", versionAnswer);
        site.answer("/down/ip.asp", LocalHttpServer::reply(200, "visited"));
        setVersionSite(site.site());
        setAppFolderOverride(folder.path() + QLatin1Char('/'));
        // The hook captures this, so the destructor clears it before anything else, before the
        // Program is gone.
        setVersionCheckEndedHook([this] { ++checksEnded; });
    }
    ~Program()
    {
        setVersionCheckEndedHook({});
        setVersionSite({});
        setAppFolderOverride({});
    }

    QString updater() const { return folder.filePath(QStringLiteral("updata.exe")); }
    QString startRecord() const { return folder.filePath(QStringLiteral("started")); }
    // What the updater script wrote: a line with its argument count for each start.
    QByteArray starts() const
    {
        QFile file(startRecord());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void placeUpdater(QFile::Permissions permissions)
    {
        QFile script(updater());
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The record path is single-quoted inside the script; "$#" writes the number of arguments
        // the updater got.
        script.write("#!/bin/sh\necho \"$#\" >> '" + startRecord().toUtf8() + "'\n");
        script.close();
        // Without ExeOwner the script cannot run, which is how saysWhenTheUpdaterCannotStart makes
        // the start fail.
        QVERIFY(script.setPermissions(permissions));
    }

    // Opens "关于" (or chooses "版本更新") and waits until the check has acted.
    static void clickAbout()
    {
        // Popped up and closed straight away, so nothing stays open while the test waits.
        Form1->ui->N10->popup(QPoint(0, 0));
        Form1->ui->N10->close();
    }
    void openAbout() { check(clickAbout); }
    void chooseUpdate() { check([] { Form1->ui->N14->trigger(); }); }
    void check(const std::function<void()> &choose)
    {
        // Waits for exactly one more ended check, for at most 30000 ms, so a slow check does not
        // make the test move on too early.
        const int before = checksEnded;
        choose();
        QTRY_COMPARE_WITH_TIMEOUT(checksEnded, before + 1, 30000);
    }
};

const QFile::Permissions Runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

void VersionTest::initTestCase()
{
    // Applied once before any test, so the label is measured with the look the program uses.
    applySkin(*qApp);
}

void VersionTest::reportsOnlyANewerVersion_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");   // empty: no newer version

    // The reply is trimmed of blanks, cut at a zero byte, and then compared with "1.3"; a match
    // means no update.
    QTest::newRow("exactly 1.3 is no update") << LocalHttpServer::reply(200, "1.3") << QString();
    QTest::newRow("1.3 with blanks and a line break is still no update")
        << LocalHttpServer::reply(200, " 1.3\r\n") << QString();
    QTest::newRow("1.3 followed by a zero byte and more bytes is no update")
        << LocalHttpServer::reply(200, QByteArray("1.3\0junk", 8)) << QString();
    QTest::newRow("another version is announced and starts the updater")
        << LocalHttpServer::reply(200, "1.4\r\n") << QStringLiteral("1.4");
    QTest::newRow("an empty reply is no update") << LocalHttpServer::reply(200, "") << QString();
    QTest::newRow("a failed request is no update, whatever its body")
        << LocalHttpServer::reply(404, "1.4") << QString();
    // Markup stays literal text and the line break becomes one space.
    QTest::newRow("markup in the reply is shown as text, on one line")
        << LocalHttpServer::reply(200, "<b>1.4</b>\n<img src=\"x.png\">")
        << QStringLiteral("<b>1.4</b> <img src=\"x.png\">");
    // "1.4 " is 4 characters plus 60 x's, which gives the 64 that are kept.
    QTest::newRow("a long reply shows only its first 64 characters")
        << LocalHttpServer::reply(200, "1.4 " + QByteArray(200, 'x')) << QStringLiteral("1.4 ") + QString(60, u'x');
}

void VersionTest::reportsOnlyANewerVersion()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);
    Program program(answer);
    program.placeUpdater(Runnable);
    QLabel *label = Form1->ui->lbl1;
    // Saved so a reply with no newer version can be shown to leave the label as it was.
    const QString makersNotice = label->text();

    program.openAbout();
    if (shown.isEmpty()) {
        QCOMPARE(label->text(), makersNotice);
    } else {
        // The whole notice, or as much as fits, cut with an ellipsis.
        const QString notice = LabelNotice + shown;
        // Accepts either the whole notice or a prefix of it ending in an ellipsis; chopped(1)
        // drops the ellipsis before comparing.
        QVERIFY2(label->text() == notice
                     || (label->text().endsWith(u'…') && notice.startsWith(label->text().chopped(1))),
                 qPrintable(label->text()));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        // Plain text, so the markup row shows its tags instead of rendering them.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    program.chooseUpdate();
    QCOMPARE(program.boxes.texts(), shown.isEmpty() ? QStringList() : QStringList{BoxNotice + shown});
    if (shown.isEmpty()) {
        QVERIFY(!QFile::exists(program.startRecord()));
    } else {
        // The detached updater writes its record when it gets to run.
        QTRY_COMPARE_WITH_TIMEOUT(program.starts(), QByteArray("0\n"), 30000);   // started once, with no arguments
    }
}

void VersionTest::saysWhenTheUpdaterCannotStart_data()
{
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QFile::Permissions>("permissions");

    // Permissions do not matter when no script is placed.
    QTest::newRow("no updater beside the program") << false << QFile::Permissions();
    QTest::newRow("an updater that may not run") << true << (QFile::ReadOwner | QFile::WriteOwner);
}

void VersionTest::saysWhenTheUpdaterCannotStart()
{
    QFETCH(bool, placed);
    QFETCH(QFile::Permissions, permissions);
    Program program(LocalHttpServer::reply(200, "1.4"));
    if (placed)
        program.placeUpdater(permissions);

    program.chooseUpdate();
    // First the version notice, then a second box with the updater's full path, in that order.
    QCOMPARE(program.boxes.texts(),
             QStringList({BoxNotice + QStringLiteral("1.4"),
                          QStringLiteral("无法启动版本更新程序：%1\n请确认它在本程序所在的文件夹中，并且可以运行。")
                              .arg(program.updater())}));
    QVERIFY(!QFile::exists(program.startRecord()));
}

void VersionTest::everyOpeningIsAFullCheck()
{
    // Held by a unique_ptr so the program can end mid-test and the cleared globals can be checked.
    auto program = std::make_unique<Program>(LocalHttpServer::reply(200, "1.4"));
    program->openAbout();
    // A new answer between the two openings: the second opening must fetch again, not reuse 1.4.
    program->site.answer("/banben/ledgerine.asp", LocalHttpServer::reply(200, "1.5"));
    program->openAbout();

    const QList<QByteArray> oneCheck{"/banben/ledgerine.asp", "/down/ip.asp"};
    // Each check asks for the version path and then the visit path.
    QCOMPARE(program->site.paths(), oneCheck + oneCheck);
    QCOMPARE(Form1->ui->lbl1->text(), LabelNotice + QStringLiteral("1.5"));
    QCOMPARE(VisitReply, QStringLiteral("visited"));

    program.reset();   // the program ends
    // QStringList(4) is four empty strings, so all four globals must be empty once the program
    // ends.
    QCOMPARE(QStringList({CurrentVersion, LatestVersion, AppFolder, VisitReply}), QStringList(4));
}

void VersionTest::aBurstOfClicksMakesOneCheck()
{
    // Braces avoid the declaration a parenthesized QByteArray() would make. The empty answer keeps
    // the first check waiting.
    Program program{QByteArray()};
    program.placeUpdater(Runnable);
    // "关于" opened and "版本更新" chosen three times while the first check still waits.
    Program::clickAbout();
    for (int click = 0; click < 3; ++click)
        Form1->ui->N14->trigger();
    Program::clickAbout();
    // Only one request reaches the server; the later wait and recheck catch any duplicate that is
    // late.
    QTRY_COMPARE(program.site.paths(), QList<QByteArray>{"/banben/ledgerine.asp"});
    QTest::qWait(200);
    QCOMPARE(program.site.paths(), QList<QByteArray>{"/banben/ledgerine.asp"});

    // Answering now lets the single pending check finish.
    program.site.answer("/banben/ledgerine.asp", LocalHttpServer::reply(200, "1.4"));
    QTRY_COMPARE_WITH_TIMEOUT(program.checksEnded, 1, 30000);
    QTest::qWait(200);
    QCOMPARE(program.site.paths(), (QList<QByteArray>{"/banben/ledgerine.asp", "/down/ip.asp"}));
    // One box and, below, one updater start, even though N14 was triggered three times.
    QCOMPARE(program.boxes.texts(), QStringList{BoxNotice + QStringLiteral("1.4")});
    QCOMPARE(Form1->ui->lbl1->text(), LabelNotice + QStringLiteral("1.4"));
    QTRY_COMPARE_WITH_TIMEOUT(program.starts(), QByteArray("0\n"), 30000);
    QTest::qWait(500);
    QCOMPARE(program.starts(), QByteArray("0\n"));   // started once

    // Once it has ended, the next opening is a check of its own.
    program.openAbout();
    // Two more requests (four in all), so the next opening after the burst was a full check again.
    QCOMPARE(program.site.paths().size(), 4);
}

void VersionTest::aboutWindowShowsTheMakersLines()
{
    TestLedger ledger;
    BoxRecorder boxes;
    QList<QUrl> opened;
    // URLs are recorded rather than opened; the lambda captures opened by reference.
    setUrlOpener([&](const QUrl &url) { opened.append(url); });
    // Held in an optional so the windows can be destroyed before the URL opener, which refers to
    // opened, is cleared.
    std::optional<ProgramWindows> windows(std::in_place);

    Form1->ui->N11->trigger();
    QVERIFY(Form9->isVisible());
    QCOMPARE(Form9->windowTitle(), QStringLiteral("关于我们"));
    QLabel *label = Form9->ui->lbl1;
    const QStringList lines{
        QStringLiteral("                        关于本程序"),
        QStringLiteral(" "),
        QStringLiteral("          一个小小的记帐本 简单实用！"),
        QStringLiteral("  "),
        QStringLiteral("    你使用的是 Ledgerine 工作室免费产品！"),
        QString(),
        QStringLiteral("       更多免费程序访问："),
        QString(),
        QStringLiteral("       https://ledgerine.example/"),
        QStringLiteral("       https://ledgerine.example/free/"),
    };
    // The lines are joined with CRLF; the leading spaces are part of the expected text.
    QCOMPARE(label->text(), lines.join(QStringLiteral("\r\n")));
    // Every line is seen whole.
    QVERIFY(label->sizeHint().width() <= label->geometry().right() + 1);
    QVERIFY(label->sizeHint().height() <= label->height());
    QVERIFY(label->geometry().bottom() < Form9->height());

    QTest::mouseClick(label, Qt::LeftButton);
    QTest::keyClick(label, Qt::Key_Return);
    // Both the click and Return open the second link, which gives two equal URLs.
    QCOMPARE(opened, QList<QUrl>(2, QUrl(QStringLiteral("https://ledgerine.example/free/"))));

    windows.reset();
    setUrlOpener({});
}

QTEST_MAIN(VersionTest)
#include "tst_version.moc"
