/*
 * Declares the modify dialog, which Form1 fills from the current row and which then relists the
 * edited day.
 */
#pragma once

#include <QDialog>

namespace Ui { class TForm3; }

// The modify-record dialog.
class TForm3 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm3(QWidget *parent = nullptr);
    ~TForm3() override;

    Ui::TForm3 *ui;

    void ListModifiedDay();

    // Handlers.
    void btn1Click();
};

extern TForm3 *Form3;
