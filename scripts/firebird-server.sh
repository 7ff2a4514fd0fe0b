#!/usr/bin/env bash
# A private Firebird 3 server (Debian's SuperServer binary) for tests that need a real server.
#   scripts/firebird-server.sh start <port> <dir>   set up <dir> if needed and start a server on 127.0.0.1:<port>
#   scripts/firebird-server.sh stop <port> <dir>    stop the server started from <dir> and wait for it
# Run as root; no service manager is involved. The instance has its own configuration, security
# database, lock and temporary folders, all in <dir>, so several instances and the embedded engine
# of other programs can run side by side. Its databases are opened exclusively (ServerMode Super):
# a database it serves cannot be open in an embedded attachment at the same time.
# The SYSDBA password of the instance is taken from ISC_PASSWORD at every start and is written
# nowhere but into the instance's security database.
# The server's own log goes where Debian's build puts it (/var/log/firebird/firebird3.0.log); what
# the process prints goes to <dir>/firebird.out.
set -euo pipefail

PACKAGE=firebird3.0-server
SERVER=/usr/sbin/firebird
ISQL=isql-fb
FB_HOME=/usr/lib/x86_64-linux-gnu/firebird/3.0
SECURITY_SQL=/usr/share/firebird/3.0/security.sql
SYSTEM_LOG=/var/log/firebird/firebird3.0.log
WAIT_SECONDS=30

say() { echo "firebird-server.sh: $*"; }
fail() {
  echo "firebird-server.sh: $*" >&2
  exit 1
}
usage() {
  echo "usage: $0 start|stop <port> <dir>" >&2
  exit 2
}

