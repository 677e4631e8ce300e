// Reference side of the JSON differential test: the same test records as
// driver.cc, declared with serde attributes and read and written by
// serde_json. Reads cases from stdin, one per line:
//
//     <target> <mode> <input as hex>
//
// and prints one verdict line per case (see `verdict`). The C++ driver prints
// the same format, so the two outputs compare line by line.
#![allow(dead_code)]

use serde::de::DeserializeOwned;
use serde::Serialize;
use serde_derive::{Deserialize, Serialize};
use std::collections::{BTreeMap, BTreeSet};
use std::io::{self, BufRead, BufWriter, Write};

#[derive(Serialize, Deserialize, Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
enum Color {
    #[serde(rename = "RED")]
    Red,
    #[serde(rename = "GREEN")]
    Green,
    #[serde(rename = "BLUE")]
    Blue,
}

#[derive(Serialize, Deserialize)]
enum Mono {
    #[serde(rename = "ONLY")]
    Only,
}

#[derive(Serialize, Deserialize)]
enum Duo {
    #[serde(rename = "YES")]
    Yes,
    #[serde(rename = "NO")]
    No,
}

fn green() -> Color {
    Color::Green
}

// Every integer width, all required; unknown keys skipped.
#[derive(Serialize, Deserialize)]
struct Widths {
    a: u8,
    b: u16,
    c: u32,
    d: u64,
    e: i32,
    g: usize,
}

#[derive(Serialize, Deserialize)]
#[serde(deny_unknown_fields)]
struct Strict {
    name: String,
    flag: bool,
    note: Option<String>,
    dir: std::path::PathBuf,
}

// Defaults before and after required fields.
#[derive(Serialize, Deserialize)]
struct Defaults {
    id: String,
    #[serde(default)]
    count: u32,
    #[serde(default)]
    tags: Vec<String>,
    label: String,
    #[serde(default = "green")]
    shade: Color,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    extra: Option<String>,
}

#[derive(Serialize, Deserialize)]
struct Signed {
    h: i8,
    i: i16,
    j: i64,
}

#[derive(Serialize, Deserialize)]
struct One {
    v: String,
}

#[derive(Serialize, Deserialize)]
#[serde(deny_unknown_fields)]
struct Empty {}

#[derive(Serialize, Deserialize)]
#[serde(deny_unknown_fields)]
struct Solo {
    v: u8,
}

#[derive(Serialize, Deserialize)]
struct Nothing {}

#[derive(Serialize, Deserialize)]
#[serde(deny_unknown_fields)]
struct Inner {
    x: u8,
    color: Color,
}

#[derive(Serialize, Deserialize)]
struct Outer {
    inner: Inner,
    items: Vec<Inner>,
    opt: Option<Inner>,
    set: BTreeSet<String>,
    map: BTreeMap<String, u16>,
    any: serde_json::Value,
    colors: BTreeSet<Color>,
}

#[derive(Serialize, Deserialize)]
struct Mixed {
    f: f64,
    bytes: Vec<u8>,
    grid: Vec<Vec<u32>>,
    omap: Option<BTreeMap<String, Vec<i32>>>,
    flag: bool,
    #[serde(default)]
    tint: Option<Color>,
    #[serde(default)]
    big: Option<u64>,
}

// Recursive: each level opens a record and a list.
#[derive(Serialize, Deserialize)]
struct Tree {
    #[serde(default)]
    kids: Vec<Tree>,
    #[serde(default)]
    c: Option<Color>,
}

fn esc(s: &str) -> String {
    // Keeps a verdict on one line; injective.
    let mut out = String::with_capacity(s.len());
    for c in s.chars() {
        match c {
            '\\' => out.push_str("\\\\"),
            '\n' => out.push_str("\\n"),
            '\r' => out.push_str("\\r"),
            _ => out.push(c),
        }
    }
    out
}

