/*
 * Declares the dialog class with its public form pointer, and the global Form8.
 */
#pragma once

#include <QDialog>

namespace Ui { class TForm8; }

// The monthly totals dialog.
class TForm8 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm8(QWidget *parent = nullptr);
    ~TForm8() override;

    Ui::TForm8 *ui;
};

extern TForm8 *Form8;
