/*
 * Checks how a family ledger on a database server is chosen: from the command line and the
 * environment through chosenServerLedger, and through the OpenFamilyLedgerWindow dialog. Settings
 * run in Qt's test mode and are cleared once, and ledgers created on the test server are dropped
 * after each test. Tests that need a server end early through LEDGERINE_SERVER_OR_END when none is
 * given, while the file-path rows run anywhere. The last test follows a typed password from the
 * address into the program's password file, and checks that it appears neither in the opened
 * address nor in the settings.
 */
#include "support/TestLedger.h"
#include "support/TestServer.h"

#include "ui/family/HouseholdJoin.h"
#include "ui/family/OpenFamilyLedgerWindow.h"
#include "ui/start/LedgerChoice.h"
#include "ui_OpenFamilyLedgerWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QFile>

// Choosing a family ledger on a server: on the command line, in the
// environment and in the window 打开家庭账本….
class FamilyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void commandLineChoice_data();
    void commandLineChoice();
    void windowRefusesWhatIsNoLedger_data();
    void windowRefusesWhatIsNoLedger();
    void windowOpensALedgerAndRemembersItsAddress();
};

void FamilyTest::initTestCase()
{
    // Test mode points the standard locations at test folders, so clearing the settings does not
    // touch the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
}

void FamilyTest::cleanup()
{
    // Ledgers a test made fresh on the server are dropped, so the next test starts without them.
    TestServer::dropFreshLedgers();
}

void FamilyTest::commandLineChoice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("chosen");    // the server URL, or empty for the file ledger
    QTest::addColumn<QString>("refused");   // a part of the refusal, or empty

    const QString url = QStringLiteral("postgresql://mum@home.lan/family");
    QTest::newRow("nothing: the file ledger") << QStringList{} << QString() << QString() << QString();
    QTest::newRow("the command line") << QStringList{QStringLiteral("--ledger"), url} << QString() << url << QString();
    QTest::newRow("the environment") << QStringList{} << url << url << QString();
    // Both are given, and the argument wins over the environment.
    QTest::newRow("the command line before the environment")
        << QStringList{QStringLiteral("--ledger"), url} << QStringLiteral("postgresql://dad@x/y") << url << QString();
    // A file path where a server address is expected is refused, and nothing is chosen.
    QTest::newRow("a file path is no family ledger")
        << QStringList{QStringLiteral("--ledger"), QStringLiteral("/tmp/qian.mdb")} << QString() << QString()
        << QStringLiteral("不是家庭账本的地址");
    QTest::newRow("an address missing") << QStringList{QStringLiteral("--ledger")} << QString() << QString()
                                        << QStringLiteral("缺少家庭账本的地址");
}

void FamilyTest::commandLineChoice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(QString, chosen);
    QFETCH(QString, refused);

    // An empty column sets the variable to an empty value; it is unset right after the call so no
    // row leaks into the next.
    qputenv("LEDGERINE_LEDGER", environment.toUtf8());
    QString refusal;
    // The program name is prepended as the first argument, as on a real command line.
    const std::optional<Location> location = chosenServerLedger(QStringList{QStringLiteral("ledgerine")} + arguments,
                                                                &refusal);
    qunsetenv("LEDGERINE_LEDGER");
    QCOMPARE(location ? location->path : QString(), chosen);
    if (refused.isEmpty())
        QCOMPARE(refusal, QString());
    else
        QVERIFY2(refusal.contains(refused), qPrintable(refusal));
}

void FamilyTest::windowRefusesWhatIsNoLedger_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("said");

    QTest::newRow("a file path") << "qian.mdb" << "不是家庭账本的地址";
    QTest::newRow("an empty database") << "empty" << "找不到这个账本";
    QTest::newRow("a wrong member") << "stranger" << "拒绝了这位成员";
}

void FamilyTest::windowRefusesWhatIsNoLedger()
{
    QFETCH(QString, address);
    QFETCH(QString, said);
    // Only the server rows need a running server; the file-path row is refused before any
    // connection.
    if (address != QLatin1String("qian.mdb")) {
        LEDGERINE_SERVER_OR_END(url);
        QUrl server(url);
        // The same server, but a user name it does not accept.
        if (address == QLatin1String("stranger"))
            server.setUserName(QStringLiteral("stranger"));
        address = server.toString();
    }

    BoxRecorder boxes;
    int opened = 0;
    // The open callback counts its calls; none is expected, since each address is refused first.
    OpenFamilyLedgerWindow window(nullptr, [&opened](const Location &) { return ++opened > 0; });
    window.ui->cbbAddress->setEditText(address);
    window.ui->btnsAnswer->button(QDialogButtonBox::Open)->click();

    QCOMPARE(opened, 0);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes.first().text.contains(said), qPrintable(boxes.boxes.first().text));
    // A refused address is not remembered.
    QCOMPARE(OpenFamilyLedgerWindow::rememberedAddresses(), QStringList{});
}

void FamilyTest::windowOpensALedgerAndRemembersItsAddress()
{
    LEDGERINE_SERVER_OR_END(url);
    // A ledger must exist at the address for the window to open it.
    LedgerStore::create(Location::parse(url));
    QUrl withPassword(url);
    // A password typed along with the address, which must end up neither in the opened address nor
    // in the settings.
    withPassword.setPassword(QStringLiteral("typed-secret"));

    BoxRecorder boxes;
    QList<Location> opened;
    OpenFamilyLedgerWindow window(nullptr, [&opened](const Location &ledger) {
        opened.append(ledger);
        return true;
    });
    // The test cluster trusts its own socket: the password is carried, not needed.
    window.ui->cbbAddress->setEditText(withPassword.toString());
    window.ui->btnsAnswer->button(QDialogButtonBox::Open)->click();

    QCOMPARE(boxes.texts(), QStringList{});
    QCOMPARE(window.result(), int(QDialog::Accepted));
    QCOMPARE(opened.size(), 1);
    // The opened address carries no password.
    QVERIFY(!opened.first().path.contains(QStringLiteral("typed-secret")));
    // The address names the program's password file, which holds the password for its owner's eyes only.
    QCOMPARE(QUrlQuery(QUrl(opened.first().path)).queryItemValue(QStringLiteral("passfile")),
             HouseholdJoin::passwordFile());
    QFile passwords(HouseholdJoin::passwordFile());
    QVERIFY(passwords.open(QIODevice::ReadOnly));
    // The password file holds the typed password after a colon, ending its line.
    QVERIFY(passwords.readAll().contains(":typed-secret\n"));
    // Neither the group nor others may read the file.
    QCOMPARE(passwords.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const QStringList remembered = OpenFamilyLedgerWindow::rememberedAddresses();
    QCOMPARE(remembered, QStringList{opened.first().path});
    // Settings were written, so the loop below checks real entries.
    QVERIFY(!QSettings().allKeys().isEmpty());
    for (const QString &key : QSettings().allKeys())
        QVERIFY(!QSettings().value(key).toString().contains(QStringLiteral("typed-secret")));
    // Offered first the next time.
    OpenFamilyLedgerWindow again;
    // A new window offers the remembered address first.
    QCOMPARE(again.ui->cbbAddress->currentText(), remembered.first());
}

QTEST_MAIN(FamilyTest)
#include "tst_family.moc"
