#pragma once

// The household server's roles and rights (ledgerine-server). Values are
// parameters; a role or database name cannot be one, so "%1" takes the
// name quoted by the server's own identifier quoting (PQescapeIdentifier)
// after the name has been checked, and a password reaches the server only as
// its SCRAM verifier, quoted as a literal (PQescapeLiteral).
namespace PgHouseholdStatements {

// Every member is in this group; the rights are the group's, so a table a
// later schema version adds reaches every member through one grant.
inline constexpr const char *MemberGroup = "ledgerine_member";

inline constexpr const char *CreateDatabase = "create database %1 owner %2 encoding 'UTF8' template template0";
inline constexpr const char *CreateMemberGroup = "create role ledgerine_member nologin";
// No one reaches a database they are not granted (PUBLIC may connect to every database by default).
inline constexpr const char *LockDatabase = "revoke connect, temporary on database %1 from public";
inline constexpr const char *AllDatabases = "select datname from pg_database where datallowconn";
inline constexpr const char *MembersConnect = "grant connect on database %1 to ledgerine_member";

// In the ledger's database: members use the tables, never make or change them.
inline constexpr const char *LockSchema = "revoke all on schema public from public";
inline constexpr const char *MembersUseSchema = "grant usage on schema public to ledgerine_member";
// What the owner makes later (a schema upgrade) is the members' to use too.
inline constexpr const char *MembersUseFutureTables =
    "alter default privileges for role %1 in schema public "
    "grant select, insert, update, delete on tables to ledgerine_member";
inline constexpr const char *MembersUseFutureSequences =
    "alter default privileges for role %1 in schema public grant usage, select, update on sequences to ledgerine_member";
inline constexpr const char *MembersUseTables =
    "grant select, insert, update, delete on all tables in schema public to ledgerine_member";
inline constexpr const char *MembersUseSequences =
    "grant usage, select, update on all sequences in schema public to ledgerine_member";

inline constexpr const char *RoleExists = "select exists (select from pg_roles where rolname = $1)";
inline constexpr const char *IsMember =
    "select exists (select from pg_auth_members m join pg_roles r on r.oid = m.member "
    "join pg_roles g on g.oid = m.roleid where r.rolname = $1 and g.rolname = 'ledgerine_member')";
inline constexpr const char *MemberCount =
    "select count(*) from pg_auth_members m join pg_roles g on g.oid = m.roleid where g.rolname = 'ledgerine_member'";
inline constexpr const char *CreateMember = "create role %1 login password %2 in role ledgerine_member";
// Removing a member: no new session, no rights, the open sessions ended, the role gone.
inline constexpr const char *NoLogin = "alter role %1 nologin";
inline constexpr const char *LeaveGroup = "revoke ledgerine_member from %1";
inline constexpr const char *EndSessions = "select pg_terminate_backend(pid) from pg_stat_activity where usename = $1";
inline constexpr const char *DropRole = "drop role %1";

} // namespace PgHouseholdStatements
