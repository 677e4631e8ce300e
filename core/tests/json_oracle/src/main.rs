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
use serde::Deserialize;
use serde_derive::{Deserialize, Serialize};
use std::collections::{BTreeMap, BTreeSet};
use std::io::{self, BufRead, BufWriter, Write};

mod closure_record;
use closure_record::{ClosureRecord, HumanAcceptanceRecord};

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

// Flattened member: the carrier's own members first, the rest to `meta`.
#[derive(Serialize, Deserialize)]
struct Meta {
    id: String,
    n: u8,
    note: Option<String>,
    shade: Color,
}

#[derive(Serialize, Deserialize)]
struct Carrier {
    kind: String,
    #[serde(flatten)]
    meta: Meta,
    level: u16,
}

// Internally tagged, variants refusing unknown members.
#[derive(Serialize, Deserialize)]
#[serde(tag = "type", deny_unknown_fields)]
enum Event {
    #[serde(rename = "start")]
    Start { id: String, at: u64 },
    #[serde(rename = "stop")]
    Stop { id: String, code: Option<i32>, shade: Color },
    #[serde(rename = "idle")]
    Idle {},
}

// Internally tagged, unknown members skipped.
#[derive(Serialize, Deserialize)]
#[serde(tag = "t")]
enum Loose {
    #[serde(rename = "A")]
    A { x: u8 },
    #[serde(rename = "B")]
    B { y: String, z: Option<bool> },
}

// Adjacently tagged: unit, newtype string, newtype enumeration.
#[derive(Serialize, Deserialize)]
#[serde(tag = "kind", content = "value")]
enum Pred {
    #[serde(rename = "NONE")]
    None,
    #[serde(rename = "NAME")]
    Name(String),
    #[serde(rename = "HUE")]
    Hue(Color),
}

// Internally tagged, its content holding a record, a value, a map and another
// internally tagged enumeration: all of them read from buffered content.
#[derive(Serialize, Deserialize)]
#[serde(tag = "h")]
enum Held {
    #[serde(rename = "C")]
    C { inner: Inner, any: serde_json::Value, m: BTreeMap<String, u8>, ev: Option<Event> },
}

// Held as our layer reads it while an open fault stands (run.py): each member
// of the buffered variant is first made a value tree, whose objects hold their
// members in key order, and then read. Only run.py asks for it ("HeldV").
#[derive(Default)]
struct ViaValue<T>(T);

impl<'de, T: DeserializeOwned> Deserialize<'de> for ViaValue<T> {
    fn deserialize<D: serde::Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
        let v = serde_json::Value::deserialize(d)?;
        T::deserialize(v).map(ViaValue).map_err(serde::de::Error::custom)
    }
}

impl<T: Serialize> Serialize for ViaValue<T> {
    fn serialize<S: serde::Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
        self.0.serialize(s)
    }
}

#[derive(Serialize, Deserialize)]
#[serde(tag = "h")]
enum HeldV {
    #[serde(rename = "C")]
    C {
        inner: ViaValue<Inner>,
        any: serde_json::Value,
        m: ViaValue<BTreeMap<String, u8>>,
        #[serde(default)]
        ev: ViaValue<Option<Event>>,
    },
}

// Tagged enumerations inside a record.
#[derive(Serialize, Deserialize)]
struct Bag {
    p: Pred,
    #[serde(default)]
    ev: Option<Event>,
    #[serde(default)]
    list: Vec<Pred>,
}

// Pred as our layer reads it: in the object form the tag is read as an
// enumeration (a string or a one-key object); everything else follows the
// derived reader above step for step. Only run.py asks for it ("PredK",
// "BagK"), to know the exact verdict of that deliberate difference.
#[derive(Deserialize, Clone, Copy)]
enum PredKind {
    #[serde(rename = "NONE")]
    None,
    #[serde(rename = "NAME")]
    Name,
    #[serde(rename = "HUE")]
    Hue,
}

const PRED_VARIANTS: &[&str] = &["NONE", "NAME", "HUE"];

// The tag of the array form: a variant identifier, as derived.
struct PredTag(PredKind);

