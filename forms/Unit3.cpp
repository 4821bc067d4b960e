/*
 * Builds this dialog from its designed form and places it at its designed position.
 */
#include "forms/Unit3.h"
#include "ui_Unit3.h"

#include "forms/Forms.h"

TForm3 *Form3 = nullptr;

TForm3::TForm3(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm3)
{
    ui->setupUi(this);
    placeAsDesigned(this, {552, 329});
}

TForm3::~TForm3()
{
    delete ui;
}
