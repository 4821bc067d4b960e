#include "forms/Unit2.h"
#include "ui_Unit2.h"

#include "forms/Forms.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm2)
{
    ui->setupUi(this);
    placeAsDesigned(this, {540, 316});
}

TForm2::~TForm2()
{
    delete ui;
}
