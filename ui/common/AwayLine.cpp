/*
 * Red warning label whose visibility starts from the ledger's awaySaid state and then follows
 * every awaySaidChanged signal.
 */
#include "ui/common/AwayLine.h"

#include "store/document/LedgerDocument.h"

const QString AwayLine::Text =
    QStringLiteral("家庭账本暂时连不上：这里显示的是断开前读到的内容，可能不是最新的。连上后会自动更新。");

AwayLine::AwayLine(LedgerDocument &ledger, QWidget *parent) : QLabel(Text, parent)
{
    setObjectName(QStringLiteral("awayLine"));
    setWordWrap(true);
    setStyleSheet(QStringLiteral("color: #b3261e;"));
    setVisible(ledger.awaySaid());
    connect(&ledger, &LedgerDocument::awaySaidChanged, this, &QWidget::setVisible);
}
