#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs Quorbel's job on local defaults: a demo
# operator database made with the embedded Firebird engine, a throw-away MariaDB on 127.0.0.1
# with a pgmq table and one candidate row, both INI files beside the executable, and the
# program started with "MANUAL", so its first run comes two seconds after start.
#   QUORBEL_DEMO_ORDERS   service orders in the demo database (default 20000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh
cmake -S . -B build -G Ninja ${QUORBEL_CMAKE_ARGS:-}
cmake --build build
scripts/mariadb.sh start

demo="$root/build/demo"
mkdir -p "$demo"
rm -f "$demo/operadora.fdb"
build/bench/generate_operator_db "$demo/operadora.fdb" "${QUORBEL_DEMO_ORDERS:-20000}"

columns=""
for c in nr_01 nr_02_a nr_02_b nr_02_c nr_03_a nr_03_b nr_03_c nr_04_a nr_04_b nr_04_c nr_05_a nr_05_b \
         nr_08_a nr_09_a nr_09_b nr_09_c nr_10_a nr_10_b nr_10_c; do
  columns="$columns, $c INT NULL"
done
MYSQL_PWD=quorbel mariadb --no-defaults --protocol=TCP --host=127.0.0.1 --port=3306 --user=quorbel <<SQL
CREATE DATABASE IF NOT EXISTS quorbel_demo DEFAULT CHARSET utf8mb4;
USE quorbel_demo;
DROP TABLE IF EXISTS pgmq;
CREATE TABLE pgmq (id INT AUTO_INCREMENT PRIMARY KEY, tx_aps VARCHAR(60), tp_situacao CHAR(1),
  dt_inicio DATE, dt_termino DATE, dt_atualizacao DATETIME NULL $columns) DEFAULT CHARSET utf8mb4;
INSERT INTO pgmq (tx_aps, tp_situacao, dt_inicio, dt_termino) VALUES ('Demonstração', 'C', '2025-01-01', '2025-12-31');
SQL

cat > build/sistema.ini <<INI
[Dados]
Dir=$demo/operadora.fdb
INI
cat > build/pgmq.ini <<INI
[Servidor]
HostName=127.0.0.1
Database=quorbel_demo
User=quorbel
Password=quorbel

[APS]
Nome=Demonstração
Prazo=15
INI

echo "Starting Quorbel; after its first run the row holds the indicators:"
echo "  MYSQL_PWD=quorbel mariadb -h127.0.0.1 -uquorbel quorbel_demo -e 'SELECT * FROM pgmq\\G'"
exec build/quorbel MANUAL
