/*
 * Declares the About window; its label opens the second page on a click, or on Enter or Space.
 */
#pragma once

#include <QDialog>

namespace Ui { class TForm9; }

// The About window.
class TForm9 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm9(QWidget *parent = nullptr);
    ~TForm9() override;

    Ui::TForm9 *ui;

    void lbl1Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

extern TForm9 *Form9;
