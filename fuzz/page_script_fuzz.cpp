// Fuzz target for vandr-vede's page-script invoke scan: any script text must
// be lexed and scanned in time proportional to its size, never crash, and
// every invoke call must end either as one call record or as one limitation.
// Built by fuzz/run.sh with the shared driver in fuzz_target.cpp.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

#include "vede/r1/discovery.hpp"

using fuzz::check;
using namespace vede::r1::discovery;

namespace {

// Registered commands: save (unique), load (twice, so ambiguous), and
// debug, which carries the attribute but is not registered.
Indexes commands() {
    Indexes ix;
    auto add = [&](const std::string& name, bool registered) {
        FunctionEntry e;
        e.module_node = "app:src/main.rs";
        e.command = true;
        e.interface.id = e.interface.symbol = name;
        e.provenance.symbol = name;
        ix.functions[name] = e;
        if (registered) ix.handlers[name] = vede::r1::SourceProvenance{"app", std::string(40, 'a'), std::string(40, 'b'),
                                                                   "src/main.rs", "tauri::generate_handler", 1, 1,
                                                                   "RUST_AST", std::string(40, 'c')};
    };
    add("app::save", true);
    add("app::a::load", true);
    add("app::b::load", true);
    add("app::debug", false);
    return ix;
}

}  // namespace

void fuzz::one(const char* data, std::size_t size) {
    const std::string text(data, size);
    const std::uint64_t lines = std::uint64_t(std::count(text.begin(), text.end(), '\n')) + 1;

    auto tokens = lex_script(text);
    std::uint64_t last = 1;
    for (const auto& t : tokens) {
        check(t.line >= last && t.line <= lines, "token lines ascend within the text");
        check(t.is_string || t.text.size() <= size, "token text");
        last = t.line;
    }
    auto calls = scan_invoke_calls(text);
    for (const auto& [command, line] : calls) {
        check(!command.empty(), "an invoke literal is not empty");
        check(line >= 1 && line <= lines, "invoke line");
    }

    vede::r1::discovery::SourceFile file;
    file.repository.revision = {"app", std::string(40, 'a'), std::string(40, 'b')};
    file.path = "ui/app.js";
    file.blob = std::string(40, 'd');
    file.text = text;
    Indexes ix = commands();
    std::vector<std::string> limitations;
    scan_page_script(file, ix, limitations);
    check(ix.calls.size() + limitations.size() == calls.size(), "each call is a record or a limitation");
    std::size_t saves = 0;
    for (const auto& [command, line] : calls) saves += command == "save";
    check(ix.calls.size() == saves, "only the one registered command resolves");
    for (const auto& rec : ix.calls) {
        check(rec.callee == "app::save" && rec.transport == "TAURI_IPC", "record of the unique command");
        check(rec.verified == ix.calls.front().verified, "one wrapper verdict per file");
        check(rec.extra_provenance.size() == (rec.verified ? 2u : 1u), "registration and wrapper provenance");
        for (const auto& p : rec.extra_provenance)
            check(p.start_line.value <= p.end_line.value && p.end_line.value <= lines, "provenance lines");
    }
    for (const auto& l : limitations) check(l.starts_with("TAURI_COMMAND_UNRESOLVED:app:ui/app.js:"), "limitation text");
}
