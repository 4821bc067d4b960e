/*
 * Builds the monthly totals dialog from its form and places it as designed.
 */
#include "forms/Unit8.h"
#include "ui_Unit8.h"

#include "forms/Forms.h"

TForm8 *Form8 = nullptr;

TForm8::TForm8(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm8)
{
    ui->setupUi(this);
    placeAsDesigned(this, {456, 365});
}

TForm8::~TForm8()
{
    delete ui;
}
