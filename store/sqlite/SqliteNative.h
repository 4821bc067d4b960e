#pragma once

#include "store/sqlite/Sqlite.h"

#include <sqlite3.h>

// Inside store/sqlite only: the opaque handles as the engine's library knows them.
namespace Sqlite {

inline sqlite3 *native(Db *db)
{
    return reinterpret_cast<sqlite3 *>(db);
}

inline Db *handleOf(sqlite3 *db)
{
    return reinterpret_cast<Db *>(db);
}

inline sqlite3_stmt *native(Stmt *statement)
{
    return reinterpret_cast<sqlite3_stmt *>(statement);
}

inline sqlite3_backup *native(Backup *backup)
{
    return reinterpret_cast<sqlite3_backup *>(backup);
}

inline Backup *handleOf(sqlite3_backup *backup)
{
    return reinterpret_cast<Backup *>(backup);
}

} // namespace Sqlite
