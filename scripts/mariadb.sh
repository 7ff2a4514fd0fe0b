#!/usr/bin/env bash
# A throw-away MariaDB server on 127.0.0.1:3306 for the tests and demonstrations.
#   scripts/mariadb.sh start    set it up if needed and start it (nothing to do when it already answers)
#   scripts/mariadb.sh stop     shut it down
#   scripts/mariadb.sh status   exit 0 when the test account gets an answer on 127.0.0.1:3306
# Run as root. The data live in QUORBEL_MARIADB_DIR (default /tmp/quorbel-mariadb) and can be
# deleted at any time while the server is stopped. The account quorbel/quorbel has every
# privilege: never point this at a server that matters.
set -euo pipefail

DIR=${QUORBEL_MARIADB_DIR:-/tmp/quorbel-mariadb}
SOCKET="$DIR/mariadb.sock"
LOG="$DIR/mariadb.err"
PIDFILE="$DIR/mariadb.pid"
HOST=127.0.0.1
PORT=3306
TEST_USER=quorbel
TEST_PASSWORD=quorbel
WAIT_SECONDS=60

say() { echo "mariadb.sh: $*"; }
fail() {
  echo "mariadb.sh: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 not found (install the Debian package mariadb-server)"
}

# The test account gets an answer over TCP: this is what the tests need.
answers_tcp() {
  MYSQL_PWD=$TEST_PASSWORD mariadb --no-defaults --protocol=TCP --host=$HOST --port=$PORT \
    --user=$TEST_USER --connect-timeout=3 --batch --skip-column-names \
    --execute='SELECT 1' >/dev/null 2>&1
}

# Our own server answers on its socket (as root, authenticated by the socket).
answers_socket() {
  [ -S "$SOCKET" ] &&
    mariadb-admin --no-defaults --socket="$SOCKET" --user=root --connect-timeout=3 ping >/dev/null 2>&1
}

server_pid() {
  local pid
  [ -f "$PIDFILE" ] || return 1
  pid=$(cat "$PIDFILE" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

log_tail() {
  if [ -f "$LOG" ]; then
    echo "---- last lines of $LOG ----" >&2
    tail -n 30 "$LOG" >&2
    echo "----" >&2
  fi
}

create_accounts() {
  say "creating the account '$TEST_USER'@'127.0.0.1' and '$TEST_USER'@'localhost'"
  mariadb --no-defaults --socket="$SOCKET" --user=root --batch <<SQL
CREATE USER IF NOT EXISTS '$TEST_USER'@'127.0.0.1' IDENTIFIED BY '$TEST_PASSWORD';
CREATE USER IF NOT EXISTS '$TEST_USER'@'localhost' IDENTIFIED BY '$TEST_PASSWORD';
ALTER USER '$TEST_USER'@'127.0.0.1' IDENTIFIED BY '$TEST_PASSWORD';
ALTER USER '$TEST_USER'@'localhost' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_USER'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_USER'@'localhost';
FLUSH PRIVILEGES;
SQL
}

start() {
  need mariadb
  need mariadb-admin
  need mariadb-install-db
  need mariadbd
  [ "$(id -u)" -eq 0 ] || fail "run as root"

  if answers_tcp; then
    say "a server already answers on $HOST:$PORT with the test account; nothing to do"
    return 0
  fi

  mkdir -p "$DIR"
  if answers_socket; then
    say "the server in $DIR is running but the test account does not answer on $HOST:$PORT"
  else
    if [ ! -d "$DIR/mysql" ]; then
      say "creating a data directory in $DIR"
      if ! mariadb-install-db --no-defaults --user=root --datadir="$DIR" \
        --auth-root-authentication-method=socket --skip-test-db >"$DIR/install.log" 2>&1; then
        tail -n 30 "$DIR/install.log" >&2
        fail "mariadb-install-db failed (full output in $DIR/install.log)"
      fi
    fi

    local pid
    if pid=$(server_pid); then
      say "a server from $DIR is still starting (pid $pid); waiting for it"
    else
      # Nothing answers on the socket, so these are left over from a server that is gone.
      rm -f "$SOCKET" "$SOCKET.lock" "$PIDFILE"
      say "starting mariadbd on $HOST:$PORT (data and log in $DIR)"
      setsid nohup mariadbd --no-defaults --datadir="$DIR" --port=$PORT --bind-address=$HOST \
        --socket="$SOCKET" --pid-file="$PIDFILE" --log-error="$LOG" --user=root \
        --skip-name-resolve </dev/null >>"$LOG" 2>&1 &
      pid=$!
    fi

    local waited=0
    until answers_socket; do
      if ! kill -0 "$pid" 2>/dev/null && ! server_pid >/dev/null; then
        log_tail
        fail "mariadbd stopped while starting (is port $PORT taken by another program?)"
      fi
      if [ "$waited" -ge $((WAIT_SECONDS * 2)) ]; then
        log_tail
        fail "mariadbd did not answer within $WAIT_SECONDS s"
      fi
      sleep 0.5
      waited=$((waited + 1))
    done
    say "mariadbd answers (pid $pid)"
  fi

  create_accounts || fail "could not create the test account"
  answers_tcp || {
    log_tail
    fail "the test account gets no answer on $HOST:$PORT (is another server holding the port?)"
  }
  say "ready: $TEST_USER@$HOST:$PORT"
}

stop() {
  need mariadb-admin
  if ! answers_socket; then
    if answers_tcp; then
      fail "the server on $HOST:$PORT was not started from $DIR; not stopping it"
    fi
    say "no server running from $DIR"
    return 0
  fi
  local pid=""
  pid=$(server_pid) || pid=""
  say "shutting down the server in $DIR${pid:+ (pid $pid)}"
  mariadb-admin --no-defaults --socket="$SOCKET" --user=root shutdown ||
    fail "mariadb-admin shutdown failed"
  if [ -n "$pid" ]; then
    local waited=0
    while kill -0 "$pid" 2>/dev/null; do
      [ "$waited" -lt $((WAIT_SECONDS * 2)) ] || fail "mariadbd (pid $pid) still running after $WAIT_SECONDS s"
      sleep 0.5
      waited=$((waited + 1))
    done
  fi
  say "stopped"
}

status() {
  if answers_tcp; then
    say "running: $TEST_USER@$HOST:$PORT answers"
    return 0
  fi
  if answers_socket; then
    say "the server in $DIR runs but the test account gets no answer on $HOST:$PORT"
  else
    say "not running"
  fi
  return 3
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