impl<'de> Deserialize<'de> for PredTag {
    fn deserialize<D: serde::Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
        struct V;
        impl<'de> serde::de::Visitor<'de> for V {
            type Value = PredTag;
            fn expecting(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result {
                f.write_str("variant identifier")
            }
            fn visit_str<E: serde::de::Error>(self, v: &str) -> Result<PredTag, E> {
                match v {
                    "NONE" => Ok(PredTag(PredKind::None)),
                    "NAME" => Ok(PredTag(PredKind::Name)),
                    "HUE" => Ok(PredTag(PredKind::Hue)),
                    _ => Err(E::unknown_variant(v, PRED_VARIANTS)),
                }
            }
            fn visit_bytes<E: serde::de::Error>(self, v: &[u8]) -> Result<PredTag, E> {
                match std::str::from_utf8(v) {
                    Ok(s) => self.visit_str(s),
                    Err(_) => Err(E::unknown_variant(&String::from_utf8_lossy(v), PRED_VARIANTS)),
                }
            }
            fn visit_u64<E: serde::de::Error>(self, v: u64) -> Result<PredTag, E> {
                match v {
                    0 => Ok(PredTag(PredKind::None)),
                    1 => Ok(PredTag(PredKind::Name)),
                    2 => Ok(PredTag(PredKind::Hue)),
                    _ => Err(E::invalid_value(serde::de::Unexpected::Unsigned(v), &"variant index 0 <= i < 3")),
                }
            }
        }
        d.deserialize_identifier(V)
    }
}

struct PredSeed(PredKind);

impl<'de> serde::de::DeserializeSeed<'de> for PredSeed {
    type Value = Pred;
    fn deserialize<D: serde::Deserializer<'de>>(self, d: D) -> Result<Pred, D::Error> {
        match self.0 {
            PredKind::None => d
                .deserialize_any(serde::__private::de::UntaggedUnitVisitor::new("Pred", "None"))
                .map(|()| Pred::None),
            PredKind::Name => <String as Deserialize>::deserialize(d).map(Pred::Name),
            PredKind::Hue => <Color as Deserialize>::deserialize(d).map(Pred::Hue),
        }
    }
}

#[derive(Serialize)]
#[serde(transparent)]
struct PredK(Pred);

impl<'de> Deserialize<'de> for PredK {
    fn deserialize<D: serde::Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
        use serde::__private::de::{Content, ContentDeserializer, TagContentOtherField, TagContentOtherFieldVisitor};
        use serde::de::{Error, IgnoredAny, MapAccess, SeqAccess};
        struct V;
        fn next_relevant<'de, A: MapAccess<'de>>(map: &mut A) -> Result<Option<bool>, A::Error> {
            // Some(true): the tag, Some(false): the content.
            while let Some(k) = map.next_key_seed(TagContentOtherFieldVisitor { tag: "kind", content: "value" })? {
                match k {
                    TagContentOtherField::Other => {
                        map.next_value::<IgnoredAny>()?;
                    }
                    TagContentOtherField::Tag => return Ok(Some(true)),
                    TagContentOtherField::Content => return Ok(Some(false)),
                }
            }
            Ok(None)
        }
        fn remaining<'de, A: MapAccess<'de>>(map: &mut A, ret: Pred) -> Result<PredK, A::Error> {
            match next_relevant(map)? {
                Some(true) => Err(A::Error::duplicate_field("kind")),
                Some(false) => Err(A::Error::duplicate_field("value")),
                None => Ok(PredK(ret)),
            }
        }
        impl<'de> serde::de::Visitor<'de> for V {
            type Value = PredK;
            fn expecting(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result {
                f.write_str("adjacently tagged enum Pred")
            }
            fn visit_map<A: MapAccess<'de>>(self, mut map: A) -> Result<PredK, A::Error> {
                match next_relevant(&mut map)? {
                    Some(true) => {
                        let kind: PredKind = map.next_value()?;
                        match next_relevant(&mut map)? {
                            Some(true) => Err(A::Error::duplicate_field("kind")),
                            Some(false) => {
                                let ret = map.next_value_seed(PredSeed(kind))?;
                                remaining(&mut map, ret)
                            }
                            None => match kind {
                                PredKind::None => Ok(PredK(Pred::None)),
                                PredKind::Name => serde::__private::de::missing_field("value").map(|s| PredK(Pred::Name(s))),
                                PredKind::Hue => serde::__private::de::missing_field("value").map(|c| PredK(Pred::Hue(c))),
                            },
                        }
                    }
                    Some(false) => {
                        let content = map.next_value::<Content>()?;
                        match next_relevant(&mut map)? {
                            Some(true) => {
                                let kind: PredKind = map.next_value()?;
                                let ret = serde::de::DeserializeSeed::deserialize(
                                    PredSeed(kind),
                                    ContentDeserializer::<A::Error>::new(content),
                                )?;
                                remaining(&mut map, ret)
                            }
                            Some(false) => Err(A::Error::duplicate_field("value")),
                            None => Err(A::Error::missing_field("kind")),
                        }
                    }
                    None => Err(A::Error::missing_field("kind")),
                }
            }
            fn visit_seq<A: SeqAccess<'de>>(self, mut seq: A) -> Result<PredK, A::Error> {
                match seq.next_element::<PredTag>()? {
                    Some(PredTag(kind)) => match seq.next_element_seed(PredSeed(kind))? {
                        Some(ret) => Ok(PredK(ret)),
                        None => Err(A::Error::invalid_length(1, &self)),
                    },
                    None => Err(A::Error::invalid_length(0, &self)),
                }
            }
        }
        d.deserialize_struct("Pred", &["kind", "value"], V)
    }
}

