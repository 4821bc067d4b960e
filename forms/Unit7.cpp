/*
 * Builds this dialog from its designed form and places it at its designed position.
 */
#include "forms/Unit7.h"
#include "ui_Unit7.h"

#include "forms/Forms.h"

TForm7 *Form7 = nullptr;

TForm7::TForm7(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm7)
{
    ui->setupUi(this);
    placeAsDesigned(this, {360, 316});
}

TForm7::~TForm7()
{
    delete ui;
}
