# The windows built after the designed ones (and the phone page's API) ask the store for operations: no
# file under ui/ but ui/designed may name a statement catalogue, QtSql's query
# or database, the file name of the ledger document or its connection, or the
# path inside the location a worker is handed.
# Run as: cmake -DSOURCE_DIR=<checkout> -P windows_hold_no_sql.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(forbidden
    "[A-Za-z]*Statements::"
    "QSqlQuery"
    "QSqlDatabase"
    "(connection\\(\\)|[Ll]edger(\\(\\))?|[Dd]ocument(\\(\\))?)(\\.|->)fileName\\(\\)"
    "location\\(\\)\\.path")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/ui/*.cpp ${SOURCE_DIR}/ui/*.h
     ${SOURCE_DIR}/phone/*.cpp ${SOURCE_DIR}/phone/*.h)
set(found "")
foreach(source IN LISTS sources)
    if(source MATCHES "^ui/designed/")
        continue()
    endif()
    foreach(pattern IN LISTS forbidden)
        file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "${pattern}")
        foreach(line IN LISTS lines)
            string(STRIP "${line}" line)
            string(APPEND found "\n  ${source}: ${line}")
        endforeach()
    endforeach()
endforeach()

if(found)
    message(FATAL_ERROR "A window names SQL or the ledger's file; ask a store operation instead:${found}")
endif()
