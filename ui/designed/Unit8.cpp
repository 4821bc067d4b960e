/*
 * Answers month questions in the main window: a month's records, its total, or its total for one
 * category. Totals come from a direct query on Form1's connection while qry1 opens the matching
 * one-row list. Every statement takes its parameters from typedMonthDays of the chosen year and
 * month.
 */
#include "ui/designed/Unit8.h"
#include "ui_Unit8.h"

#include "ui/common/Boxes.h"
#include "ui/common/DialogKeys.h"
#include "ui/common/Forms.h"
#include "ui/common/Lists.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"

TForm8 *Form8 = nullptr;

TForm8::TForm8(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm8)
{
    ui->setupUi(this);
    useDialogKeys(this);
    placeAsDesigned(this, {456, 365});
    offerList(ui->cbb1, yearList());
    offerList(ui->cbb2, monthList());
    offerList(ui->cbb4, yearList());
    offerList(ui->cbb5, monthList());
    offerList(ui->cbb3, categoryList());
    // The first row's 查询 stands on its line; the second row has one button.
    pressOnEnter(ui->cbb1, ui->btn2);
    pressOnEnter(ui->cbb2, ui->btn2);
    pressOnEnter(ui->cbb4, ui->btn3);
    pressOnEnter(ui->cbb5, ui->btn3);
    pressOnEnter(ui->cbb3, ui->btn3);
    ui->btn1->setFocus();

    connectAction(ui->btn1, &QPushButton::clicked, this, &TForm8::btn1Click);
    connectAction(ui->btn2, &QPushButton::clicked, this, &TForm8::btn2Click);
    connectAction(ui->btn3, &QPushButton::clicked, this, &TForm8::btn3Click);
}

TForm8::~TForm8()
{
    delete ui;
}

void TForm8::showTotal(const QString &listStatement, const QString &directStatement,
                       const QVariantMap &parameters)
{
    // The list is closed and reloaded first, and it is opened only after lbl3 has the total.
    Form1->qry1.close();
    Form1->qry1.clearText();
    Form1->qry1.addLine(listStatement);
    Form1->qry1.setParameters(parameters);
    ui->lbl3->setText(numberText(Form1->con1.total(directStatement, parameters)));
    // The grid shows the one total row; the first-column rule is for lists only.
    Form1->qry1.open();
}

void TForm8::btn1Click()
{
    // The first row's year and month feed both this total and btn2's list.
    showTotal(Statements::MonthSumList, Statements::MonthSumDirect,
              typedMonthDays(ui->cbb1->currentText(), ui->cbb2->currentText()));
}

void TForm8::btn3Click()
{
    QVariantMap parameters = typedMonthDays(ui->cbb4->currentText(), ui->cbb5->currentText());
    // The second row adds the category as p3 to its own year and month.
    parameters.insert(QStringLiteral("p3"), ui->cbb3->currentText());
    showTotal(Statements::MonthCategorySumList, Statements::MonthCategorySumDirect, parameters);
}

void TForm8::btn2Click()
{
    // This goes through openList, unlike the totals, so the first column is narrowed for this
    // list.
    Form1->openList(Statements::ListByMonth, typedMonthDays(ui->cbb1->currentText(), ui->cbb2->currentText()));
}
