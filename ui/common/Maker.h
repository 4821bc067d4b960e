#pragma once

#include <QString>
#include <QUrl>

// The maker's name and addresses, fixed in the program.
namespace Maker {
inline const QString Name = QStringLiteral("Ledgerine 工作室");
inline const QString ShownAddress = QStringLiteral("ledgerine.example");
inline const QUrl HomePage = QUrl(QStringLiteral("https://ledgerine.example/"));
// The version and visit endpoints live under it.
inline const QUrl Site = QUrl(QStringLiteral("https://ledgerine.example/"));
inline const QUrl SecondPage = QUrl(QStringLiteral("https://ledgerine.example/free/"));
}
