#!/usr/bin/env bash
# A model download through `audio_download_stt_model` against `curl -o` of the same URL, from
# one loopback HTTPS server (tests/modules/audio/https_peer.py) under a CA made here, same run:
#   bench/speech_download.sh [MiB] [rounds]     (defaults 256 and 3; the best round of each)
# Needs build/torvanel-call, openssl, curl and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-256}
rounds=${2:-3}
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >ext.cnf
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Bench CA" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf 2>/dev/null
head -c "$((mib * 1024 * 1024))" /dev/urandom >model.bin
echo '{"/model.bin": {"file": "model.bin"}}' >routes.json
cd - >/dev/null
python3 tests/modules/audio/https_peer.py "$work/srv.key" "$work/srv.pem" "$work" &
server=$!
for _ in $(seq 100); do [ -s "$work/port.txt" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$work/port.txt")/model.bin"
mkdir -p "$work/home/.config/app.torvanel"
printf '{"ca_file": "%s"}' "$work/ca.pem" >"$work/home/.config/app.torvanel/speech.json"
call=$(pwd)/build/torvanel-call

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
# The command flushes the file to disk before it renames it into place; curl does not, so the
# curl run is also timed with a `sync` of its file.
best_ours=999999 best_curl=999999 best_curl_sync=999999
for _ in $(seq "$rounds"); do
  t=$(seconds sh -c 'curl -sS --cacert "$1" -o "$2" "$3" && sync "$2"' sh "$work/ca.pem" "$work/curl.bin" "$url")
  best_curl_sync=$(echo "if ($t < $best_curl_sync) $t else $best_curl_sync" | bc -l)
  t=$(seconds curl -sS --cacert "$work/ca.pem" -o "$work/curl.bin" "$url")
  best_curl=$(echo "if ($t < $best_curl) $t else $best_curl" | bc -l)
  t=$(seconds env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    "$call" audio_download_stt_model "{\"modelId\":\"bench\",\"url\":\"$url\",\"fileName\":\"model.bin\"}")
  best_ours=$(echo "if ($t < $best_ours) $t else $best_ours" | bc -l)
done
cmp -s "$work/model.bin" "$work/home/.local/share/app.torvanel/stt-models/model.bin" || { echo "downloaded bytes differ" >&2; exit 1; }
printf 'audio_download_stt_model %6.3f s  %7.1f MiB/s\n' "$best_ours" "$(echo "$mib / $best_ours" | bc -l)"
printf 'curl -o                  %6.3f s  %7.1f MiB/s\n' "$best_curl" "$(echo "$mib / $best_curl" | bc -l)"
printf 'curl -o, then sync       %6.3f s  %7.1f MiB/s\n' "$best_curl_sync" "$(echo "$mib / $best_curl_sync" | bc -l)"
printf 'ratio (ours / curl)      %6.2f   (ours / curl with sync) %.2f\n' "$(echo "$best_ours / $best_curl" | bc -l)" \
  "$(echo "$best_ours / $best_curl_sync" | bc -l)"