// "OK <compact>\t<pretty>\t<value tree compact>" or "ERR <error text>".
fn show<T: Serialize>(r: Result<T, serde_json::Error>) -> String {
    match r {
        Err(e) => format!("ERR {}", esc(&e.to_string())),
        Ok(v) => {
            let compact = serde_json::to_string(&v).unwrap();
            let pretty = serde_json::to_string_pretty(&v).unwrap();
            let tree = serde_json::to_value(&v).unwrap().to_string();
            format!("OK {}\t{}\t{}", esc(&compact), esc(&pretty), esc(&tree))
        }
    }
}

fn read<T: DeserializeOwned + Serialize>(mode: &str, input: &[u8]) -> String {
    match mode {
        // Whole text (the generator gives this mode valid UTF-8 only).
        "text" => show(serde_json::from_str::<T>(std::str::from_utf8(input).unwrap())),
        "bytes" => show(serde_json::from_slice::<T>(input)),
        // Parsed into a value first, then read from the value.
        "value" => match serde_json::from_slice::<serde_json::Value>(input) {
            Err(e) => show::<T>(Err(e)),
            Ok(v) => show(serde_json::from_value::<T>(v)),
        },
        "vtext" => match serde_json::from_str::<serde_json::Value>(std::str::from_utf8(input).unwrap()) {
            Err(e) => show::<T>(Err(e)),
            Ok(v) => show(serde_json::from_value::<T>(v)),
        },
        "otext" => show(serde_json::from_str::<Option<T>>(std::str::from_utf8(input).unwrap())),
        "ovalue" => match serde_json::from_slice::<serde_json::Value>(input) {
            Err(e) => show::<T>(Err(e)),
            Ok(v) => show(serde_json::from_value::<Option<T>>(v)),
        },
        _ => panic!("unknown mode {}", mode),
    }
}

fn verdict(target: &str, mode: &str, input: &[u8]) -> String {
    match target {
        "Widths" => read::<Widths>(mode, input),
        "Strict" => read::<Strict>(mode, input),
        "Signed" => read::<Signed>(mode, input),
        "Defaults" => read::<Defaults>(mode, input),
        "One" => read::<One>(mode, input),
        "Empty" => read::<Empty>(mode, input),
        "Inner" => read::<Inner>(mode, input),
        "Outer" => read::<Outer>(mode, input),
        "Mixed" => read::<Mixed>(mode, input),
        "Tree" => read::<Tree>(mode, input),
        "Solo" => read::<Solo>(mode, input),
        "Nothing" => read::<Nothing>(mode, input),
        "Mono" => read::<Mono>(mode, input),
        "Duo" => read::<Duo>(mode, input),
        "Records" => read::<BTreeMap<String, Inner>>(mode, input),
        "Color" => read::<Color>(mode, input),
        "Colors" => read::<Vec<Color>>(mode, input),
        "Value" => read::<serde_json::Value>(mode, input),
        "Map" => read::<BTreeMap<String, Option<u64>>>(mode, input),
        "Texts" => read::<BTreeSet<String>>(mode, input),
        _ => panic!("unknown target {}", target),
    }
}

fn unhex(s: &str) -> Vec<u8> {
    let b = s.as_bytes();
    let digit = |c: u8| -> u8 {
        match c {
            b'0'..=b'9' => c - b'0',
            b'a'..=b'f' => c - b'a' + 10,
            _ => panic!("bad hex"),
        }
    };
    (0..b.len() / 2).map(|i| digit(b[2 * i]) << 4 | digit(b[2 * i + 1])).collect()
}

fn main() {
    let stdin = io::stdin();
    let mut out = BufWriter::new(io::stdout().lock());
    for line in stdin.lock().lines() {
        let line = line.unwrap();
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        let mut parts = line.splitn(3, ' ');
        let target = parts.next().unwrap();
        let mode = parts.next().unwrap();
        let input = unhex(parts.next().unwrap_or(""));
        writeln!(out, "{}", verdict(target, mode, &input)).unwrap();
    }
}
