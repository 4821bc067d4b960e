/*
 * Modifies a record. Form1 fills the boxes from the grid's current row. The button checks the
 * identifier and amount, asks for confirmation, and updates the record through Form1's shared qry1
 * with trimmed texts. The grid is then reopened on the day the picker now holds.
 */
#include "ui/designed/Unit3.h"
#include "ui_Unit3.h"

#include "ui/common/Boxes.h"
#include "ui/common/DialogKeys.h"
#include "ui/common/Forms.h"
#include "ui/common/Lists.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"

TForm3 *Form3 = nullptr;

namespace {

// Blanks and control characters go from both ends; what is between stays as typed.
QString trimmedValue(const QString &text)
{
    // Anything at or below the space character counts, so tabs and line breaks go too; for example
    // " 12.5" followed by a tab becomes "12.5".
    const auto isTrimmed = [](QChar c) { return c.unicode() <= 0x20 || c.isSpace(); };
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && isTrimmed(text.at(first)))
        ++first;
    while (end > first && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(first, end - first);
}

} // namespace

TForm3::TForm3(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm3)
{
    ui->setupUi(this);
    placeAsDesigned(this, {552, 329});
    offerCategoryAndNote(ui->cbb1, ui->cbb2);
    ui->edt3->setFocus();
    useDialogKeys(this);
    connectAction(ui->btn1, &QPushButton::clicked, this, &TForm3::btn1Click);
}

TForm3::~TForm3()
{
    delete ui;
}

void TForm3::btn1Click()
{
    // Everything is checked before the question, so a refusal changes nothing, not even the grid.
    const qint64 id = typedIdentifier(ui->Edit1->text(), QStringLiteral("修改"));
    const double amount = typedAmount(trimmedValue(ui->edt3->text()));
    if (!confirmRecordChange(QStringLiteral("修改"), ui->Edit1->text()))
        return;

    ListQuery &qry1 = Form1->qry1;
    qry1.clearText();
    qry1.setText(Statements::UpdateExpense);
    qry1.setParameter(Param::Id, id);
    qry1.setParameter(Param::Item, trimmedValue(ui->edt1->text()));
    qry1.setParameter(Param::Quantity, trimmedValue(ui->edt2->text()));
    qry1.setParameter(Param::Amount, amount);
    qry1.setParameter(Param::Day, ledgerDateText(ui->DateTimePicker1->date()));
    qry1.setParameter(Param::Category, trimmedValue(ui->cbb1->currentText()));
    qry1.setParameter(Param::Note, trimmedValue(ui->cbb2->currentText()));
    // The count of changed rows tells whether the identifier still matched a record.
    const int changed = qry1.execute();
    ListModifiedDay();
    // The relist comes first, so the notice shows over the refreshed grid; a zero count means no
    // row had that identifier.
    if (changed == 0)
        showNotice(Notices::noRecordWithId(id));
}

void TForm3::ListModifiedDay()
{
    Form1->openList(Statements::ListByDate, {{QStringLiteral("date"), ledgerDateText(ui->DateTimePicker1->date())}});
}
