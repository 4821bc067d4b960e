/*
 * The fixed category, note, year and month lists, plus the filling of editable combo boxes so that
 * each keeps the text it starts with.
 */
#include "ui/common/Lists.h"

#include <QComboBox>

QStringList categoryList()
{
    return {QStringLiteral("食品费用"), QStringLiteral("衣物费用"), QStringLiteral("家具费用"),
            QStringLiteral("游玩费用"), QStringLiteral("交通费用"), QStringLiteral("通讯费用"),
            QStringLiteral("人情往来"), QStringLiteral("水电网费"), QStringLiteral("生活用品"),
            QStringLiteral("家用电器"), QStringLiteral("其他费用")};
}

QStringList notePresets()
{
    return {QStringLiteral("蔬菜"), QStringLiteral("水果"), QStringLiteral("肉类"),
            QStringLiteral("零食"), QStringLiteral("早饭"), QStringLiteral("酒水")};
}

QStringList yearList()
{
    QStringList years;
    // Inclusive bounds give seven years.
    for (int year = 2006; year <= 2012; ++year)
        years.append(QString::number(year));
    return years;
}

QStringList monthList()
{
    QStringList months;
    for (int month = 1; month <= 12; ++month)
        months.append(QString::number(month));
    return months;
}

void offerCategoryAndNote(QComboBox *category, QComboBox *note)
{
    // Set before offerList, which keeps whatever text the box holds when it is called.
    category->setEditText(QStringLiteral("食品费用"));
    offerList(category, categoryList());
    note->setEditText(QStringLiteral("常用的 选择或添加"));
    offerList(note, notePresets());
}

void offerList(QComboBox *box, const QStringList &items)
{
    const QString start = box->currentText();
    box->addItems(items);
    // The first item added would otherwise replace the starting text.
    box->setCurrentIndex(box->findText(start));
    // Puts the starting text back, in case changing the index replaced it.
    box->setEditText(start);
}
