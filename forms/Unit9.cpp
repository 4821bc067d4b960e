/*
 * Builds this dialog from its designed form and places it at its designed position.
 */
#include "forms/Unit9.h"
#include "ui_Unit9.h"

#include "forms/Forms.h"

TForm9 *Form9 = nullptr;

TForm9::TForm9(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm9)
{
    ui->setupUi(this);
    placeAsDesigned(this, {413, 294});
}

TForm9::~TForm9()
{
    delete ui;
}
