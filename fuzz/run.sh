#!/usr/bin/env bash
# Builds a fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (fuzz/build.sh, the project in fuzz/libfuzzer)
# and runs it for a bounded time. Not part of CI, which only builds them and
# replays their seeds.
# Usage: fuzz/run.sh [seconds] [target] [unit seconds] (default 600,
# json_text_fuzz, 5, or 30 for rust_walker_fuzz). On a loaded machine a
# longer unit time-out keeps a stalled run from counting as a hang.
# VANDR_FUZZ_JOBS sets the compile jobs (default 5).
# Targets: json_text_fuzz (the JSON text readers), agent_mcp_frame_fuzz (the
# agent MCP server's frame reader and JSON-RPC checks), rust_walker_fuzz
# (vandr-vede's Rust source walker), page_script_fuzz (vandr-vede's
# page-script invoke scan), local_model_answer_fuzz (the service's reading of
# a local model runtime's answer and the grounding of the model's report).
# Needs Debian's clang-16, libc++-16-dev, libc++abi-16-dev and libclang-rt-16-dev.
# A crash or a slow input is written into fuzz/out/TARGET/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
secs="${1:-600}"
target="${2:-json_text_fuzz}"
dict="$here/json.dict"; max_len=4096; unit_default=5
case "$target" in
  json_text_fuzz) seeds="$here/corpus"; runs="$here/corpus-run" ;;
  agent_mcp_frame_fuzz) seeds="$here/corpus-agent-mcp"; runs="$here/corpus-run-agent-mcp" ;;
  local_model_answer_fuzz)
    seeds="$here/corpus-local-model"; runs="$here/corpus-run-local-model"; max_len=16384 ;;
  rust_walker_fuzz)
    # An input may stand for a file of up to 1 MiB (rust_walker_fuzz.cpp),
    # which takes seconds under the sanitizers.
    seeds="$here/corpus-rust-walker"; runs="$here/corpus-run-rust-walker"; dict="$here/rust.dict"; max_len=16384
    unit_default=30 ;;
  page_script_fuzz)
    seeds="$here/corpus-page-script"; runs="$here/corpus-run-page-script"; dict="$here/script.dict"; max_len=65536 ;;
  *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
esac
unit_timeout="${3:-$unit_default}"
build="$here/out/build"
"$here/build.sh" --jobs "${VANDR_FUZZ_JOBS:-5}" "$build" "$target"
out="$here/out/$target"
mkdir -p "$out" "$runs"
cd "$out"
"$build/$target" -max_total_time="$secs" -max_len="$max_len" -timeout="$unit_timeout" -rss_limit_mb=2048 \
  -dict="$dict" -print_final_stats=1 "$runs" "$seeds"
