// Fuzz target for vandr-vede's Rust source walker: any committed text
// (valid UTF-8 without NUL, as discovery hands it over) must be walked or
// refused as unparsable, never crash, hang or recurse without bound, and the
// indexes it fills must hold together. Built by fuzz/run.sh with the shared
// driver in fuzz_target.cpp.
//
// A file the parser's runtime fails on may need to be large (65,536 comment
// lines, brackets open that deep), far past what libFuzzer hands over: an
// input that starts with the byte 0xFF (never in UTF-8) is a grown file,
// "\xFF" HI LO HEAD "\xFF" UNIT, HEAD followed by UNIT written
// (HI * 256 + LO) * 16 times, up to 1 MiB: enough for brackets open 900,000
// deep, and within the run's memory limit (the parser takes some 250 bytes
// a node).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_target.hpp"

#include "json/utf8.hpp"
#include "vede/r1/discovery.hpp"

using fuzz::check;
using namespace vede::r1::discovery;

namespace {

constexpr std::size_t LARGEST_GROWN = std::size_t(1) << 20;

// The text of an input: the input itself, or the grown file it describes;
// nothing for a grown file past LARGEST_GROWN.
std::optional<std::string> text_of(std::string_view in) {
    if (!in.starts_with('\xFF')) return std::string(in);
    if (in.size() < 3) return std::nullopt;
    const std::size_t times = (std::size_t(std::uint8_t(in[1])) * 256 + std::uint8_t(in[2])) * 16;
    const std::string_view rest = in.substr(3);
    const std::size_t at = rest.find('\xFF');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view head = rest.substr(0, at), unit = rest.substr(at + 1);
    if (unit.empty() || head.size() + unit.size() * times > LARGEST_GROWN) return std::nullopt;
    std::string text(head);
    text.reserve(head.size() + unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

}  // namespace

void fuzz::one(const char* data, std::size_t size) {
    const auto grown = text_of(std::string_view(data, size));
    if (!grown) return;
    const std::string& text = *grown;
    if (!json::utf8::valid(text) || text.find('\0') != std::string::npos) return;
    SourceFile file;
    file.repository.revision = {"app", std::string(40, 'a'), std::string(40, 'b')};
    file.repository.crate_name = "app";
    file.repository.observed_owner = "TEAM";
    file.path = "src/net/client.rs";
    file.blob = std::string(40, 'c');
    file.text = text;

    // The mended copy the walker falls back on keeps every offset and line.
    const std::string mended = mend_for_grammar(text);
    check(mended.size() == text.size(), "the mended copy keeps the length");
    for (std::size_t i = 0; i < text.size(); ++i)
        check((text[i] == '\n') == (mended[i] == '\n'), "the mended copy keeps the line breaks");

    Indexes ix;
    const bool walked = walk_rust_file(file, ix);
    if (!walked) {
        check(ix.functions.empty() && ix.calls.empty() && ix.handlers.empty(), "a refused file adds nothing");
        return;
    }
    const std::uint64_t lines = std::uint64_t(std::count(text.begin(), text.end(), '\n')) + 1;
    const std::string node = node_id_of(file);
    auto sound = [&](const vede::r1::SourceProvenance& p) {
        return p.file == file.path && p.blob == file.blob && p.discovery_method == "RUST_AST" && p.start_line.value >= 1 &&
               p.start_line.value <= p.end_line.value && p.end_line.value <= lines;
    };
    for (const auto& [name, entry] : ix.functions) {
        check(name.starts_with("app::net::client::"), "functions live in the file's module");
        check(entry.module_node == node, "function module node");
        check(entry.interface.id == name && entry.interface.symbol == name && entry.provenance.symbol == name,
              "function names agree");
        check(entry.interface.kind == (entry.command ? "TAURI_COMMAND" : "FUNCTION"), "command kind");
        check(sound(entry.provenance), "function provenance");
    }
    for (const auto& call : ix.calls) {
        check(call.caller_node == node && call.transport == "RUST_STATIC_CALL" && call.verified, "call record");
        check(!call.callee.empty(), "callee");
        check(ix.functions.contains(call.call_provenance.symbol), "a call is made inside a known function");
        check(sound(call.call_provenance), "call provenance");
    }
    for (const auto& [name, p] : ix.handlers) {
        check(name.starts_with("app::"), "handlers are qualified");
        check(p.symbol == "tauri::generate_handler" && sound(p), "registration provenance");
    }

    // The same text walks the same way again.
    Indexes again;
    check(walk_rust_file(file, again), "a walked file walks again");
    check(again.functions.size() == ix.functions.size() && again.calls.size() == ix.calls.size() &&
              again.handlers.size() == ix.handlers.size(),
          "walks are deterministic");
    for (std::size_t i = 0; i < ix.calls.size(); ++i)
        check(again.calls[i].callee == ix.calls[i].callee, "calls in the same order");
}
