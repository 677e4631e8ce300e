// The Rust source walker and the page-script invoke scan on real source text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vede/r1/discovery.hpp"
#include "vede_fixture.hpp"

namespace {

using namespace vede::r1;
using namespace vede::r1::discovery;

// Page scripts are wrapped by this helper too: the scan tests pass ui/app.js and ui/app.ts through
// it, so it must stay free of anything that holds for Rust text alone.
SourceFile rust_file(const std::string& path, const std::string& text) { return vede_test::source_file(path, text); }

// Keeps the order of ix.calls and any duplicates, so a comparison with this list checks how many
// calls were recorded and in which order, not just which names occur.
std::vector<std::string> callees(const Indexes& ix) {
    std::vector<std::string> out;
    for (const auto& c : ix.calls) out.push_back(c.callee);
    return out;
}

// Whatever comes before src is dropped, so src-tauri/src/main.rs and src/main.rs both give the
// crate root. main.rs and lib.rs add no segment, mod.rs takes the name of its folder, and a file
// outside src, such as build.rs, becomes a module of its own name.
TEST(ModulePath, FollowsTheFileLayout) {
    struct Case {
        const char* path;
        const char* module;
    } cases[] = {{"src/main.rs", "app"},          {"src/lib.rs", "app"},          {"src-tauri/src/main.rs", "app"},
                 {"src/net/mod.rs", "app::net"},  {"src/bin/tool.rs", "app::bin::tool"}, {"build.rs", "app::build"},
                 {"src/a/b.rs", "app::a::b"}};
    for (const auto& c : cases) EXPECT_EQ(module_path_of(c.path, "app"), c.module) << c.path;
}

// An alias is tried on the first segment, and its target is then resolved in turn: client::connect
// becomes crate::net::client::connect and, with crate read as app, app::net::client::connect. A
// single name without an alias belongs to the current module, while a longer path with an unknown
// head, such as Vec::new, stays as written.
TEST(ResolvePath, SelfCrateSuperAliasesAndPlainNames) {
    // load stands for a whole function path, so the bare name resolves to std::fs::read. After
    // super the alias no longer counts: super::load in app::a::b is app::a::load. In the root
    // module app, super stays at the root and gives app::load.
    std::map<std::string, std::string> aliases{{"client", "crate::net::client"}, {"fs", "std::fs"}, {"load", "std::fs::read"}};
    struct Case {
        const char* text;
        const char* module;
        const char* resolved;
    } cases[] = {
        {"g", "app::util", "app::util::g"},
        {"client::connect", "app", "app::net::client::connect"},
        {"fs::read", "app", "std::fs::read"},
        {"load", "app", "std::fs::read"},
        {"super::load", "app::a::b", "app::a::load"},
        {"super::load", "app::a", "app::load"},
        {"super::load", "app", "app::load"},
        {"self::x", "app::m", "app::m::x"},
        {"crate::a::b", "app::m", "app::a::b"},
        {"Self::new", "app::m", "Self::new"},
        {"Vec::new", "app", "Vec::new"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_path(c.text, c.module, "app", aliases), c.resolved) << c.text;
}

// One source holds many rules at once, so a changed line can move several expectations. For the
// calls, filesystem::write uses the alias of its own module and becomes std::fs::write, o::f
// becomes app::net::other::f, and Vec::<u8>::new loses its type arguments.
TEST(RustWalker, IndexesFunctionsCallsAndRegistrations) {
    Indexes ix;
    auto file = rust_file("src/main.rs", R"(use crate::net::{client, other as o};
use std::fs::read as load;

mod commands {
    use std::fs as filesystem;
    #[tauri::command]
    pub fn save() { filesystem::write("a", "b"); }
    #[cfg(all(test, unix))]
    mod t { fn hidden() { x(); } }
}

mod tests { fn also_hidden() { y(); } }

struct Store<T>(T);
impl<T> Store<T> {
    fn get(&self) { load("x"); }
}
impl<'a> Trait for &'a Store<u8> { fn ignored(&self) { z(); } }

trait Shape { fn area(&self) { default_call(); } }

#[test]
fn skipped() { never(); }

#[x::test]
fn kept() { client::connect(o::f(Vec::<u8>::new())); }

#[command]
fn plain() { println!("{}", inside_macro()); }

fn main() {
    use std::fs as local;
    local::read("y");
    tauri::Builder::default().invoke_handler(tauri::generate_handler![commands::save, #[cfg(debug)] commands::debug, plain]);
    generate_handler![plain];
}

const TOP: u8 = top_level();
)");
    ASSERT_TRUE(walk_rust_file(file, ix));

    std::vector<std::string> names;
    for (const auto& [name, entry] : ix.functions) names.push_back(name);
    // The list is in key order, not source order: a capital S sorts before c, so Store::get comes
    // ahead of save. Left out are hidden (cfg with test inside all), also_hidden (a module named
    // tests, without any attribute), skipped (#[test]), ignored (an impl for a reference) and area
    // (a trait default). kept stays, since x::test is not the plain test attribute.
    EXPECT_EQ(names, (std::vector<std::string>{"app::Store::get", "app::commands::save", "app::kept", "app::main", "app::plain"}));
    EXPECT_TRUE(ix.functions.at("app::commands::save").command);
    EXPECT_EQ(ix.functions.at("app::commands::save").interface.kind, "TAURI_COMMAND");
    EXPECT_EQ(ix.functions.at("app::commands::save").interface.transport, "TAURI_IPC");
    EXPECT_FALSE(ix.functions.at("app::plain").command);  // the attribute must read tauri::command
    // plain is registered in a handler list and is still a FUNCTION: the kind follows the
    // attribute on the function, not the registration.
    EXPECT_EQ(ix.functions.at("app::plain").interface.kind, "FUNCTION");
    EXPECT_EQ(ix.functions.at("app::main").provenance.start_line.value, 31u);
    EXPECT_EQ(ix.functions.at("app::main").interface.signature, "fn main ( )");

    // Calls in macro bodies, trait defaults, skipped items and constants are
    // not recorded; nested calls are, outer first. A use inside a body is no alias.
    EXPECT_EQ(callees(ix), (std::vector<std::string>{"std::fs::write", "std::fs::read", "app::net::client::connect",
                                                     "app::net::other::f", "Vec::new", "local::read",
                                                     "tauri::Builder::default"}));
    // The provenance symbol names the function around the call, while caller_node on the next line
    // names the file that holds it.
    EXPECT_EQ(ix.calls[0].call_provenance.symbol, "app::commands::save");
    EXPECT_EQ(ix.calls[0].caller_node, "app:src/main.rs");

    std::vector<std::string> handlers;
    for (const auto& [name, p] : ix.handlers) handlers.push_back(name);
    // commands::debug is missing because its entry in the list carries an attribute. The entries
    // around it are still read.
    EXPECT_EQ(handlers, (std::vector<std::string>{"app::commands::save", "app::plain"}));
    EXPECT_EQ(ix.handlers.at("app::plain").symbol, "tauri::generate_handler");
    EXPECT_EQ(ix.handlers.at("app::plain").start_line.value, 34u);
}

// An impl for a primitive type files its methods under the type and leaves the trait out of the
// key, which gives app::db::u8::encode. The impl for a reference in the test above yields no entry
// at all.
TEST(RustWalker, PrimitiveImplsInnerTestModulesAndItemsInsideTraitDefaults) {
    Indexes ix;
    auto file = rust_file("src/db.rs", R"(impl Codec for u8 { fn encode(&self) { pack(); } }
mod inner_only {
    #![cfg(test)]
    fn hidden() { never(); }
}
mod kept { #![allow(dead_code)] fn shown() { visible(); } }
trait Shape {
    fn area(&self) -> u32 {
        fn helper() { inner(); }
        outer();
        0
    }
    fn named(&self);
}
)");
    ASSERT_TRUE(walk_rust_file(file, ix));
    std::vector<std::string> names;
    for (const auto& [name, entry] : ix.functions) names.push_back(name);
    // The default method itself is no function of the index; the function
    // declared inside its body is, and its calls are recorded.
    // A module whose own body opens with a cfg(test) attribute is skipped
    // like one that carries it outside.
    EXPECT_EQ(names, (std::vector<std::string>{"app::db::helper", "app::db::kept::shown", "app::db::u8::encode"}));
    // Calls follow the source, whereas the names above are sorted. pack resolves against the
    // module app::db and not against the impl's type, and outer is absent because it is called
    // straight from the trait's default method.
    EXPECT_EQ(callees(ix), (std::vector<std::string>{"app::db::pack", "app::db::kept::visible", "app::db::inner"}));
    // Has to be an ASSERT: with fewer calls the index on the next line would read past the end of
    // the vector.
    ASSERT_EQ(ix.calls.size(), 3u);
    EXPECT_EQ(ix.calls[2].call_provenance.symbol, "app::db::helper");
}

// In the qualified paths the type before "as" disappears: <Db as Backend>::open is Backend::open,
// and the type arguments of Sink<u8> are dropped before crate is resolved. <Db>::close has no
// trait, so only close is left, and it is resolved as a plain name of the module,
// app::store::close.
TEST(RustWalker, QualifiedSelfCallsLateUsesAndTraitsInsideFunctions) {
    Indexes ix;
    auto file = rust_file("src/store.rs", R"(fn run() {
    <Db as Backend>::open();
    <Db>::close();
    <Db as crate::io::Sink<u8>>::flush();
    later::go();
    trait Local { fn hook(&self) { from_default(); } }
}
struct Store;
impl Store { fn make() -> Self { Self::new() } }
use crate::jobs as later;
)");
    ASSERT_TRUE(walk_rust_file(file, ix));
    // The trait's path stands for a qualified self; a use below the function
    // still names the alias; a default method's call belongs to the function
    // around the trait; Self is no module keyword.
    EXPECT_EQ(callees(ix), (std::vector<std::string>{"Backend::open", "app::store::close", "app::io::Sink::flush",
                                                     "app::jobs::go", "app::store::from_default", "Self::new"}));
    ASSERT_EQ(ix.calls.size(), 6u);
    // Index 4 is from_default, written inside Local's default method hook but credited to run, the
    // function that encloses the trait. Index 5 is the Self::new call in make.
    EXPECT_EQ(ix.calls[4].call_provenance.symbol, "app::store::run");
    EXPECT_EQ(ix.calls[5].call_provenance.symbol, "app::store::Store::make");
    // Both spellings are checked, with and without the trait's name, so that hook cannot slip into
    // the index under either key.
    EXPECT_FALSE(ix.functions.contains("app::store::hook"));
    EXPECT_FALSE(ix.functions.contains("app::store::Local::hook"));
}

// src/main.rs and src/lib.rs both stand for the module app, so both functions get the key
// app::run. The later walk wins with its whole entry (file, line and module node), which makes the
// result depend on the order in which files are walked.
TEST(RustWalker, AFileOfTheSameModuleWalkedLaterReplacesTheEntry) {
    Indexes ix;
    ASSERT_TRUE(walk_rust_file(rust_file("src/main.rs", "fn run() {}\n"), ix));
    ASSERT_TRUE(walk_rust_file(rust_file("src/lib.rs", "\n\npub fn run(x: u8) -> u8 { x }\n"), ix));
    ASSERT_EQ(ix.functions.size(), 1u);
    const auto& run = ix.functions.at("app::run");
    EXPECT_EQ(run.provenance.file, "src/lib.rs");
    EXPECT_EQ(run.provenance.start_line.value, 3u);
    EXPECT_EQ(run.module_node, "app:src/lib.rs");
}

// Tokens are joined by single spaces, comments vanish, and the lifetime 'static comes out as two
// tokens. Visibility such as pub or pub(crate) is not part of the signature, but async, unsafe and
// extern "C" are.
TEST(RustWalker, SignatureTextIsItsTokens) {
    struct Case {
        const char* source;
        const char* signature;
        std::uint64_t first, last;
    } cases[] = {
        {"pub fn f(a: u8) -> u8 { a }", "fn f ( a : u8 ) -> u8", 1, 1},
        {"fn f(/* why */ a: u8, // more\n b: &'static str) {}", "fn f ( a : u8 , b : & ' static str )", 1, 2},
        {"/// doc\n#[inline]\npub(crate) async unsafe fn g<T>(t: T)\nwhere\n    T: Copy,\n{}",
         "async unsafe fn g < T > ( t : T ) where T : Copy ,", 3, 5},
        {"extern \"C\" fn h() {}", "extern \"C\" fn h ( )", 1, 1},
    };
    for (const auto& c : cases) {
        Indexes ix;
        ASSERT_TRUE(walk_rust_file(rust_file("src/main.rs", c.source), ix)) << c.source;
        // Guards the begin() below, which may not be dereferenced when the index is empty.
        ASSERT_EQ(ix.functions.size(), 1u) << c.source;
        const auto& entry = ix.functions.begin()->second;
        EXPECT_EQ(entry.interface.signature, c.signature) << c.source;
        EXPECT_EQ(entry.provenance.start_line.value, c.first) << c.source;
        EXPECT_EQ(entry.provenance.end_line.value, c.last) << c.source;
    }
}

// One entry that is not a plain path voids its whole list: "a, b c" registers nothing, not even a.
// A trailing comma is allowed, and an attributed entry is skipped alone, however many attributes
// it carries.
TEST(RustWalker, RegistrationListsAreReadWholeOrNotAtAll) {
    struct Case {
        const char* list;
        // Written in key order because ix.handlers is read back sorted: app::ui::z from self::z
        // comes before app::w from super::w, although the list names them the other way round
        // relative to x and y.
        std::vector<std::string> keys;
    } cases[] = {
        {"a, b,", {"app::ui::a", "app::ui::b"}},
        {"::app::x, crate::y, self::z, super::w", {"app::ui::z", "app::w", "app::x", "app::y"}},
        {"#[cfg(debug)] #[allow(unused)] a, b", {"app::ui::b"}},
        {"", {}},
        {"a, b c", {}},
        {"a,, b", {}},
        {"a + b", {}},
        {"#![cfg(x)] a", {}},
        {"a::", {}},
    };
    for (const auto& c : cases) {
        Indexes ix;
        std::string text = std::string("fn run() { tauri::generate_handler![") + c.list + "]; }\n";
        // The walk succeeds for the malformed lists as well. A list that cannot be read costs its
        // registrations, not the file.
        ASSERT_TRUE(walk_rust_file(rust_file("src/ui.rs", text), ix)) << c.list;
        std::vector<std::string> keys;
        for (const auto& [key, p] : ix.handlers) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << c.list;
    }
}

TEST(RustWalker, RefusesSourceThatDoesNotParse) {
    Indexes ix;
    EXPECT_FALSE(walk_rust_file(rust_file("src/bad.rs", "fn broken( { let = ; }"), ix));
    // A refused file must leave nothing behind in the index it was handed.
    EXPECT_TRUE(ix.functions.empty());
}

// What rustc reads and the grammar, as written, refuses: names the grammar
// takes for keywords, any token inside a macro, and forms it lacks. Each file
// is walked whole, its calls resolved from the names it writes.
TEST(RustWalker, ReadsWhatRustcAcceptsWhereTheGrammarRefusesIt) {
    struct Case {
        const char* what;
        const char* source;
        // Calls within macro arguments stay out, so try!(g()) contributes nothing and only app::h
        // is expected. Names come from the source as written: a call to async is still app::async
        // after mending.
        std::vector<std::string> calls;
    } cases[] = {
        {"try! in a 2015 crate", "fn f() { let x = try!(g()); h(); }", {"app::h"}},
        {"try as a function name", "fn f() { try(1); }", {"app::try"}},
        {"raw as a name after &", "fn f() { let r = &raw; g(&raw, raw); k(&raw.field); }", {"app::g", "app::k"}},
        {"raw as a path", "fn f() { let r = &raw::DebugIndices(x); }", {"raw::DebugIndices"}},
        {"async as a 2015 name", "fn f() { async(1); }", {"app::async"}},
        {"async closures", "fn f() { let c = async |x| g(x); let d = async move || h(); }", {"app::g", "app::h"}},
        {"~ among a macro's tokens", "fn f() { if input.peek(Token![~]) { g(); } }", {"app::g"}},
        {"a lone $ in a macro_rules body", "macro_rules! m { ([$]) => { $ }; (~) => { ~ }; }\nfn f() { g(); }", {"app::g"}},
        {"a unit struct with a where clause", "struct S\nwhere\n    E: Send;\nfn f() { g(); }", {"app::g"}},
        {"a type alias with a where clause", "type A<T> where T: Y = u8;\nfn f() { g(); }", {"app::g"}},
        {"attributes on struct pattern fields",
         "fn f() { match t { L { #[cfg(a)]\n inner: x, #[cfg(not(a))] inner, .. } => g(), } }", {"app::g"}},
        {"attributes on closure parameters and expressions",
         "fn f() { let c = |#[cfg(a)] y| g(y); let x = #[cfg(a)] h(); x = #[cfg(b)] k(); m(|#[cfg(a)] p, #[cfg(b)] q| p); }",
         {"app::g", "app::h", "app::k", "app::m"}},
        {"safe items of an unsafe extern block", "unsafe extern \"C\" { safe fn g(); }\nfn f() { g(); }", {"app::g"}},
        {"precise capturing of nothing", "fn f() -> impl Fn() + use<> { g() }", {"app::g"}},
        {"a range pattern with no start", "fn f() { match x { ..=3 => g(), _ => {} } }", {"app::g"}},
        {"a struct assigned to with the rest left out", "fn f() { S { e, .. } = s; g(); }", {"app::g"}},
        {"bounds that end in +", "fn f<T: A + >() where T: B + { g(); }", {"app::g"}},
        {"an empty where clause", "fn f() -> u8 where { g() }", {"app::g"}},
        {"a const parameter's default", "struct S<const N: usize = 3>;\nfn f() { g(); }", {"app::g"}},
    };
    for (const auto& c : cases) {
        const std::string mended = mend_for_grammar(c.source);
        // Mending may replace bytes but not add or remove any, so an offset into the mended text
        // is also valid in the file as written. The newline count below does the same for line
        // numbers.
        EXPECT_EQ(mended.size(), std::strlen(c.source)) << c.what;
        EXPECT_EQ(std::count(mended.begin(), mended.end(), '\n'), std::count(c.source, c.source + std::strlen(c.source), '\n'))
            << c.what;
        Indexes as_written;
        // This overload is given the text to parse and gets the unmended source. It has to fail,
        // because a case that parses as written would say nothing about the mending.
        EXPECT_FALSE(walk_rust_file(rust_file("src/main.rs", c.source), std::string(c.source), as_written))
            << c.what << ": the grammar reads it as written";
        Indexes ix;
        ASSERT_TRUE(walk_rust_file(rust_file("src/main.rs", c.source), ix)) << c.what;
        EXPECT_EQ(callees(ix), c.calls) << c.what;
    }
}

// The mending never hands the walk another meaning: items nested in a body
// and parameters keep their attributes, an attributed registration entry
// stays ignored, and names and signatures are read from the file as written.
TEST(RustWalker, AMendedFileKeepsItsAttributesAndNames) {
    Indexes ix;
    ASSERT_TRUE(walk_rust_file(rust_file("src/main.rs", R"(fn read(raw: &Raw, #[allow(unused)] limit: u8) -> Result<(), E> {
    #[test]
    fn hidden() { never(); }
    #[cfg(test)]
    mod checks { fn also_hidden() { never(); } }
    let v = try!(decode(raw));
    tauri::generate_handler![save, #[cfg(debug)] debug];
    Ok(())
}
)"),
                               ix));
    std::vector<std::string> names;
    for (const auto& [name, entry] : ix.functions) names.push_back(name);
    // hidden and also_hidden sit inside the body of read and are dropped by their attributes. If
    // mending blanked those attributes, both would turn up here.
    EXPECT_EQ(names, (std::vector<std::string>{"app::read"}));
    EXPECT_EQ(ix.functions.at("app::read").interface.signature,
              "fn read ( raw : & Raw , # [ allow ( unused ) ] limit : u8 ) -> Result < ( ) , E >");
    // Ok(()) has the form of a call to a plain name, so it is recorded like any other and placed
    // in the module.
    EXPECT_EQ(callees(ix), (std::vector<std::string>{"app::Ok"}));  // decode is inside try!, a macro
    std::vector<std::string> handlers;
    for (const auto& [name, p] : ix.handlers) handlers.push_back(name);
    EXPECT_EQ(handlers, (std::vector<std::string>{"app::save"}));
}

// What rustc refuses stays refused: a fragment meant for include! and a
// negative impl without a trait.
TEST(RustWalker, MendingDoesNotOpenWhatRustcRefuses) {
    // The last source holds a single backslash inside a macro call, which is no Rust token.
    // Mending lets more tokens through in macros, but not this one.
    for (const char* source : {"\"requires that either `std` or `alloc` is enabled\"\n", "impl !Trait {}\n",
                               "fn broken( { let = ; }", "fn f() { m!(\\); }"}) {
        Indexes ix;
        EXPECT_FALSE(walk_rust_file(rust_file("src/bad.rs", source), ix)) << source;
        EXPECT_TRUE(ix.functions.empty() && ix.calls.empty()) << source;
    }
}

TEST(ScriptLexer, CountsLinesInsideCommentsAndLiterals) {
    auto calls = scan_invoke_calls("/* one\ntwo\nthree */ const t = `a\nb\nc`;\ninvoke\n(\n// note\n'save');\n"
                                   "x.invoke(\"open\"); invoke(`tmpl`); invoke(\"esc\\\"aped\"); invoke(name);\n"
                                   "\"invoke('inside')\"");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<std::string, std::uint64_t>{"save", 6}));
    EXPECT_EQ(calls[1], (std::pair<std::string, std::uint64_t>{"open", 10}));
}

struct WrapperCase {
    const char* name;
    const char* script;
    // Expected value of the recorded call's verified flag. It does not say whether the call is
    // found, since it is found in each case.
    bool verified;
};

TEST(InvokeScan, WrapperVerification) {
    // The accepted shape: an arrow function that binds the Tauri invoke to an alias and returns
    // the alias called with both parameters. It is written with optional chaining here. The other
    // scripts repeat it with plain dots and one disturbance each, so a failing case points to a
    // single rule.
    const char* good = "const invoke = (cmd, args) => {\n  const core = window.__TAURI__?.core?.invoke;\n  return core(cmd, args);\n};\ninvoke(\"save\");\n";
    WrapperCase cases[] = {
        {"recognised wrapper", good, true},
        {"no return of the alias",
         "const invoke = (cmd, args) => {\n  const core = window.__TAURI__.core.invoke;\n  core(cmd, args); return 1;\n};\ninvoke(\"save\");\n",
         false},
        {"alias declared twice", "let core = 1;\n" /* plus the wrapper */ "const invoke = (cmd, args) => {\n  const core = window.__TAURI__.core.invoke;\n  return core(cmd, args);\n};\ninvoke(\"save\");\n", false},
        {"parameter reassigned",
         "const invoke = (cmd, args) => {\n  cmd = 'x';\n  const core = window.__TAURI__.core.invoke;\n  return core(cmd, args);\n};\ninvoke(\"save\");\n",
         false},
        {"invoke passed as a value",
         "const invoke = (cmd, args) => {\n  const core = window.__TAURI__.core.invoke;\n  return core(cmd, args);\n};\ninvoke(\"save\"); register(invoke);\n",
         false},
        {"second wrapper declaration",
         "const invoke = (cmd, args) => {\n  const core = window.__TAURI__.core.invoke;\n  return core(cmd, args);\n};\nconst invoke = (a) => { return a; };\ninvoke(\"save\");\n",
         false},
    };
    for (const auto& c : cases) {
        Indexes ix;
        // Gives the page's invoke("save") a command to match, with both the attribute and the
        // registration. It must be walked before the script is scanned, and it contains no
        // recordable call itself, so the one call in ix comes from the page.
        auto rs = rust_file("src/main.rs", "#[tauri::command]\nfn save() {}\nfn main() { tauri::generate_handler![save]; }\n");
        ASSERT_TRUE(walk_rust_file(rs, ix));
        auto js = rust_file("ui/app.js", c.script);
        std::vector<std::string> limitations;
        scan_page_script(js, ix, limitations);
        // An unverified wrapper neither drops the call nor adds a limitation. It only clears the
        // flag and leaves one provenance entry fewer.
        ASSERT_EQ(ix.calls.size(), 1u) << c.name;
        EXPECT_EQ(ix.calls[0].verified, c.verified) << c.name;
        EXPECT_EQ(ix.calls[0].extra_provenance.size(), c.verified ? 2u : 1u) << c.name;
        EXPECT_TRUE(limitations.empty()) << c.name;
    }
}

// Each name fails for its own reason: save_note fits two registered commands, unregistered has the
// attribute but is in no list, and registered_plain is listed but lacks the attribute. A page call
// needs exactly one function that has both.
TEST(InvokeScan, UnmatchedAndAmbiguousCommandsBecomeLimitations) {
    Indexes ix;
    ASSERT_TRUE(walk_rust_file(rust_file("src/main.rs", R"(
mod a { #[tauri::command] pub fn save_note() {} }
mod b { #[tauri::command] pub fn save_note() {} }
#[tauri::command] fn unregistered() {}
fn registered_plain() {}
fn main() { tauri::generate_handler![a::save_note, b::save_note, registered_plain]; }
)"),
                               ix));
    std::vector<std::string> limitations;
    scan_page_script(rust_file("ui/app.ts", "invoke('save_note'); invoke('unregistered'); invoke('registered_plain');"),
                     ix, limitations);
    EXPECT_TRUE(ix.calls.empty());
    // Limitations come in the order of the calls in the script. Each joins the code, the node of
    // the script file and the command name as the page wrote it.
    EXPECT_EQ(limitations, (std::vector<std::string>{"TAURI_COMMAND_UNRESOLVED:app:ui/app.ts:save_note",
                                                     "TAURI_COMMAND_UNRESOLVED:app:ui/app.ts:unregistered",
                                                     "TAURI_COMMAND_UNRESOLVED:app:ui/app.ts:registered_plain"}));
}

}  // namespace
