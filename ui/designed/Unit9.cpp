#include "ui/designed/Unit9.h"
#include "ui_Unit9.h"

#include "ui/common/Boxes.h"
#include "ui/common/Forms.h"
#include "ui/common/Maker.h"
#include "ui/common/Shell.h"

#include <QKeyEvent>
#include <QMouseEvent>

TForm9 *Form9 = nullptr;

namespace {

QString aboutText()
{
    const auto line = [](int blanks, const QString &text = QString()) { return QString(blanks, u' ') + text; };
    return QStringList{
        line(24, QStringLiteral("关于本程序")),
        line(1),
        line(10, QStringLiteral("一个小小的记帐本 简单实用！")),
        line(2),
        line(4, QStringLiteral("你使用的是 ") + Maker::Name + QStringLiteral("免费产品！")),
        line(0),
        line(7, QStringLiteral("更多免费程序访问：")),
        line(0),
        line(7, Maker::HomePage.toString()),
        line(7, Maker::SecondPage.toString()),
    }.join(QStringLiteral("\r\n"));
}

} // namespace

TForm9::TForm9(QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm9)
{
    ui->setupUi(this);
    placeAsDesigned(this, {413, 294});
    ui->lbl1->setText(aboutText());
    // The ten lines were laid out for 13 px lines; a Chinese face needs more, so the window grows to show them all.
    const int missing = ui->lbl1->sizeHint().height() - ui->lbl1->height();
    if (missing > 0) {
        ui->lbl1->resize(ui->lbl1->width(), ui->lbl1->height() + missing);
        setFixedSize(width(), height() + missing);
        moveOnScreen(this, {413, 294});   // grown, it may no longer fit where it was placed
    }
    ui->lbl1->installEventFilter(this);
    ui->lbl1->setFocus();
}

TForm9::~TForm9()
{
    delete ui;
}

bool TForm9::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != ui->lbl1)
        return QDialog::eventFilter(watched, event);
    const bool clicked = event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    // The label takes the focus, so the keyboard can open the page too.
    const bool pressed = event->type() == QEvent::KeyPress
        && QList<int>{Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}.contains(static_cast<QKeyEvent *>(event)->key());
    if (!clicked && !pressed)
        return QDialog::eventFilter(watched, event);
    runAction([this] { lbl1Click(); });
    return true;
}

void TForm9::lbl1Click()
{
    openInBrowser(Maker::SecondPage);
}
