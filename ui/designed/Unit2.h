/*
 * Declares the add-expense dialog, whose button stores a new record and then lists that record's
 * day.
 */
#pragma once

#include <QDialog>

namespace Ui { class TForm2; }

// The add-expense dialog.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    Ui::TForm2 *ui;

    void ListAddedDay();

    // Handlers.
    void btn1Click();
};

extern TForm2 *Form2;
