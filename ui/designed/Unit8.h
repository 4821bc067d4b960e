#pragma once

#include <QDialog>
#include <QVariantMap>

namespace Ui { class TForm8; }

// The monthly totals dialog: a month's records, its total, and its total for
// one category.
class TForm8 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm8(QWidget *parent = nullptr);
    ~TForm8() override;

    Ui::TForm8 *ui;

    // Handlers.
    void btn1Click();
    void btn2Click();
    void btn3Click();

private:
    void showTotal(const QString &listStatement, const QString &directStatement, const QVariantMap &parameters);
};

extern TForm8 *Form8;