#[derive(Serialize, Deserialize)]
#[serde(rename = "Bag")]
struct BagK {
    p: PredK,
    #[serde(default)]
    ev: Option<Event>,
    #[serde(default)]
    list: Vec<PredK>,
}

#[derive(Serialize, Deserialize)]
struct Big {
    t: u128,
    #[serde(default)]
    o: Option<u128>,
}

#[derive(Serialize, Deserialize)]
struct Hues {
    m: BTreeMap<Color, u8>,
    #[serde(default, skip_serializing_if = "Vec::is_empty")]
    tags: Vec<String>,
    #[serde(default, skip_serializing_if = "BTreeMap::is_empty")]
    extra: BTreeMap<String, u8>,
}

fn required_key<'de, D: serde::Deserializer<'de>>(d: D) -> Result<Option<String>, D::Error> {
    <Option<String> as serde::Deserialize>::deserialize(d)
}

// An optional member whose key must be present.
#[derive(Serialize, Deserialize)]
struct Req {
    #[serde(deserialize_with = "required_key")]
    k: Option<String>,
    v: u8,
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
            let werr = |e: serde_json::Error| format!("WRITE-ERR ERR {}", esc(&e.to_string()));
            let compact = match serde_json::to_string(&v) {
                Ok(t) => t,
                Err(e) => return werr(e),
            };
            let pretty = match serde_json::to_string_pretty(&v) {
                Ok(t) => t,
                Err(e) => return werr(e),
            };
            // This serde_json release writes no u128 into a value at all; such
            // a record's tree is its compact text read back as a value.
            let tree = match serde_json::to_value(&v) {
                Ok(t) => t.to_string(),
                Err(e) if e.to_string() == "u128 is not supported" => {
                    serde_json::from_str::<serde_json::Value>(&compact).unwrap().to_string()
                }
                Err(e) => return werr(e),
            };
            format!("OK {}\t{}\t{}", esc(&compact), esc(&pretty), esc(&tree))
        }
    }
}

// A document whose nesting limit holds for every value, skipped ones too: the
// typed reader's verdict, unless the value tree of the same text (every array
// and object counted) meets the limit first, at or before the typed reader's
// fault; reading forward, the typed reader had then passed that byte too.
fn whole_document<T>(typed: Result<T, serde_json::Error>, tree: Result<serde_json::Value, serde_json::Error>)
                     -> Result<T, serde_json::Error> {
    match (tree, &typed) {
        (Err(deep), Ok(_)) if deep.to_string().starts_with("recursion limit exceeded") => Err(deep),
        (Err(deep), Err(fault))
            if deep.to_string().starts_with("recursion limit exceeded")
                && (deep.line(), deep.column()) <= (fault.line(), fault.column()) => Err(deep),
        _ => typed,
    }
}

fn read<T: DeserializeOwned + Serialize>(mode: &str, input: &[u8]) -> String {
    match mode {
        "wtext" => {
            let text = std::str::from_utf8(input).unwrap();
            show(whole_document(serde_json::from_str::<T>(text), serde_json::from_str::<serde_json::Value>(text)))
        }
        "wbytes" => show(whole_document(serde_json::from_slice::<T>(input),
                                        serde_json::from_slice::<serde_json::Value>(input))),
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
        "Carrier" => read::<Carrier>(mode, input),
        "Event" => read::<Event>(mode, input),
        "Loose" => read::<Loose>(mode, input),
        "Pred" => read::<Pred>(mode, input),
        "Bag" => read::<Bag>(mode, input),
        "Held" => read::<Held>(mode, input),
        "HeldV" => read::<HeldV>(mode, input),
        "PredK" => read::<PredK>(mode, input),
        "BagK" => read::<BagK>(mode, input),
        "Big" => read::<Big>(mode, input),
        "Hues" => read::<Hues>(mode, input),
        "HueMap" => read::<BTreeMap<Color, u8>>(mode, input),
        "Req" => read::<Req>(mode, input),
        "ClosureRecord" => read::<ClosureRecord>(mode, input),
        "HumanAcceptanceRecord" => read::<HumanAcceptanceRecord>(mode, input),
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
