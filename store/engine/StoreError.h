#pragma once

#include <QString>
#include <stdexcept>

// A failure of the store: carries the message the user reads (Chinese first,
// the engine's own text after it where there is one).
class StoreError : public std::runtime_error
{
public:
    explicit StoreError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
};