[ $# -eq 3 ] || usage
ACTION=$1
PORT=$2
if ! [[ "$PORT" =~ ^[0-9]+$ ]] || [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ]; then
  fail "bad port '$PORT'"
fi
if [ "$ACTION" = stop ] && [ ! -d "$3" ]; then
  say "no server running from $3"
  exit 0
fi
mkdir -p "$3"
DIR=$(cd "$3" && pwd -P)
PIDFILE="$DIR/firebird.pid"
OUT="$DIR/firebird.out"
SECURITY_DB="$DIR/security3.fdb"

# The engine looks for its configuration and messages under FIREBIRD, and keeps its lock tables
# and sort files where these two say.
export FIREBIRD="$DIR" FIREBIRD_LOCK="$DIR/lock" FIREBIRD_TMP="$DIR/tmp"

log_tail() {
  if [ -s "$OUT" ]; then
    echo "---- last lines of $OUT ----" >&2
    tail -n 20 "$OUT" >&2
  fi
  if [ -f "$SYSTEM_LOG" ]; then
    echo "---- last lines of $SYSTEM_LOG (shared by every server on this machine) ----" >&2
    tail -n 20 "$SYSTEM_LOG" >&2
  fi
  echo "----" >&2
}

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

# Running, and not merely waiting to be reaped.
alive() {
  local state
  state=$(sed -E 's/^.*\) ([A-Za-z]).*$/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# The pid of the server started from DIR, if it still runs. Its root folder in the environment
# tells it apart from an unrelated process that got the same pid later.
instance_pid() {
  local pid
  [ -f "$PIDFILE" ] || return 1
  pid=$(cat "$PIDFILE" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] && alive "$pid" || return 1
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$SERVER" ] || return 1
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "FIREBIRD=$DIR" || return 1
  echo "$pid"
}

require_server() {
  # scripts/deps.sh installs the package; tests start several instances at once, so installing
  # here would run apt-get concurrently.
  [ -x "$SERVER" ] && command -v "$ISQL" >/dev/null 2>&1 ||
    fail "$SERVER or $ISQL is missing: run scripts/deps.sh (Debian package $PACKAGE)"
}

write_configuration() {
  mkdir -p "$DIR/lock" "$DIR/tmp" "$DIR/intl"
  # What the engine finds relative to its root comes from the installed server. The character
  # set module must be a real file: loaded through a link, it is not recognised as the module
  # fbintl.conf names, and every character set it holds (WIN1252 among them) is "not defined".
  ln -sfn "$FB_HOME/firebird.msg" "$DIR/firebird.msg"
  ln -sfn "$FB_HOME/lib" "$DIR/lib"
  cmp -s "$FB_HOME/intl/libfbintl.so" "$DIR/intl/libfbintl.so" || cp "$FB_HOME/intl/libfbintl.so" "$DIR/intl/"
  cat >"$DIR/firebird.conf" <<EOF
# Private test instance; written by scripts/firebird-server.sh.
RemoteServicePort = $PORT
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $SECURITY_DB
ServerMode = Super
AuthServer = Srp
UserManager = Srp
UdfAccess = None
EOF
  cat >"$DIR/databases.conf" <<EOF
security.db = $SECURITY_DB
{
	RemoteAccess = false
}
EOF
  cp /etc/firebird/3.0/plugins.conf "$DIR/plugins.conf"
}

# Creates the security database when there is none, and gives SYSDBA the password from
# ISC_PASSWORD, through the embedded engine (which trusts root and ignores passwords).
set_sysdba_password() {
  local quoted=${ISC_PASSWORD//\'/\'\'}
  local script
  if [ -f "$SECURITY_DB" ]; then
    script="CONNECT '$SECURITY_DB' USER 'SYSDBA';"
  else
    script="CREATE DATABASE '$SECURITY_DB' USER 'SYSDBA'; INPUT '$SECURITY_SQL';"
  fi
  # The password goes through the pipe only; the shell's printf is a builtin, so it never appears
  # on a command line.
  if ! printf '%s\nCREATE OR ALTER USER SYSDBA PASSWORD '"'"'%s'"'"' USING PLUGIN Srp;\nCOMMIT;\n' \
    "$script" "$quoted" | env -u ISC_PASSWORD -u ISC_USER "$ISQL" -q -b >"$DIR/isql.log" 2>&1; then
    cat "$DIR/isql.log" >&2
    fail "could not set up the security database $SECURITY_DB"
  fi
}

start() {
  [ "$(id -u)" -eq 0 ] || fail "run as root"
  [ -n "${ISC_PASSWORD:-}" ] || fail "ISC_PASSWORD must hold the SYSDBA password for the instance"
  require_server

  local pid
  if pid=$(instance_pid); then
    fail "the server from $DIR already runs (pid $pid); stop it first"
  fi
  if port_answers; then
    fail "something else already listens on 127.0.0.1:$PORT"
  fi
  rm -f "$PIDFILE"
  write_configuration
  set_sysdba_password

  say "starting $SERVER on 127.0.0.1:$PORT (instance folder $DIR)"
  : >"$OUT"
  # Without -p: a port given on the command line makes the server listen on every address.
  # It stays in the caller's process group, so interrupting a test run ends it as well.
  (cd "$DIR" && exec "$SERVER" </dev/null >>"$OUT" 2>&1) &
  pid=$!
  echo "$pid" >"$PIDFILE"

  local deadline=$((SECONDS + WAIT_SECONDS))
  until port_answers; do
    if ! alive "$pid"; then
      log_tail
      fail "the server stopped while starting"
    fi
    # One that cannot bind its port keeps retrying for about a minute before it gives up.
    if [ "$SECONDS" -ge "$deadline" ]; then
      kill -KILL "$pid" 2>/dev/null || true
      log_tail
      fail "the server did not answer on 127.0.0.1:$PORT within $WAIT_SECONDS s"
    fi
    sleep 0.1
  done
  say "ready on 127.0.0.1:$PORT (pid $pid)"
}

stop() {
  local pid
  if ! pid=$(instance_pid); then
    rm -f "$PIDFILE"
    say "no server running from $DIR"
    return 0
  fi
  say "stopping the server from $DIR (pid $pid)"
  kill -TERM "$pid" 2>/dev/null || true
  local deadline=$((SECONDS + WAIT_SECONDS)) killed=no
  while alive "$pid"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      if [ "$killed" = yes ]; then
        log_tail
        fail "pid $pid does not end"
      fi
      say "still running after $WAIT_SECONDS s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      killed=yes
      deadline=$((SECONDS + WAIT_SECONDS))
    fi
    sleep 0.1
  done
  rm -f "$PIDFILE"
  say "stopped"
}

case "$ACTION" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
