/*
 * Declares the dialog that deletes the record whose identifier Edit1 holds, after a confirmation.
 */
#pragma once

#include <QDialog>

namespace Ui { class TForm5; }

// The delete-record dialog.
class TForm5 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm5(QWidget *parent = nullptr);
    ~TForm5() override;

    Ui::TForm5 *ui;

    // Handlers.
    void btn1Click();
};

extern TForm5 *Form5;
