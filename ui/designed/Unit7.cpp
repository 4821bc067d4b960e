/*
 * Shows one day's total. The figure comes from a direct query on Form1's connection, while qry1 is
 * only loaded with the matching list statement.
 */
#include "ui/designed/Unit7.h"
#include "ui_Unit7.h"

#include "ui/common/Boxes.h"
#include "ui/common/DialogKeys.h"
#include "ui/common/Forms.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"

TForm7 *Form7 = nullptr;

TForm7::TForm7(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm7)
{
    ui->setupUi(this);
    useDialogKeys(this);
    placeAsDesigned(this, {360, 316});
    pressOnEnter(ui->DateTimePicker1, ui->Button1);
    ui->Button1->setFocus();

    connectAction(ui->Button1, &QPushButton::clicked, this, &TForm7::Button1Click);
}

TForm7::~TForm7()
{
    delete ui;
}

void TForm7::Button1Click()
{
    // The date text is made once, so the loaded list and the direct total use the same day.
    const QVariantMap day{{QStringLiteral("date"), ledgerDateText(ui->DateTimePicker1->date())}};
    // Loading the statement closes the grid's list; it stays closed after a daily total.
    Form1->qry1.clearText();
    Form1->qry1.setText(Statements::DaySumList);
    Form1->qry1.setParameter(QStringLiteral("date"), day.value(QStringLiteral("date")));
    ui->edt1->setText(numberText(Form1->con1.total(Statements::DaySumDirect, day)));
}
