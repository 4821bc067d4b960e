/*
 * The expense-entry dialog. Its button loads the insert statement into the main window's shared
 * query and binds the typed type, quantity and price, the picked date, the category and the note.
 * It then runs the insert and lists the entered day in the main window. Empty boxes and a price
 * that parseAmount rejects go to stopWithNotice before that parameter is set.
 */
#include "forms/Unit2.h"
#include "ui_Unit2.h"

#include "forms/Boxes.h"
#include "forms/DialogKeys.h"
#include "forms/Forms.h"
#include "forms/Lists.h"
#include "store/ExpenseRecord.h"
#include "store/Statements.h"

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
    // The query is shared with the main window, so its earlier text is cleared before the three
    // insert lines are added.
    qry1.clearText();
    qry1.addLine(Statements::InsertExpenseLine1);
    qry1.addLine(Statements::InsertExpenseLine2);
    qry1.addLine(Statements::InsertExpenseLine3);
    // Texts go in as typed; only a box with no characters at all is refused.
    if (ui->edt1->text().isEmpty())
        stopWithNotice(QStringLiteral("类型不能为空"));
    qry1.setParameter(QStringLiteral("LX"), ui->edt1->text());
    if (ui->edt2->text().isEmpty())
        stopWithNotice(QStringLiteral("数量不能为空"));
    qry1.setParameter(QStringLiteral("SL"), ui->edt2->text());
    if (ui->edt3->text().isEmpty())
        stopWithNotice(QStringLiteral("价格不能为空"));
    const std::optional<double> amount = parseAmount(ui->edt3->text());
    if (!amount)
        stopWithNotice(QStringLiteral("消费价格必须是数字（例如 12 或 3.5），请改正后再试。"));
    // The parsed number is bound, not the typed text, so full-width digits or the locale's
    // separator are already normalised.
    qry1.setParameter(QStringLiteral("JG"), *amount);
    qry1.setParameter(QStringLiteral("SJ"), ledgerDateText(ui->DateTimePicker1->date()));
    qry1.setParameter(QStringLiteral("LB"), ui->cbb1->currentText());
    qry1.setParameter(QStringLiteral("BZ"), ui->cbb2->currentText());
    qry1.execute();
    ListAddedDay();
}

void TForm2::ListAddedDay()
{
    // The listed day is read again from the picker, so it is the day that was just stored.
    Form1->openList(Statements::ListByDate, {{QStringLiteral("date"), ledgerDateText(ui->DateTimePicker1->date())}});
}
