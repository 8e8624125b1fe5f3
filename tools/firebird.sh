#!/usr/bin/env bash
# A private Firebird 3 server for the SQL tests: tools/firebird.sh start|stop [PORT]
#
# Each port gets a root folder of its own (QN_FIREBIRD_ROOT, default
# /var/tmp/qnclient-firebird, then the port), owned by the firebird user:
# links to the package's libraries and plugins, a real copy of its character
# sets (a linked copy leaves WIN1250 undefined), its own configuration that
# listens on 127.0.0.1 only, and its own security database, so that several
# instances and the package's own never share one. The SYSDBA password
# (QN_FIREBIRD_PASSWORD, default "qnTest") is set once through the embedded
# engine before any server runs. "start" also builds the dialect-1 template
# database data/template.fdb from tools/sql/schema.sql, again only when the
# schema changed; tests attach copies of it. No init system is needed: the
# server runs under start-stop-daemon as the firebird user.
set -euo pipefail

cmd="${1:-}"
port="${2:-${QN_FIREBIRD_PORT:-30533}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
base="${QN_FIREBIRD_ROOT:-/var/tmp/qnclient-firebird}"
dir="$base/$port"
password="${QN_FIREBIRD_PASSWORD:-qnTest}"
pidfile="$dir/firebird.pid"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

as_firebird() {
  $sudo env FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" ISC_USER=SYSDBA ISC_PASSWORD="$password" \
    setpriv --reuid=firebird --regid=firebird --init-groups "$@"
}

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

prepare() {
  [ -f "$dir/prepared" ] && return 0
  local pkg
  pkg="$(dirname "$(dpkg -L firebird3.0-server-core | grep '/plugins/libEngine12.so$')")"
  pkg="$(dirname "$pkg")"
  $sudo mkdir -p "$dir/lock" "$dir/data/tests"
  for f in UDF lib plugins plugins.conf firebird.msg fbtrace.conf; do
    $sudo ln -sfn "$pkg/$f" "$dir/$f"
  done
  $sudo rm -rf "$dir/intl"
  $sudo cp -rL "$pkg/intl" "$dir/intl"
  $sudo sed -e '/^[[:space:]]*RemoteBindAddress/d' -e '/^[[:space:]]*RemoteServicePort/d' \
    -e '/^[[:space:]]*SecurityDatabase/d' "$pkg/firebird.conf" | $sudo tee "$dir/firebird.conf" >/dev/null
  printf 'RemoteBindAddress = 127.0.0.1\nRemoteServicePort = %s\nSecurityDatabase = %s\n' \
    "$port" "$dir/security3.fdb" | $sudo tee -a "$dir/firebird.conf" >/dev/null
  $sudo cp /var/lib/firebird/3.0/system/security3.fdb "$dir/security3.fdb"
  $sudo chown -R firebird:firebird "$dir"
  $sudo chmod 0770 "$dir/lock"
  printf "create or alter user SYSDBA password '%s';\ncommit;\n" "$password" |
    as_firebird isql-fb -q -user SYSDBA "$dir/security3.fdb"
  $sudo touch "$dir/prepared"
}

running() {
  [ -f "$pidfile" ] && $sudo start-stop-daemon --status --pidfile "$pidfile" >/dev/null 2>&1
}

start_server() {
  running && return 0
  $sudo env FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" start-stop-daemon --start --background --make-pidfile \
    --pidfile "$pidfile" --chuid firebird --exec /usr/sbin/firebird -- -el "$dir/lock"
  # Up to 15 s in steps of 50 ms.
  for _ in $(seq 300); do
    listening && return 0
    sleep 0.05
  done
  echo "firebird.sh: the server did not answer on 127.0.0.1:$port" >&2
  $sudo cat "$dir/firebird.log" >&2 2>/dev/null || true
  return 1
}

template() {
  local sum
  sum="$(sha256sum "$here/sql/schema.sql" | cut -d' ' -f1)"
  if [ -f "$dir/data/template.fdb" ] && [ "$($sudo cat "$dir/data/template.sum" 2>/dev/null)" = "$sum" ]; then
    return 0
  fi
  $sudo rm -f "$dir/data/template.fdb" "$dir/data/template.sum"
  {
    printf "SET SQL DIALECT 1;\nCREATE DATABASE 'localhost/%s:%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;\n" \
      "$port" "$dir/data/template.fdb" "$password"
    cat "$here/sql/schema.sql"
  } | isql-fb -q -b -ch WIN1250
  echo "$sum" | $sudo tee "$dir/data/template.sum" >/dev/null
}

case "$cmd" in
  start)
    prepare
    start_server
    template
    echo "firebird.sh: running on 127.0.0.1:$port, folder $dir"
    ;;
  stop)
    if running; then
      $sudo start-stop-daemon --stop --pidfile "$pidfile" --retry 10
    fi
    $sudo rm -f "$pidfile"
    # Copies the tests left behind.
    $sudo find "$dir/data/tests" -name '*.fdb' -delete 2>/dev/null || true
    ;;
  *)
    echo "usage: tools/firebird.sh start|stop [PORT]" >&2
    exit 2
    ;;
esac
