/*
 * Lists records in the main grid by one day, one category, a day and a category together, or a
 * note. Each button hands its statement and named parameters to Form1's openList, which replaces
 * the grid's list.
 */
#include "ui/designed/Unit6.h"
#include "ui_Unit6.h"

#include "ui/common/Boxes.h"
#include "ui/common/DialogKeys.h"
#include "ui/common/Forms.h"
#include "ui/common/Lists.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"

TForm6 *Form6 = nullptr;

TForm6::TForm6(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm6)
{
    ui->setupUi(this);
    useDialogKeys(this);
    placeAsDesigned(this, {432, 292});
    offerList(ui->cbb1, categoryList());
    offerList(ui->cbb3, notePresets());
    offerList(ui->cbb2, categoryList());
    // Enter in a box presses the button on its own row, so each query runs from the keyboard.
    pressOnEnter(ui->dtp1, ui->btn1);
    pressOnEnter(ui->cbb1, ui->btn2);
    pressOnEnter(ui->cbb3, ui->btn4);
    // Both boxes of the day-and-category row lead to btn3, since that query needs the two
    // together.
    pressOnEnter(ui->dtp2, ui->btn3);
    pressOnEnter(ui->cbb2, ui->btn3);
    ui->dtp1->setFocus();

    connectAction(ui->btn1, &QPushButton::clicked, this, &TForm6::btn1Click);
    connectAction(ui->btn2, &QPushButton::clicked, this, &TForm6::btn2Click);
    connectAction(ui->btn3, &QPushButton::clicked, this, &TForm6::btn3Click);
    connectAction(ui->btn4, &QPushButton::clicked, this, &TForm6::btn4Click);
}

TForm6::~TForm6()
{
    delete ui;
}

void TForm6::btn1Click()
{
    // Dates go in as ledger date text, the same form that records are stored with.
    Form1->openList(Statements::ListByDate, {{QStringLiteral("date"), ledgerDateText(ui->dtp1->date())}});
}

void TForm6::btn2Click()
{
    Form1->openList(Statements::ListByCategory, {{QStringLiteral("category"), ui->cbb1->currentText()}});
}

void TForm6::btn3Click()
{
    Form1->openList(Statements::ListByDateCategory, {{QStringLiteral("date"), ledgerDateText(ui->dtp2->date())},
                                            {QStringLiteral("category"), ui->cbb2->currentText()}});
}

void TForm6::btn4Click()
{
    Form1->openList(Statements::ListByNote, {{QStringLiteral("note"), ui->cbb3->currentText()}});
}
