/*
 * Builds the combined query dialog from its form and places it as designed.
 */
#include "forms/Unit6.h"
#include "ui_Unit6.h"

#include "forms/Forms.h"

TForm6 *Form6 = nullptr;

TForm6::TForm6(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm6)
{
    ui->setupUi(this);
    placeAsDesigned(this, {432, 292});
}

TForm6::~TForm6()
{
    delete ui;
}
