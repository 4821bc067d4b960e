#pragma once

#include <QLabel>

class LedgerDocument;

// A line in a reading window of a family ledger, shown while its server has
// been away for more than a moment: what the window shows was read before and
// may be old. Hidden on a file ledger and once the server is back (the window
// reads again then, as every window does after a reconnect).
class AwayLine : public QLabel
{
    Q_OBJECT
public:
    explicit AwayLine(LedgerDocument &ledger, QWidget *parent = nullptr);
    static const QString Text;
};
