/*
 * Builds the program's forms over a one-record test ledger and checks that the main window's list
 * shows that record at start-up and that the grid's first column is 25 pixels wide.
 */
#include "TestLedger.h"

#include "forms/Forms.h"
#include "forms/Skin.h"
#include "ui_Unit1.h"

#include <QHeaderView>
#include <QTest>

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void startsListingEveryRecord();
};

void MainWindowTest::startsListingEveryRecord()
{
    TestLedger ledger;
    ledger.add("白菜", "2斤", 3.5, "2009-07-11", "食品费用", "蔬菜");
    BoxRecorder boxes;
    CreateForms();
    QCOMPARE(Form1->qry1.rowCount(), 1);
    QCOMPARE(Form1->ui->dbgrd1->columnWidth(0), 25);
    FreeForms();
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
