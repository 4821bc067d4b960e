#include "ui/designed/Unit5.h"
#include "ui_Unit5.h"

#include "ui/common/Boxes.h"
#include "ui/common/DialogKeys.h"
#include "ui/common/Forms.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "store/sqlite/Statements.h"

TForm5 *Form5 = nullptr;

TForm5::TForm5(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm5)
{
    ui->setupUi(this);
    placeAsDesigned(this, {564, 511});
    // The button holds the focus, so Enter asks the question at once.
    ui->btn1->setFocus();
    useDialogKeys(this);
    connectAction(ui->btn1, &QPushButton::clicked, this, &TForm5::btn1Click);
}

TForm5::~TForm5()
{
    delete ui;
}

void TForm5::btn1Click()
{
    // The identifier is checked before the question, so a refusal changes nothing.
    const qint64 id = typedIdentifier(ui->Edit1->text(), QStringLiteral("删除"));
    if (!confirmRecordChange(QStringLiteral("删除"), ui->Edit1->text()))
        return;

    ListQuery &qry1 = Form1->qry1;
    qry1.clearText();
    qry1.setText(Statements::DeleteExpense);
    qry1.setParameter(Param::Id, id);
    const int deleted = qry1.execute();
    Form1->ListAllRecords();
    if (deleted == 0)
        showNotice(Notices::noRecordWithId(id));
}
