/*
 * Adds an expense. The button checks each box and stores the record through Form1's shared query
 * qry1, then reopens the grid on the saved day so the new row shows. The dialog keeps no records
 * of its own.
 */
#include "ui/designed/Unit2.h"
#include "ui_Unit2.h"

#include "ui/common/Boxes.h"
#include "ui/common/DialogKeys.h"
#include "ui/common/Forms.h"
#include "ui/common/Lists.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm2)
{
    ui->setupUi(this);
    placeAsDesigned(this, {540, 316});
    offerCategoryAndNote(ui->cbb1, ui->cbb2);
    ui->edt1->setFocus();
    useDialogKeys(this);
    connectAction(ui->btn1, &QPushButton::clicked, this, &TForm2::btn1Click);
}

TForm2::~TForm2()
{
    delete ui;
}

void TForm2::btn1Click()
{
    ListQuery &qry1 = Form1->qry1;
    // qry1 now carries the insert statement rather than a list, so ListAddedDay reopens the grid
    // afterwards.
    qry1.setLines(Statements::InsertExpense);
    // Texts go in as typed; each box is checked in turn, before anything is stored.
    qry1.setParameter(Param::Item, filledText(ui->edt1->text(), Notices::ItemEmpty));
    qry1.setParameter(Param::Quantity, filledText(ui->edt2->text(), Notices::QuantityEmpty));
    qry1.setParameter(Param::Amount, typedAmount(filledText(ui->edt3->text(), Notices::AmountEmpty)));
    qry1.setParameter(Param::Day, ledgerDateText(ui->DateTimePicker1->date()));
    qry1.setParameter(Param::Category, ui->cbb1->currentText());
    qry1.setParameter(Param::Note, ui->cbb2->currentText());
    qry1.execute();
    ListAddedDay();
}

void TForm2::ListAddedDay()
{
    // Reads the picker again, so the list shows the day just stored, under the same date text the
    // record was given.
    Form1->openList(Statements::ListByDate, {{QStringLiteral("date"), ledgerDateText(ui->DateTimePicker1->date())}});
}
