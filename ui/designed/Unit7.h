#pragma once

#include <QDialog>

namespace Ui { class TForm7; }

// The daily total dialog: what was spent on one day.
class TForm7 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm7(QWidget *parent = nullptr);
    ~TForm7() override;

    Ui::TForm7 *ui;

    // Handlers.
    void Button1Click();
};

extern TForm7 *Form7;
