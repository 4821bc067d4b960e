/*
 * Drives the program's windows against a ledger of two records and watches the shared ledger
 * document's signals. Before every test, init builds a fresh ledger, a box recorder that answers
 * Yes and the program windows; cleanup deletes them in reverse order and clears any fixed clock.
 * The tests check that adding, modifying and deleting through the dialogs each raise one changed
 * signal naming the days touched. They also check that a file replaced under the same name raises
 * replaced with a newer generation, and that the find and report windows fill in the same dates
 * and total for each named period.
 */
#include "support/TestLedger.h"

#include "ledger/Period.h"
#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui_FindWindow.h"
#include "ui_ReportWindow.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"
#include "ui_Unit5.h"

#include <QSignalSpy>
#include <QTest>

// QSignalSpy can record LedgerChange arguments only with the type declared here and registered in
// init.
Q_DECLARE_METATYPE(LedgerChange)

namespace {

LedgerChange lastChange(const QSignalSpy &spy)
{
    // Expects at least one caught emission whose first argument holds a LedgerChange.
    return spy.last().at(0).value<LedgerChange>();
}

} // namespace

// The ledger document hears every change, whichever window makes it, and
// every window counts the same days for the same named period.
class DocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void changesOfTheDesignedDialogsAreHeard_data();
    void changesOfTheDesignedDialogsAreHeard();
    void aLedgerSwappedInIsHeardAsReplaced();
    void findAndReportCountTheSamePeriod_data();
    void findAndReportCountTheSamePeriod();

private:
    TestLedger *m_ledger = nullptr;
    BoxRecorder *m_boxes = nullptr;
    ProgramWindows *m_windows = nullptr;
};

void DocumentTest::init()
{
    qRegisterMetaType<LedgerChange>();
    m_ledger = new TestLedger();
    // The first record, dated 2009-07-11, is the one the modify and delete rows address as 1; the
    // second, on 2009-07-12, is left alone by every row.
    m_ledger->add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    m_ledger->add("公交", "1", 2, "2009-07-12", "交通费用", "");
    m_boxes = new BoxRecorder();
    // Every question box is answered Yes, so no confirmation stops a dialog.
    m_boxes->answer = QMessageBox::Yes;
    m_windows = new ProgramWindows();
}

void DocumentTest::cleanup()
{
    // Removes the fixed time set by findAndReportCountTheSamePeriod, so later tests see the real
    // clock.
    Clock::set({});
    // Deleted in reverse order of creation, windows before the recorder and the ledger they use.
    delete m_windows;
    delete m_boxes;
    delete m_ledger;
}

void DocumentTest::changesOfTheDesignedDialogsAreHeard_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<QDate>>("days");
    QTest::newRow("an added record: its day")
        << "add" << int(LedgerChange::Added) << QList<QDate>{QDate(2009, 8, 1)};
    QTest::newRow("a record moved to another day: the day it left and the day it came to")
        << "modify" << int(LedgerChange::Changed) << QList<QDate>{QDate(2009, 7, 11), QDate(2009, 8, 1)};
    QTest::newRow("a deleted record: the day it had")
        << "delete" << int(LedgerChange::Removed) << QList<QDate>{QDate(2009, 7, 11)};
}

void DocumentTest::changesOfTheDesignedDialogsAreHeard()
{
    QFETCH(QString, dialog);
    QFETCH(int, kind);
    QFETCH(QList<QDate>, days);
    QSignalSpy changed(&ledgerDocument(), &LedgerDocument::changed);
    const TypedRecord record{QStringLiteral("西瓜"), QStringLiteral("1"), QStringLiteral("8"), QDate(2009, 8, 1),
                             QStringLiteral("食品费用"), QString()};
    if (dialog == QLatin1String("add")) {
        typeRecord(*Form2->ui, record);
        Form2->ui->btn1->click();
    } else if (dialog == QLatin1String("modify")) {
        Form3->ui->Edit1->setText(QStringLiteral("1"));
        typeRecord(*Form3->ui, record);
        Form3->ui->btn1->click();
    } else {
        Form5->ui->Edit1->setText(QStringLiteral("1"));
        Form5->ui->btn1->click();
    }
    // A failure box means no change will come, so its text is shown instead of a bare timeout.
    QVERIFY2(m_boxes->texts().filter(QStringLiteral("失败")).isEmpty(), qPrintable(m_boxes->texts().join('\n')));
    // The signal may arrive after the click returns, so the spy waits for it.
    QVERIFY(changed.wait());
    QCOMPARE(changed.size(), 1);
    const LedgerChange change = lastChange(changed);
    QCOMPARE(change.kinds, kind);
    QVERIFY(!change.allDays);
    // Compared as sets, since a move yields two days in no fixed order.
    QCOMPARE(QSet<QDate>(days.cbegin(), days.cend()), change.days);
    QVERIFY(change.touches(days.first(), days.first()));
    // 2009-07-12 is the untouched second record's day, so no row's change may touch it.
    QVERIFY(!change.touches(QDate(2009, 7, 12), QDate(2009, 7, 12)));
}

