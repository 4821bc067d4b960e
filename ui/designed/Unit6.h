#pragma once

#include <QDialog>
#include <QVariantMap>

namespace Ui { class TForm6; }

// The combined query dialog: lists records by day, category, day and
// category, or note in the main grid.
class TForm6 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm6(QWidget *parent = nullptr);
    ~TForm6() override;

    Ui::TForm6 *ui;

    // Handlers.
    void btn1Click();
    void btn2Click();
    void btn3Click();
    void btn4Click();
};

extern TForm6 *Form6;
