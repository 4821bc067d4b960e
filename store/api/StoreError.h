#pragma once
#include <QString>
#include <stdexcept>

// A failure of the store. Its kind says what happened whatever the engine;
// the message is what the user reads (Chinese first, the engine's own text
// after it where there is one). Failures of the interface's engines carry
// only the kind and the engine's text: the words live in one table above
// the store (storeFaultText).
class StoreError : public std::runtime_error
{
public:
    enum Kind {
        Other,
        Busy,           // another writer holds the ledger; try again
        Damaged,        // the ledger cannot be read as a ledger
        Refused,        // the ledger or the value is not one this program may use
        Newer,          // made by a newer release: left untouched
        Lost,           // the connection to the server is gone
        Conflict,       // the record is no longer as it was shown
        Full,           // no room left on the disk or the server
        Missing,        // no ledger at that location
        Denied,         // the server or the file refuses this member
        Unsupported,    // not yet possible on this kind of ledger
    };
    explicit StoreError(const QString &message, Kind kind = Other, const QString &detail = {})
        : std::runtime_error(message.toStdString()), m_kind(kind), m_detail(detail)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    Kind kind() const { return m_kind; }
    // The engine's own words, or what the failure is about (a location, a value).
    QString detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};