void DocumentTest::aLedgerSwappedInIsHeardAsReplaced()
{
    LedgerDocument &document = ledgerDocument();
    const quint64 before = document.generation();
    QSignalSpy replaced(&document, &LedgerDocument::replaced);
    // Another program puts a different ledger under the same name.
    {
        // The other ledger is copied out while it exists; its own file goes when it leaves the
        // block.
        TestLedger other;
        other.add("房租", "1", 3000, "2009-07-01", "住房费用", "");
        QVERIFY(QFile::copy(other.file(), m_ledger->folder() + QStringLiteral("/swapped.mdb")));
    }
    // Remove, then rename, so the other ledger's file ends up at the very path the document uses.
    QVERIFY(QFile::remove(m_ledger->file()));
    QVERIFY(QFile::rename(m_ledger->folder() + QStringLiteral("/swapped.mdb"), m_ledger->file()));
    // Listing reads the file again, which is where the replacement is noticed.
    document.listAll();
    QVERIFY(replaced.wait());
    QVERIFY(document.generation() > before);
    // The signal carries the document's new generation number.
    QCOMPARE(replaced.last().at(0).toULongLong(), document.generation());
}

void DocumentTest::findAndReportCountTheSamePeriod_data()
{
    QTest::addColumn<QString>("findButton");
    QTest::addColumn<int>("reportPreset");
    QTest::newRow("本月") << "btnThisMonth" << int(PeriodPreset::ThisMonth);
    QTest::newRow("上月") << "btnLastMonth" << int(PeriodPreset::LastMonth);
    QTest::newRow("今年") << "btnThisYear" << int(PeriodPreset::ThisYear);
    QTest::newRow("去年") << "btnLastYear" << int(PeriodPreset::LastYear);
}

void DocumentTest::findAndReportCountTheSamePeriod()
{
    QFETCH(QString, findButton);
    QFETCH(int, reportPreset);
    // The 10th of a month, with rent already recorded for the 28th of it.
    Clock::set([] { return QDateTime(QDate(2009, 7, 10), QTime(9, 0)); });
    m_ledger->add("房租", "1", 3000, "2009-07-28", "住房费用", "");

    QAbstractButton *preset = Form1->windows().find().findChild<QAbstractButton *>(findButton);
    QVERIFY(preset);
    preset->click();
    const Period found{Form1->windows().find().ui->dtpFrom->date(), Form1->windows().find().ui->dtpTo->date()};
    Form1->windows().report().show();
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
    // test emits it itself; the preset value doubles as the combo index.
    Form1->windows().report().ui->cbbPeriod->setCurrentIndex(reportPreset);
    emit Form1->windows().report().ui->cbbPeriod->activated(reportPreset);
    QCOMPARE(Form1->windows().report().ui->dtpFrom->date(), found.from);
    QCOMPARE(Form1->windows().report().ui->dtpTo->date(), found.to);
    // The same records, so the same total: the rent ahead is in 本月 and 今年 of both.
    Form1->windows().find().ui->btnFind->click();
    // The report totals in the background; it is done once a total shows and the busy label is
    // empty.
    QTRY_VERIFY(!Form1->windows().report().ui->lblTotal->text().isEmpty() && Form1->windows().report().ui->lblBusy->text().isEmpty());
    QVERIFY2(Form1->windows().find().ui->lblSummary->text().endsWith(Form1->windows().report().ui->lblTotal->text()),
             qPrintable(Form1->windows().find().ui->lblSummary->text() + QStringLiteral(" / ") + Form1->windows().report().ui->lblTotal->text()));
}

QTEST_MAIN(DocumentTest)
#include "tst_document.moc"
