/*
 * Builds this dialog from its designed form and places it at its designed position.
 */
#include "forms/Unit5.h"
#include "ui_Unit5.h"

#include "forms/Forms.h"

TForm5 *Form5 = nullptr;

TForm5::TForm5(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm5)
{
    ui->setupUi(this);
    placeAsDesigned(this, {564, 511});
}

TForm5::~TForm5()
{
    delete ui;
}
