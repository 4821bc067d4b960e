#!/usr/bin/env bash
# A private PostgreSQL cluster for tests and trials, never the machine's own.
# Usage: scripts/pg-cluster.sh start DIR   makes the cluster in DIR/data if needed, starts it
#                                          on a free port of 127.0.0.1, prints its URL and writes it to DIR/url
#        scripts/pg-cluster.sh stop DIR    stops it; the data stays
#        scripts/pg-cluster.sh url DIR     prints the URL of the running cluster
# Trust authentication on its socket (in DIR) and on 127.0.0.1 only. Run as
# root, the server runs as the postgres account, which then owns DIR.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop|url DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
command="$1"
mkdir -p "$2"
dir="$(cd "$2" && pwd)"
data="$dir/data"
# The superuser of the cluster, whichever account runs it.
user=ledgerine

bindir=""
if command -v pg_config >/dev/null 2>&1; then
    bindir="$(pg_config --bindir)"
fi
if [ ! -x "$bindir/initdb" ]; then
    for candidate in /usr/lib/postgresql/*/bin; do
        [ -x "$candidate/initdb" ] && bindir="$candidate"
    done
fi
[ -x "$bindir/initdb" ] || { echo "$0: no PostgreSQL server binaries (initdb) found" >&2; exit 1; }

# The server refuses to run as root: run its tools as the postgres account then.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

running() {
    [ -f "$data/postmaster.pid" ] && as_owner "$bindir/pg_ctl" -D "$data" status >/dev/null 2>&1
}

url() {
    # The fourth line of postmaster.pid is the port the running server listens on.
    local port
    port="$(sed -n 4p "$data/postmaster.pid")"
    echo "postgresql://$user@127.0.0.1:$port/postgres"
}

port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$dir"
    fi
    if [ ! -f "$data/PG_VERSION" ]; then
        as_owner "$bindir/initdb" -D "$data" -U "$user" --encoding=UTF8 --locale=C.UTF-8 \
            --auth=trust >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
        as_owner tee "$data/pg_hba.conf" >/dev/null <<EOF
# Only this machine: the socket in $dir and 127.0.0.1.
local all all trust
host  all all 127.0.0.1/32 trust
EOF
        # A throwaway cluster: durability is not worth the tests' time.
        as_owner tee -a "$data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 50
EOF
    fi
    if ! running; then
        local attempt port
        for attempt in 1 2 3 4 5 6 7 8; do
            port=$((20000 + RANDOM % 40000))
            port_free "$port" || continue
            if as_owner "$bindir/pg_ctl" -D "$data" -l "$dir/server.log" -o "-p $port" -w -t 60 start >/dev/null; then
                break
            fi
            # Another program may have taken the port between the check and the start.
            echo "$0: the server did not start on port $port (attempt $attempt), see $dir/server.log" >&2
        done
        running || { echo "$0: the server in $data did not start" >&2; exit 1; }
    fi
    # Accepting connections, not just started (pg_ctl -w already waits; this covers a cluster found running).
    local tries=0
    until as_owner "$bindir/pg_isready" -q -h 127.0.0.1 -p "$(sed -n 4p "$data/postmaster.pid")"; do
        tries=$((tries + 1))
        [ "$tries" -lt 60 ] || { echo "$0: the server does not accept connections" >&2; exit 1; }
        sleep 0.5
    done
    url | tee "$dir/url.new"
    mv "$dir/url.new" "$dir/url"
}

stop() {
    # The URL file says a server runs here: it goes with the server.
    rm -f "$dir/url"
    if running; then
        as_owner "$bindir/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    fi
}

case "$command" in
    start) start ;;
    stop) stop ;;
    url)
        running || { echo "$0: no server running in $data" >&2; exit 1; }
        url
        ;;
    *) usage ;;
esac
