#!/usr/bin/env bash
# Builds a fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time. Not part of CI.
# Usage: fuzz/run.sh [seconds] [target] [unit seconds] (default 600,
# json_text_fuzz, 5). On a loaded machine a longer unit time-out keeps a
# stalled run from counting as a hang.
# Targets: json_text_fuzz (the JSON text readers), agent_mcp_frame_fuzz (the
# agent MCP server's frame reader and JSON-RPC checks), rust_walker_fuzz
# (vandr-vede's Rust source walker), page_script_fuzz (vandr-vede's
# page-script invoke scan), local_model_answer_fuzz (the service's reading of
# a local model runtime's answer and the grounding of the model's report).
# Needs Debian's clang-16, libc++-16-dev, libc++abi-16-dev and libclang-rt-16-dev
# (libc++ 16 has std::expected; clang with libstdc++ 12 does not).
# The suite builds each target plainly against the library and replays its
# seeds (fuzz/CMakeLists.txt), so a target that stops compiling is seen there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
secs="${1:-600}"
target="${2:-json_text_fuzz}"
unit_timeout="${3:-5}"
out="$here/out"
c_sources=(); libs=(); dict="$here/json.dict"; max_len=4096
case "$target" in
  json_text_fuzz)
    sources=("$root"/core/src/ai_settings/object_metadata.cpp "$root"/core/src/settings_trace/events.cpp
             "$root"/core/vede/model/predicate.cpp "$root"/core/vede/model/text.cpp)
    seeds="$here/corpus"; runs="$here/corpus-run" ;;
  agent_mcp_frame_fuzz)
    sources=("$root"/core/agent_mcp/strict_json.cpp "$root"/core/agent_mcp/rpc.cpp "$root"/core/agent_mcp/records.cpp)
    seeds="$here/corpus-agent-mcp"; runs="$here/corpus-run-agent-mcp" ;;
  local_model_answer_fuzz)
    # libcurl and OpenSSL (the digests) from the system, as the library links them.
    sources=("$root"/core/src/headless/local_model/review_call.cpp "$root"/core/src/headless/local_model/review_report.cpp
             "$root"/core/src/headless/local_model/loopback_http.cpp "$root"/core/src/headless/util/util.cpp)
    libs=(-lcurl -lcrypto)
    seeds="$here/corpus-local-model"; runs="$here/corpus-run-local-model"; max_len=16384 ;;
  rust_walker_fuzz|page_script_fuzz)
    # The walker also needs the Rust grammar (C) and the system's tree-sitter.
    sources=("$root"/core/vede/r1/rust_walker.cpp "$root"/core/vede/r1/rust_grammar_gaps.cpp "$root"/core/vede/r1/invoke_scan.cpp)
    c_sources=("$root"/third_party/tree-sitter-rust/src/parser.c "$root"/third_party/tree-sitter-rust/src/scanner.c)
    libs=(-ltree-sitter)
    if [ "$target" = rust_walker_fuzz ]; then
      seeds="$here/corpus-rust-walker"; runs="$here/corpus-run-rust-walker"; dict="$here/rust.dict"; max_len=16384
    else
      seeds="$here/corpus-page-script"; runs="$here/corpus-run-page-script"; dict="$here/script.dict"; max_len=65536
    fi ;;
  *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
esac
out="$out/$target"
mkdir -p "$out" "$runs"
for p in clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    echo "fuzz: install $p first (apt-get install $p)" >&2; exit 2; }
done
flags=(-std=c++2b -stdlib=libc++ -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -DVANDR_LIBFUZZER -I"$root/core/src" -I"$root/core")
objs=()
for src in "$here/$target.cpp" "$here/fuzz_target.cpp" "$root"/core/src/json/*.cpp "$root"/core/src/platform/fd_io.cpp "${sources[@]}"; do
  obj="$out/$(basename "$src" .cpp).o"
  clang++-16 "${flags[@]}" -c "$src" -o "$obj"
  objs+=("$obj")
done
for src in "${c_sources[@]}"; do
  obj="$out/$(basename "$src" .c).c.o"
  clang-16 -O1 -g -w -fsanitize=fuzzer-no-link,address,undefined -I"$(dirname "$src")" -c "$src" -o "$obj"
  objs+=("$obj")
done
# libFuzzer's own runtime is built on libstdc++; the target uses libc++. The
# JSON readers check whole texts as UTF-8 with the system's simdjson (its
# validator takes a pointer and a length, nothing of either library).
clang++-16 -fsanitize=fuzzer,address,undefined "${objs[@]}" -lc++ -lsimdjson "${libs[@]}" -o "$out/$target"
cd "$out"
"$out/$target" -max_total_time="$secs" -max_len="$max_len" -timeout="$unit_timeout" -rss_limit_mb=2048 \
  -dict="$dict" -print_final_stats=1 "$runs" "$seeds"
