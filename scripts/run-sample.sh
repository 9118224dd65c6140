#!/usr/bin/env bash
# Installs what is missing, builds webkeep, serves the sample page kept in the
# repository on 127.0.0.1 (so it works offline), captures it into an MHT archive
# and unpacks that archive again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target webkeep
out="$PWD/build/sample-out"
rm -rf "$out" && mkdir -p "$out"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory sample >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
./build/webkeep -url="http://127.0.0.1:$port/index.html" -out="$out/sample.mht" -resources="$out/res" -unpack=parts
echo "Wrote $out/sample.mht and unpacked it into $out/res (page: default.html)"
