/*
 * Declares the dialog class with its public form pointer, and the global Form6.
 */
#pragma once

#include <QDialog>

namespace Ui { class TForm6; }

// The combined query dialog.
class TForm6 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm6(QWidget *parent = nullptr);
    ~TForm6() override;

    Ui::TForm6 *ui;
};

extern TForm6 *Form6;
