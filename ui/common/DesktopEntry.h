#pragma once

#include <QString>

// The name of the installed desktop entry, its icon and metainfo (packaging/).
inline const QString DesktopEntryName = QStringLiteral("example.ledgerine.Ledgerine");

// Ties the windows to the menu's entry, so docks and taskbars show its name
// and icon; without an installed icon the windows simply have none.
void joinDesktopEntry();
