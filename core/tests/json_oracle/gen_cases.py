#!/usr/bin/env python3
"""Generates the cases of the JSON differential test, deterministically.

Each case is one line "<target> <mode> <input as hex>". Targets are the test
records and containers that src/main.rs and driver.cc both declare; modes are
"text" (whole-text reader, valid UTF-8 only), "bytes" (byte reader), "value"
and "vtext" (parsed into a value from bytes or text, then read from it),
"otext"/"ovalue" (optional record); "text", "bytes" and "otext" pass a
skipped value at any depth, as serde_json's typed readers do, and
"wtext"/"wbytes" read a document whose nesting limit holds for skipped values
too (the reference judges those by the value tree of the same text).

Usage: gen_cases.py [out-file]   (stdout when no file is given)
"""
import random
import sys

R, D = "required", "defaulted"
COLOR = ["RED", "GREEN", "BLUE"]
ENUMS = {"color": COLOR, "mono": ["ONLY"], "duo": ["YES", "NO"],
         "disposition": ["CLOSED", "REJECTED", "DEFERRED", "ESCALATED", "ROLLED_BACK", "AWAITING_HUMAN_ACCEPTANCE",
                         "BLOCKED", "UNKNOWN"],
         "decision": ["ACCEPT", "REJECT", "REQUEST_REWORK"]}

# name -> (refuses unknown keys, [(key, kind, presence)]); mirrors the test records.
RECORDS = {
    "Widths": (False, [("a", "u8", R), ("b", "u16", R), ("c", "u32", R), ("d", "u64", R),
                       ("e", "i32", R), ("g", "usize", R)]),
    "Strict": (True, [("name", "str", R), ("flag", "bool", R), ("note", ("opt", "str"), R), ("dir", "str", R)]),
    "Defaults": (False, [("id", "str", R), ("count", "u32", D), ("tags", ("list", "str"), D),
                         ("label", "str", R), ("shade", "color", D), ("extra", ("opt", "str"), D)]),
    "Signed": (False, [("h", "i8", R), ("i", "i16", R), ("j", "i64", R)]),
    "One": (False, [("v", "str", R)]),
    "Empty": (True, []),
    "Inner": (True, [("x", "u8", R), ("color", "color", R)]),
    "Outer": (False, [("inner", ("rec", "Inner"), R), ("items", ("list", ("rec", "Inner")), R),
                      ("opt", ("opt", ("rec", "Inner")), R), ("set", ("set", "str"), R),
                      ("map", ("map", "u16"), R), ("any", "value", R), ("colors", ("set", "color"), R)]),
    "Mixed": (False, [("f", "f64", R), ("bytes", ("list", "u8"), R), ("grid", ("list", ("list", "u32")), R),
                      ("omap", ("opt", ("map", ("list", "i32"))), R), ("flag", "bool", R),
                      ("tint", ("opt", "color"), D), ("big", ("opt", "u64"), D)]),
    "Solo": (True, [("v", "u8", R)]),
    "Nothing": (False, []),
    "Tree": (False, [("kids", ("list", ("rec", "Tree")), D), ("c", ("opt", "color"), D)]),
    # Flattened into Carrier; not a target of its own.
    "Meta": (False, [("id", "str", R), ("n", "u8", R), ("note", ("opt", "str"), R), ("shade", "color", R)]),
    "Carrier": (False, [("kind", "str", R), ("meta", ("flat", "Meta"), R), ("level", "u16", R)]),
    "Bag": (False, [("p", ("tagged", "Pred"), R), ("ev", ("opt", ("tagged", "Event")), D),
                    ("list", ("list", ("tagged", "Pred")), D)]),
    "Big": (False, [("t", "u128", R), ("o", ("opt", "u128"), D)]),
    "Hues": (False, [("m", ("emap", "u8"), R), ("tags", ("list", "str"), D), ("extra", ("map", "u8"), D)]),
    # `k` is optional but its key must be present.
    "Req": (False, [("k", ("opt", "str"), R), ("v", "u8", R)]),
    # The core's own closure record and the acceptance it holds.
    "HumanAcceptanceRecord": (False, [("acceptance_id", "str", R), ("decision", "decision", R),
                                      ("authority_identity", "str", R), ("authority_reference", "str", D),
                                      ("reason", "str", R), ("accepted_result_digest", "str", R),
                                      ("recorded_at", "str", R)]),
    "ClosureRecord": (False, [("closure_id", "str", R), ("work_id", "str", R), ("receipt_id", "str", R),
                              ("disposition", "disposition", R), ("human_acceptance_required", "bool", R),
                              ("human_acceptance", ("opt", ("rec", "HumanAcceptanceRecord")), D),
                              ("evaluated_at", "str", R), ("closure_digest", "str", R)]),
}
# Tagged enumerations: internally tagged ones give each variant's fields (and
# whether they refuse unknown keys); adjacently tagged ones each variant's
# content kind (None for a unit variant).
TAGGED = {
    "Event": ("internal", "type", True, {"start": [("id", "str", R), ("at", "u64", R)],
                                         "stop": [("id", "str", R), ("code", ("opt", "i32"), R),
                                                  ("shade", "color", R)],
                                         "idle": []}),
    "Loose": ("internal", "t", False, {"A": [("x", "u8", R)], "B": [("y", "str", R), ("z", ("opt", "bool"), R)]}),
    "Pred": ("adjacent", ("kind", "value"), None, {"NONE": None, "NAME": "str", "HUE": "color"}),
    "Held": ("internal", "h", False, {"C": [("inner", ("rec", "Inner"), R), ("any", "value", R),
                                            ("m", ("map", "u8"), R), ("ev", ("opt", ("tagged", "Event")), R)]}),
}
TARGETS = {name: ("rec", name) for name in RECORDS if name != "Meta"}
TARGETS.update({name: ("tagged", name) for name in TAGGED})
TARGETS["HueMap"] = ("emap", "u8")
TARGETS.update({"Mono": "mono", "Duo": "duo", "Records": ("map", ("rec", "Inner")),
                "Color": "color", "Colors": ("list", "color"), "Value": "value",
                "Map": ("map", ("opt", "u64")), "Texts": ("set", "str")})

RANGES = {"u8": (0, 255), "u16": (0, 65535), "u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1),
          "usize": (0, 2**64 - 1), "i32": (-2**31, 2**31 - 1), "i8": (-128, 127), "i16": (-2**15, 2**15 - 1),
          "i64": (-2**63, 2**63 - 1), "u128": (0, 2**128 - 1)}

# Pieces of JSON string bodies: plain, escaped, and raw non-ASCII text.
STR_PIECES = ["a", "b", "Zz", "key", " ", "RED", "0", "é", "😀", "\u00ad", "\u200b", "\ufeff", "\u0301",
              "\u2028", "\u0378", "\ue000", "\u00a0", "\x7f", "'", "ünï", "日本",
              "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0041", "\\u00e9", "\\u0000",
              "\\u001f", "\\u007f", "\\ud83d\\ude00", "\\uD834\\uDD1E", "\\u200B", "\\u0301", "\\uffff", "\\u00AD"]
# Broken string bodies (each goes between quotes).
BAD_STR = ["\\x", "\\U0041", "\\u12", "\\u12G4", "\\u", "\\ud800", "\\ud800\\u0041", "\\udc00", "\\ud800x",
           "\\ud800\\n", "\\ud800\\", "\\ud800\\ud800", "\\udbff\\udfff", "\\udfff", "\\'", "\\a", "\\0",
           "\x00", "\x01", "\x1f", "\n", "\t", "\r", "a\\", "\\uD800\\uDBFF", "\\uDBFF\\uDC00"]
# Invalid UTF-8 (and valid edge) byte runs for byte readers.
BAD_UTF8 = [b"\xff", b"\xfe", b"\xc3", b"\xc3(", b"\xc0\x80", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xed\xbf\xbf",
            b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80", b"\x80", b"\xbf", b"\xe2\x82", b"\xf0\x9f\x98",
            b"\xef\xbf\xbf", b"\xf4\x8f\xbf\xbf", b"\xed\x9f\xbf", b"\xee\x80\x80"]

INT_EDGES = ["0", "-0", "1", "-1", "7", "127", "128", "255", "256", "-128", "-129", "32767", "32768", "65535",
             "65536", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
             "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
             "-32768", "-32769", "104844629675133.12", "0.3e-1",
             "18446744073709551615", "18446744073709551616", "-18446744073709551616",
             "100000000000000000000000000000", "-100000000000000000000000000000", "00", "01", "-01", "1.0",
             "-1.0", "1e2", "1E2", "1e+2", "1e-2", "0e0", "-0.0", "0.5", "2.5", "1.5e300", "1e400", "-1e400",
             "1e-400", "1.", ".5", "-", "+1", "1e", "1e+", "1e-", "0x10", "1_0", "NaN", "Infinity", "-Infinity",
             "1.7976931348623157e308", "1.7976931348623159e308", "4.9e-324", "2.2250738585072014e-308",
             "0.1", "0.30000000000000004", "123456789.123456789e-5", "9007199254740993", "1e23", "5e-324",
             "-5e-324", "18446744073709551615.0", "1e19", "1e20", "123e-2", "0.000001", "1e-7", "1e16", "1e15",
             "12345678901234567890123456789e-10", "3.0e0", "-2147483648.0", "1" + "0" * 400,
             "0." + "0" * 400 + "1", "1" + "0" * 310 + ".5", "2e-1", "-1e-1", "1.0000000000000002",
             "100000000000000000000", "1.23456789e10", "1e-5", "0.0001"]

WS = [" ", "\n", "\t", "\r", "\r\n", "  "]
BAD_WS = ["\x0b", "\x0c", "\u00a0", "\ufeff", "\x00", "/**/", "//\n", "#"]


class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.spacy = False

    def ws(self):
        if not self.spacy or self.rng.random() < 0.5:
            return ""
        return "".join(self.rng.choice(WS) for _ in range(self.rng.randint(1, 2)))

    def string_body(self, n=None):
        if n is None:
            n = self.rng.choice([0, 1, 1, 2, 3, 5])
        return "".join(self.rng.choice(STR_PIECES) for _ in range(n))

    def string(self):
        return '"' + self.string_body() + '"'

    def key(self):
        return self.rng.choice(['"a"', '"b"', '"zz"', '"k1"', '"é"', '"\\u0062"', '""', '"A"', '"ab"', '"aa"',
                                '"' + self.string_body(2) + '"'])

    def integer(self, kind):
        lo, hi = RANGES[kind]
        r = self.rng.random()
        if r < 0.3:
            return str(self.rng.choice([lo, hi, 0, 1]))
        if r < 0.6:
            return str(self.rng.randint(lo, min(hi, 1000)))
        return str(self.rng.randint(lo, hi))

    def float_text(self):
        r = self.rng.random()
        if r < 0.3:
            return self.rng.choice(["0.0", "-0.0", "1.5", "0.1", "1e300", "-2.5e-8", "1e21", "1e-7", "123.0",
                                    "9007199254740993", "18446744073709551616", "-0", "1E+2", "0.1e1"])
        if r < 0.5:
            return str(self.rng.randint(-10**6, 10**6))
        m = self.rng.uniform(-1, 1)
        e = self.rng.choice([0, 0, 5, -5, 20, -20, 100, -300, 300])
        return repr(m * 10.0 ** e)

    def any_value(self, depth=0):
        r = self.rng.random()
        if depth > 3 or r < 0.4:
            return self.rng.choice(["null", "true", "false", "0", "-1", "1.5", "-0.0", "18446744073709551615",
                                    "-9223372036854775808", "1e300", self.float_text(),
                                    self.string()])
        if r < 0.7:
            items = [self.any_value(depth + 1) for _ in range(self.rng.randint(0, 3))]
            return "[" + self.ws() + ("," + self.ws()).join(items) + self.ws() + "]"
        members = [self.key() + self.ws() + ":" + self.ws() + self.any_value(depth + 1)
                   for _ in range(self.rng.randint(0, 3))]
        return "{" + self.ws() + ("," + self.ws()).join(members) + self.ws() + "}"

    def value(self, kind, depth=0):
        if kind in RANGES:
            return self.integer(kind)
        if kind == "f64":
            return self.float_text()
        if kind == "bool":
            return self.rng.choice(["true", "false"])
        if kind == "str":
            return self.string()
        if kind in ENUMS:
            c = self.rng.choice(ENUMS[kind])
            return '"%s"' % c if self.rng.random() < 0.85 else '{%s"%s"%s:%snull%s}' % (
                self.ws(), c, self.ws(), self.ws(), self.ws())
        if kind == "value":
            return self.any_value()
        tag, inner = kind
        if tag == "opt":
            return "null" if self.rng.random() < 0.3 else self.value(inner, depth)
        if tag in ("list", "set"):
            n = self.rng.choice([0, 1, 2, 3]) if depth < 2 else self.rng.choice([0, 1])
            items = [self.value(inner, depth + 1) for _ in range(n)]
            if tag == "set" and items and self.rng.random() < 0.4:
                items.append(self.rng.choice(items))
            return "[" + self.ws() + ("," + self.ws()).join(items) + self.ws() + "]"
        if tag == "map":
            n = self.rng.choice([0, 1, 2, 3])
            members = [self.key() + self.ws() + ":" + self.ws() + self.value(inner, depth + 1) for _ in range(n)]
            return "{" + self.ws() + ("," + self.ws()).join(members) + self.ws() + "}"
        if tag in ("rec", "flat"):
            return self.record(inner, depth)
        if tag == "emap":
            n = self.rng.choice([0, 1, 2, 3])
            keys = [self.rng.choice(COLOR + ["\\u0052ED"]) for _ in range(n)]
            members = ['"%s"' % k + self.ws() + ":" + self.ws() + self.value(inner, depth + 1) for k in keys]
            return "{" + self.ws() + ("," + self.ws()).join(members) + self.ws() + "}"
        if tag == "tagged":
            return self.tagged(inner, depth)
        raise ValueError(kind)

    def tagged(self, name, depth=0, form=None, variant=None):
        how, key, _, variants = TAGGED[name]
        if variant is None:
            variant = self.rng.choice(sorted(variants))
        if form is None:
            form = "array" if self.rng.random() < 0.2 else "object"
        tag = '"%s"' % variant
        if how == "adjacent":
            content = variants[variant]
            value = "null" if content is None else self.value(content, depth + 1)
            if form == "array":
                return "[" + self.ws() + tag + "," + self.ws() + value + self.ws() + "]"
            members = ['"%s":%s%s' % (key[0], self.ws(), tag)]
            if content is not None or self.rng.random() < 0.5:
                members.append('"%s":%s%s' % (key[1], self.ws(), value))
            if self.rng.random() < 0.2:
                members.append(self.key() + ":" + self.any_value(1))
            self.rng.shuffle(members)
            return "{" + self.ws() + ("," + self.ws()).join(members) + self.ws() + "}"
        fields = variants[variant]
        if form == "array":
            vals = [tag] + [self.value(k, depth + 1) for _, k, _ in fields]
            return "[" + self.ws() + ("," + self.ws()).join(vals) + self.ws() + "]"
        members = ['"%s":%s%s' % (key, self.ws(), tag)]
        for fkey, kind, _ in fields:
            if not isinstance(kind, str) and kind[0] == "opt" and self.rng.random() < 0.3:
                continue
            members.append('"%s"%s:%s%s' % (fkey, self.ws(), self.ws(), self.value(kind, depth + 1)))
        if not TAGGED[name][2] and self.rng.random() < 0.3:
            members.append(self.key() + ":" + self.any_value(1))
        self.rng.shuffle(members)
        return "{" + self.ws() + ("," + self.ws()).join(members) + self.ws() + "}"

    def record(self, name, depth=0, form=None):
        refuse, fields = RECORDS[name]
        if form is None:
            form = "array" if self.rng.random() < 0.2 else "object"
        if form == "array":
            vals = [self.value(k, depth + 1) for _, k, _ in fields]
            # Leave out a run of trailing defaulted fields now and then.
            while vals and fields[len(vals) - 1][2] == D and self.rng.random() < 0.5:
                vals.pop()
            return "[" + self.ws() + ("," + self.ws()).join(vals) + self.ws() + "]"
        members = []
        for key, kind, presence in fields:
            if not isinstance(kind, str) and kind[0] == "flat":
                inner = self.record(kind[1], depth, "object")[1:-1]
                if inner.strip():
                    members.append(inner)
                continue
            optional = presence == D or (not isinstance(kind, str) and kind[0] == "opt")
            if optional and self.rng.random() < 0.3:
                continue
            members.append('"%s"%s:%s%s' % (key, self.ws(), self.ws(), self.value(kind, depth + 1)))
        if not refuse and self.rng.random() < 0.3:
            members.append(self.key() + ":" + self.any_value(1))
        self.rng.shuffle(members)
        return "{" + self.ws() + ("," + self.ws()).join(members) + self.ws() + "}"


def is_utf8(b):
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


class Cases:
    def __init__(self):
        self.lines = []
        self.seen = set()

    def add(self, target, data, modes=("text", "bytes", "value")):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogatepass")
        for mode in modes:
            if mode in ("text", "otext", "vtext", "wtext") and not is_utf8(data):
                continue
            line = "%s %s %s" % (target, mode, data.hex())
            if line not in self.seen:
                self.seen.add(line)
                self.lines.append(line)


def canonical_record(g, name):
    """Object members in declaration order, every field present; a flattened
    record's members stand in its place."""
    _, fields = RECORDS[name]
    out = []
    for key, kind, _ in fields:
        if not isinstance(kind, str) and kind[0] == "flat":
            out += canonical_record(g, kind[1])
        else:
            out.append((key, g.value(kind, 1)))
    return out


def obj(members):
    return "{" + ",".join('"%s":%s' % m for m in members) + "}"


def generate():
    g = Gen(20261216)
    c = Cases()
    rng = g.rng
    modes3 = ("text", "bytes", "value")

    # Valid documents of every target, compact and with whitespace.
    valid = {t: [] for t in TARGETS}
    for t, kind in TARGETS.items():
        for i in range(160):
            g.spacy = i % 3 == 0
            doc = g.value(kind)
            valid[t].append(doc)
            c.add(t, doc, modes3 + (("vtext",) if i % 4 == 0 else ()) + (("wtext", "wbytes") if i % 8 == 0 else ()))
        g.spacy = False

    # Optional-record readers: null spellings and ordinary documents.
    for t in [n for n in RECORDS if n in TARGETS] + ["Color", "Event", "Pred"]:
        for doc in ["null", "  null", "\nnull ", "nul", "nil", "nulll", "null x", "", " ", "n", "nUll", "Null",
                    "[]", "{}", "true", "0"] + valid[t][:25]:
            c.add(t, doc, ("otext", "ovalue"))

    # Truncations at every byte of short valid documents.
    for t in TARGETS:
        docs = sorted(valid[t], key=len)
        picks = docs[:3] + docs[len(docs) // 2: len(docs) // 2 + 2] + [d for d in docs if "\\u" in d][:1]
        for doc in picks:
            b = doc.encode()
            for n in range(len(b)):
                c.add(t, b[:n], ("text", "value") if n % 2 else ("bytes", "value"))

    # Byte edits: replace, insert, delete, duplicate a span.
    alphabet = b'{}[],:"\\ \t\n0123456789-+.eEtrufalsn\x00\x1f\x7fxu\xff\xc3\x80'
    for t in TARGETS:
        for doc in valid[t]:
            b = bytearray(doc.encode())
            for _ in range(12):
                e = bytearray(b)
                for _ in range(rng.choice([1, 1, 1, 2])):
                    op = rng.randrange(4)
                    p = rng.randrange(len(e) + 1)
                    if op == 0 and p < len(e):
                        e[p] = rng.choice(alphabet)
                    elif op == 1:
                        e.insert(p, rng.choice(alphabet))
                    elif op == 2 and p < len(e):
                        del e[p]
                    elif len(e) > 1:
                        q = rng.randrange(len(e))
                        a, z = min(p, q), max(p, q)
                        e[a:a] = e[a:z][:8]
                c.add(t, bytes(e), modes3)

    # Type swaps: every field of every record given every kind of value.
    swaps = ["null", "true", "false", "0", "7", "-1", "1.5", "-0", '"s"', '"RED"', '""', "[]", "{}", "[1]",
             '{"a":1}', '["RED"]', '{"RED":null}', '[null]', '{"x":1,"color":"RED"}', '[1,"BLUE"]',
             "256", "65536", "1e2", '{"RED":1}', '{"RED":null,"BLUE":null}', '{"PINK":null}', "[[]]", '[{}]']
    for name in TARGETS:
        if name not in RECORDS:
            continue
        for _ in range(3):
            members = canonical_record(g, name)
            for i, (key, _) in enumerate(members):
                for s in swaps:
                    m = list(members)
                    m[i] = (key, s)
                    c.add(name, obj(m), modes3)
                    # The same in array form.
                    c.add(name, "[" + ",".join(v if j != i else s for j, (_, v) in enumerate(members)) + "]",
                          ("text", "value"))
    # Two faults in one record: the first in text order, or in key order when
    # read from a value, is the one reported; a missing field comes last.
    for name, (_, fields) in RECORDS.items():
        if len(fields) < 2 or name not in TARGETS:
            continue
        for _ in range(40):
            members = canonical_record(g, name)
            i, j = rng.sample(range(len(members)), 2)
            m = list(members)
            m[i] = (m[i][0], rng.choice(swaps))
            m[j] = (m[j][0], rng.choice(swaps))
            if rng.random() < 0.3:
                del m[rng.randrange(len(m))]
            rng.shuffle(m)
            c.add(name, obj(m), modes3)
    for t in ("Color", "Colors", "Value", "Map", "Texts"):
        for s in swaps:
            c.add(t, s, modes3)
            c.add(t, "[" + s + "]", ("text", "value"))
            c.add(t, '{"k":' + s + "}", ("text", "value"))

    # Numbers at and past every width.
    for num in INT_EDGES:
        for i, key in enumerate("abcdeg"):
            fields = ["1"] * 6
            fields[i] = num
            c.add("Widths", "{" + ",".join('"%s":%s' % (k, v) for k, v in zip("abcdeg", fields)) + "}", modes3)
            c.add("Widths", "[" + ",".join(fields) + "]", ("text", "value"))
        for i, key in enumerate("hij"):
            fields = ["1"] * 3
            fields[i] = num
            c.add("Signed", "{" + ",".join('"%s":%s' % (k, v) for k, v in zip("hij", fields)) + "}", modes3)
            c.add("Signed", "[" + ",".join(fields) + "]", ("text", "value"))
        c.add("Value", num, modes3)
        c.add("Value", "[" + num + "]", ("text", "value"))
        c.add("Value", " " + num + " ", ("text",))
        c.add("Mixed", '{"f":%s,"bytes":[%s],"grid":[[%s]],"omap":{"k":[%s]},"flag":false,"big":%s}'
              % (num, num, num, num, num), modes3)
        c.add("Mixed", '{"f":%s,"bytes":[],"grid":[],"omap":null,"flag":false}' % num, modes3)
        c.add("Mixed", '{"f":1,"bytes":[],"grid":[],"omap":{"k":[%s]},"flag":false}' % num, modes3)
        c.add("Mixed", '{"f":1,"bytes":[],"grid":[],"omap":null,"flag":false,"big":%s}' % num, modes3)
        c.add("Map", '{"k":%s}' % num, modes3)
        c.add("Inner", '{"x":%s,"color":"RED"}' % num, modes3)
        c.add("Defaults", '{"id":"i","label":"l","count":%s}' % num, modes3)
    for _ in range(400):
        f = g.float_text()
        c.add("Value", f, modes3)
        c.add("Mixed", '{"f":%s,"bytes":[],"grid":[],"omap":null,"flag":false}' % f, ("text", "value"))

    # Float reading and writing: long mantissas, every exponent range,
    # exponent overflow, malformed tails.
    for num in ["1e309", "1e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "123e-400",
                "1e99999999999999999999", "0e99999999999999999999", "-1e-99999999999999999999",
                "1" + "0" * 20 + "e-20", "0.0e-5", "1E400", "123456789012345678901234567890e-30", "1x", "1.5.",
                "--1", "1e5e5", "0.e1", "-.5", "1e0001", "1.000000000000000000000000000001", "0.0000000000000000001e19",
                "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587"
                "207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711"
                "531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093"
                "042880177904174497791.9999999999999999999999999999999999999999999999999999999999999999999999",
                "2.2250738585072011e-308", "2.2250738585072012e-308", "4.9406564584124654e-324", "1e-320",
                "9007199254740993.0000000001", "0.1e-0", "1e+0", "-1E-0"]:
        c.add("Value", num, modes3)
        c.add("Mixed", '{"f":%s,"bytes":[],"grid":[],"omap":null,"flag":false}' % num, ("text",))
    for _ in range(3000):
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 25))).lstrip("0") or "0"
        point = rng.randint(0, len(digits))
        mant = digits[:point] + ("." + digits[point:] if point < len(digits) else "")
        if mant.startswith("."):
            mant = "0" + mant
        exp = rng.choice(["", "", "e%d" % rng.randint(-330, 330), "E+%d" % rng.randint(0, 30),
                          "e-%d" % rng.randint(0, 30)])
        c.add("Value", rng.choice(["", "-"]) + mant + exp, ("text",))

    # Deep nesting around the limit: held values, skipped values, records;
    # each also read as a document whose limit holds for skipped values.
    modes3 = modes3 + ("wtext", "wbytes")
    for n in (1, 2, 64, 125, 126, 127, 128, 129, 200, 1000):
        c.add("Value", "[" * n + "]" * n, modes3)
        c.add("Value", "[" * n + "]" * (n - 1), modes3)
        c.add("Value", "[" * n, ("text", "value"))
        c.add("Value", '{"a":' * n + "1" + "}" * n, modes3)
        c.add("Value", '[{"a":' * (n // 2) + "[1]" + "}]" * (n // 2), modes3)
        c.add("Outer", '{"inner":{"x":1,"color":"RED"},"items":[],"opt":null,"set":[],"map":{},"any":%s,'
              '"colors":[]}' % ("[" * n + "]" * n), modes3)
        c.add("One", '{"zz":%s,"v":"x"}' % ("[" * n + "]" * n), modes3)
        c.add("One", '{"zz":%s,"v":"x"}' % ('{"q":' * n + "null" + "}" * n), modes3)
        c.add("One", '{"zz":%s,"v":"x"}' % ("[" * n + "]" * (n + 1)), modes3)
        c.add("Strict", '{"zz":%s}' % ("[" * n + "]" * n), modes3)
        c.add("Mixed", '{"f":1,"bytes":[],"grid":%s,"omap":null,"flag":false}' % ("[" * n + "]" * n), modes3)
        c.add("Colors", "[" * n + '"RED"' + "]" * n, modes3)
        c.add("Colors", "[" + '{"RED":null}' * 1 + "]", modes3)
        c.add("Value", "[" * (n - 1) + '{"a":' + "[" * 2 + "]]}" + "]" * (n - 1), ("text",))
        c.add("Outer", "[" + '{"x":1,"color":"RED"},[],null,[],{},' + "[" * n + "]" * n + ",[]]", modes3)

    modes3 = ("text", "bytes", "value")

    # Records nested around the limit; each Tree level opens two.
    for n in range(60, 67):
        for leaf in ('{"kids":[],"c":"RED"}', '{"c":{"RED":null}}', '{"kids":[[]]}', '{"zz":[[[[[[]]]]]]}',
                     '{"kids":[{}]}', '[[],"BLUE"]', '[[[]]]', '{"c":{"RED":null},"kids":[]}', '[]', '{}'):
            c.add("Tree", '{"kids":[' * (n - 1) + leaf + "]}" * (n - 1), modes3)
            c.add("Tree", "[[" * (n - 1) + leaf + "]]" * (n - 1), ("text", "value"))
            c.add("Tree", '{"kids":[' * (n - 1) + leaf, ("text",))

    # Strings: good and bad escapes, control bytes, surrogates; in kept,
    # matched, skipped and wrong-typed positions.
    for body in STR_PIECES + BAD_STR + [p + q for p in STR_PIECES[:8] for q in BAD_STR[:8]]:
        s = '"' + body + '"'
        c.add("One", '{"v":%s}' % s, modes3)
        c.add("One", '{"zz":%s,"v":"x"}' % s, modes3)
        c.add("One", '{%s:1,"v":"x"}' % s, modes3)
        c.add("Strict", '{%s:1}' % s, modes3)
        c.add("Solo", '{%s:1}' % s, modes3)
        c.add("Duo", s, modes3)
        c.add("Empty", '{%s:1}' % s, modes3)
        c.add("Widths", '{"a":%s}' % s, modes3)
        c.add("Strict", '{"name":"n","flag":true,"note":null,"dir":%s}' % s, modes3)
        c.add("Color", s, modes3)
        c.add("Value", s, modes3)
        c.add("Texts", "[" + s + "," + s + "]", modes3)
        c.add("Map", "{" + s + ":1}", modes3)
        c.add("One", '{"v":%s' % s[:-1], ("text", "value"))
    for bad in BAD_UTF8:
        for tmpl in (b'{"v":"%s"}', b'{"v":"a%sb"}', b'{"zz":"%s","v":"x"}', b'{"%s":1,"v":"x"}', b'"%s"',
                     b'{"%s":1}', b'["%s"]', b'{"v":"x"}%s', b'%s{"v":"x"}', b'{"v":"\\u00e9%s"}'):
            data = tmpl.replace(b"%s", bad)
            for t in ("One", "Strict", "Empty", "Color", "Value", "Texts", "Map", "Widths"):
                c.add(t, data, ("bytes", "value"))

    # Duplicate and unknown keys.
    dup_docs = {
        "One": ['{"v":"a","v":"b"}', '{"v":null,"v":null}', '{"v":"a","zz":1,"zz":2}', '{"v":"a","\\u0076":"b"}',
                '{"zz":1,"zz":[}', '{"v":1,"v":"b"}', '{"v":"a","v":1}', '{"V":"a"}', '{"v ":"a"}', '{}'],
        "Strict": ['{"name":"a","flag":true,"name":"b"}', '{"name":"a","flag":true,"note":null,"note":null}',
                   '{"name":"a","flag":true,"other":1}', '{"other":[1,2','{"name":"a","flag":true,"Name":1}',
                   '{"flag":true}', '{"name":"a"}', '{"note":"x"}', '{"note":5,"name":1}',
                   '{"name":"a","flag":true,"note":"n","z":1}', '{"flag":1,"name":2}',
                   '{"name":"a","flag":true,"dir":"/tmp/x y"}', '{"name":"a","flag":true,"dir":null}',
                   '{"name":"a","flag":true,"dir":7}', '{"name":"a","flag":true,"note":null}'],
        "Inner": ['{"x":1,"color":"RED","x":2}', '{"color":"RED","color":"RED","x":1}', '{"x":1,"colour":"RED"}'],
        "Map": ['{"a":1,"a":2}', '{"a":1,"b":null,"a":null}', '{"b":1,"a":2,"b":3}'],
        "Value": ['{"a":1,"a":2}', '{"b":[1],"a":{"c":1,"c":2},"b":null}'],
        "Defaults": ['{"id":"a","label":"b","count":1,"count":2}', '{"label":"b"}', '{"id":"a"}',
                     '{"count":1}', '{"id":"a","label":"b","extra":null,"extra":"x"}', '{"label":"b","id":"a"}'],
        "Empty": ['{}', '{"a":1}', '[]', '[1]', '[null]', 'null', '{"":1}'],
    }
    for t, docs in dup_docs.items():
        for doc in docs:
            c.add(t, doc, modes3)

    # Array forms of every length, with good and bad elements.
    for name, (_, fields) in RECORDS.items():
        if name not in TARGETS:
            continue
        for _ in range(4):
            vals = [v for _, v in canonical_record(g, name)]
            for n in range(len(vals) + 3):
                arr = (vals + ["1", '"extra"', "null"])[:n]
                c.add(name, "[" + ",".join(arr) + "]", ("text", "value"))
                c.add(name, "[" + ",".join(arr) + ",]", ("text", "value"))
                c.add(name, "[" + ",".join(arr), ("text", "value"))
                c.add(name, " [ " + " , ".join(arr) + " ] ", ("text",))
                if n:
                    bad = ["true"] + arr[1:]
                    c.add(name, "[" + ",".join(bad) + "]", ("text", "value"))
        for doc in ["[,]", "[1,,2]", "[1 2]", "[", "]", "[1}", "[null,]", '["a":1]']:
            c.add(name, doc, ("text", "value"))

    # Object punctuation faults.
    for doc in ['{"v":"a",}', '{"v":"a" "x":1}', '{1:2}', '{"v"}', '{"v" "a"}', '{"v":}', '{,"v":"a"}', '{"v":"a",',
                '{"v":"a"', '{"v"', '{"v', '{', '{"v":"a"]', '{"v":"a"}}', '{"v":"a"},', "{'v':'a'}", '{v:"a"}',
                '{"v":"a",1}', '{"v":"a",,}', '{"v":"a" ,\n }', '{"v":tru}', '{"v":nul}', '{"v":falsy}',
                '{"zz":tru,"v":"a"}', '{"zz":[1 2],"v":"a"}', '{"zz":{"a" 1},"v":"a"}', '{"zz":01,"v":"a"}',
                '{"zz":1.,"v":"a"}', '{"zz":-,"v":"a"}', '{"zz":[1,],"v":"a"}', '{"zz":{"a":1,},"v":"a"}',
                '{"zz":1e400,"v":"a"}', '{"zz":"\\ud800","v":"a"}', '{"zz":"\\x","v":"a"}', '{"zz":"\x01","v":"a"}']:
        for t in ("One", "Strict", "Value", "Map"):
            c.add(t, doc, modes3)

    # Whitespace: allowed kinds everywhere, disallowed ones anywhere.
    for t in TARGETS:
        for doc in valid[t][:40]:
            pos = [i for i, ch in enumerate(doc) if ch in "{}[],:"]
            for _ in range(3):
                if not pos:
                    break
                p = rng.choice(pos)
                c.add(t, doc[:p] + rng.choice(WS) + doc[p:], ("text", "value"))
                c.add(t, doc[:p] + rng.choice(BAD_WS) + doc[p:], ("text", "value"))
            c.add(t, rng.choice(WS) + doc + rng.choice(WS), ("text", "bytes"))
            c.add(t, doc + " x", ("text",))
            c.add(t, doc + "\x00", ("text", "bytes"))
            c.add(t, doc + "\n\n  ]", ("text",))
            c.add(t, doc + doc, ("text",))
            c.add(t, "\ufeff" + doc, ("text",))
    for doc in ["", " ", "\n", "\n\n  ", "\t\r\n", "\r\n\r\n x", "x", "}", "]", ",", ":", "-", '"', "t", "nulx",
                "\x00", "\n\n\n   @"]:
        for t in TARGETS:
            c.add(t, doc, modes3)

    # Enumeration forms.
    for doc in ['"RED"', '"red"', '"PINK"', '""', '{"RED":null}', '{"RED":1}', '{"RED":[]}', '{"RED":{}}',
                '{"RED":null,"GREEN":null}', '{}', '{"PINK":null}', '{"RED"}', '{"RED":null', '{"RED":nul}',
                '{"RED":null]', '{"RED" : null }', '{ "BLUE":null,}', '["RED"]', "[]", '"RED\\u0000"',
                '"\\u0052ED"', '{"\\u0052ED":null}', '{1:null}', '{-', '{t{BLUE":null}', '{nul', '{-1:null}',
                '{true:null}', '{[1]:null}', '{{}:null}', '{ \n', '{x', '{ 1.5e:null}', '{"RED":null} x',
                '"GREEN" ', '"BLUE"x']:
        for t, wrap in (("Color", "%s"), ("Mono", "%s"), ("Duo", "%s"), ("Colors", "[%s]"),
                        ("Inner", '{"x":1,"color":%s}'), ("Defaults", '["i",1,[],"l",%s]'),
                        ("Mixed", '{"f":1,"bytes":[],"grid":[],"omap":null,"flag":true,"tint":%s}')):
            c.add(t, wrap % doc, modes3)

    enum_object_form_cases(c)
    tagged_cases(g, c)

    # A field given again where the field declared after the last one read is
    # expected (the second, the first, the second again), with and without
    # blanks around its colon; and every field in order, then any of them again.
    for name, (_, fields) in RECORDS.items():
        if name not in TARGETS or any(not isinstance(k, str) and k[0] == "flat" for _, k, _ in fields):
            continue
        members = canonical_record(g, name)
        for i in range(len(members) - 1):
            a, b = members[i], members[i + 1]
            for sep in (":", " :", ": ", "\n:\n"):
                c.add(name, "{" + ",".join('"%s"%s%s' % (k, sep, v) for k, v in (b, a, b)) + "}", modes3)
        for i in range(len(members)):
            c.add(name, obj(members + [members[i]]), modes3)
            c.add(name, obj(members[:i] + [members[i], members[i]] + members[i + 1:]), modes3)
    return c.lines


# The closure as a person's file holds it, its disposition left open.
CLOSURE_TEXT = ('{"closure_id": "closure-3", "work_id": "work-3", "receipt_id": "receipt-3", "disposition": %s, '
                '"human_acceptance_required": false, "human_acceptance": null, "evaluated_at": "2026-01-01T00:00:00Z", '
                '"closure_digest": "sha256:00"}')


def enum_object_form_cases(c):
    """The one-key object form of an enumeration, read alone, in a list, in a
    record and as the closure's disposition, and as the tag of an adjacently
    tagged enumeration: every content a variant of another kind would carry
    (unit, newtype, tuple, struct), a second key, a key that is no string, a
    trailing comma, a missing colon, and the end of the input at every byte.
    N stands for a name of the enumeration, O for another one."""
    contents = ["null", " null ", "\n null\n", "nul", "nulx", "nullx", "n", "", "1", "-1", "1.5", "true", "false",
                '"x"', '"N"', "[]", "[1,2]", "[null]", "{}", '{"a":1}', '{"N":null}', '{"N":null,"O":null}']
    after = ["}", " }", "\n}", "\n  }", ",}", ", }", ',"O":null}', ',"N":null}', ' ,"O":null}', '\n,"O":null}',
             '\n  ,"O":null}', ' "O":null}', '"O":null}', "x}", " x}", "\n  x}", "]", ":", ",", " ", "\n", "",
             "}}", "} ", ',"O"}', ',"O":1}', ",1:null}", ',"O":null,"N":null}']
    keys = ['"N"', ' "N" ', '\n"N"\n', '"PINK"', '"n"', '""', "1", "-1", "1.5", "null", "true", "[]", "{}", "N", "'N'",
            '"N', '"\\u004eX"', "}", ",", ":", "", " "]
    colons = [":", " : ", "\n:\n", "", " ", ";", "=", "::", ",", "}"]
    docs = []
    docs += ["{" + k + ":null}" for k in keys]
    docs += ['{"N"' + col + "null}" for col in colons]
    docs += ['{"N":' + v + "}" for v in contents]
    docs += ['{"N":null' + a for a in after]
    docs += ['{"N":' + v + ',"O":null}' for v in contents]
    docs += ['{"N":' + v + " x}" for v in contents[:8]]
    for full in ['{"N":null}', '{ "N" : null }', '{"N":null,"O":null}', '{\n"N"\n:\nnull\n}', '{"N":{}}']:
        docs += [full[:n] for n in range(len(full))]
    wraps = [("Color", "%s", "RED", "GREEN"), ("Mono", "%s", "ONLY", "ONLY"), ("Duo", "%s", "NO", "YES"),
             ("Colors", "[%s]", "BLUE", "RED"), ("Colors", '["RED", %s, "BLUE"]', "GREEN", "BLUE"),
             ("Inner", '{"x":1,"color":%s}', "RED", "GREEN"), ("Inner", '{"color":%s,"x":1}', "RED", "BLUE"),
             ("Tree", '{"kids":[{"c":%s}]}', "GREEN", "RED"), ("Defaults", '["i",1,[],"l",%s]', "BLUE", "RED"),
             ("ClosureRecord", CLOSURE_TEXT, "CLOSED", "UNKNOWN"),
             ("ClosureRecord", '["c","w","r",%s,false,null,"t","d"]', "BLOCKED", "CLOSED"),
             ("HumanAcceptanceRecord", '{"acceptance_id":"a","decision":%s,"authority_identity":"i","reason":"r",'
              '"accepted_result_digest":"d","recorded_at":"t"}', "ACCEPT", "REJECT"),
             ("Pred", '{"kind":%s,"value":"RED"}', "HUE", "NAME"), ("Pred", '{"kind":%s}', "NONE", "HUE")]
    for target, wrap, name, other in wraps:
        for doc in docs:
            text = wrap % doc.replace('"N"', '"%s"' % name).replace('"O"', '"%s"' % other)
            c.add(target, text, ("text", "bytes", "value"))


VARIANT_VALUES = ['"start"', '"stop"', '"idle"', '"A"', '"B"', '"NONE"', '"NAME"', '"HUE"', '"Start"', '"pink"', '""',
                  "5", "-1", "1.5", "null", "true", "[]", "{}", '["start"]', '{"start":null}', '{"NONE":null}',
                  '{"HUE":null}', '{"A":null}', '{"B":1}', '{"start":null,"stop":null}', '"\\u0073tart"', '"NONE "']


def tagged_cases(g, c):
    """Flattened members, tagged enumerations, the 128-bit kind, enumeration-
    keyed maps, members left out when empty, keys that must be present."""
    rng = g.rng
    modes = ("text", "bytes", "value")
    # Internally tagged: the tag at every position, missing, twice, unknown,
    # not a string; unknown and duplicated members; fields of the wrong kind.
    for name in ("Event", "Loose"):
        _, key, refuse, variants = TAGGED[name]
        tk = '"%s"' % key
        for variant, fields in variants.items():
            for _ in range(6):
                members = [('"%s"' % k, g.value(kind, 1)) for k, kind, _ in fields]
                tag = (tk, '"%s"' % variant)
                for pos in range(len(members) + 1):
                    m = members[:pos] + [tag] + members[pos:]
                    c.add(name, "{" + ",".join("%s:%s" % kv for kv in m) + "}", modes)
                    c.add(name, "{" + ",".join("%s:%s" % kv for kv in m) + ',"zz":[1,{"a":null}]}', modes)
                    c.add(name, "{" + ",".join("%s:%s" % kv for kv in m + [tag]) + "}", modes)
                    c.add(name, "{" + ",".join("%s:%s" % kv for kv in m + [(tk, '"A"')]) + "}", modes)
                    for tv in VARIANT_VALUES:
                        bad = members[:pos] + [(tk, tv)] + members[pos:]
                        c.add(name, "{" + ",".join("%s:%s" % kv for kv in bad) + "}", modes)
                c.add(name, "{" + ",".join("%s:%s" % kv for kv in members) + "}", modes)
                for i in range(len(members)):
                    for sw in ["null", "1", "-1", '"s"', "[]", "{}", "1.5", '"RED"', '{"RED":null}', "300",
                               "18446744073709551616", "true", '{"RED":{}}', '{"RED":[]}', '{"RED":1}', "-0", "1e2",
                               '{"RED":null,"BLUE":null}', '"\\u0052ED"', '{"PINK":null}', '"PINK"', "[1]"]:
                        m = list(members)
                        m[i] = (m[i][0], sw)
                        c.add(name, "{" + ",".join("%s:%s" % kv for kv in [tag] + m) + "}", modes)
                        c.add(name, "{" + ",".join("%s:%s" % kv for kv in m + [tag]) + "}", modes)
                    m = list(members)
                    del m[i]
                    c.add(name, "{" + ",".join("%s:%s" % kv for kv in [tag] + m) + "}", modes)
                    c.add(name, "{" + ",".join("%s:%s" % kv for kv in [tag] + members + [members[i]]) + "}", modes)
                # Array forms of every length.
                vals = ['"%s"' % variant] + [v for _, v in members]
                for n in range(len(vals) + 3):
                    arr = (vals + ["1", '"x"', "null"])[:n]
                    c.add(name, "[" + ",".join(arr) + "]", ("text", "value"))
                    c.add(name, "[" + ",".join(arr), ("text",))
                for tv in VARIANT_VALUES:
                    c.add(name, "[" + ",".join([tv] + vals[1:]) + "]", ("text", "value"))
        for doc in ["{}", "[]", "null", "5", '"start"', '"A"', "{", "[", '{"zz":1}', "{%s}" % tk, "{%s:}" % tk,
                    "{%s:" % tk, '{%s:"A"' % tk, '{%s:"start",' % tk, "{%s:null}" % tk]:
            c.add(name, doc, modes)
    # Held content: a member repeated at any depth of what waits for the tag
    # is judged by the reader that takes it (a record refuses it, a map or a
    # plain value keeps the last one).
    inner = '{"x":1,"color":"RED"}'
    for members in ['"inner":{"x":1,"color":"RED","x":2},"any":null,"m":{}',
                    '"inner":{"color":"RED","x":1,"color":"BLUE"},"any":null,"m":{}',
                    '"inner":%s,"any":{"a":1,"a":[2]},"m":{"k":1,"k":2}' % inner,
                    '"inner":%s,"any":[{"a":{"b":1,"b":2}}],"m":{}' % inner,
                    '"inner":%s,"any":null,"m":{},"ev":{"type":"idle","type":"idle"}' % inner,
                    '"inner":%s,"any":null,"m":{},"ev":{"type":"start","id":"a","at":1,"id":"b"}' % inner,
                    '"inner":%s,"any":null,"m":{},"ev":{"id":"a","type":"start","at":1,"at":2}' % inner,
                    '"inner":%s,"any":null,"m":{},"ev":["stop","a",null,"RED"]' % inner,
                    '"inner":{"x":1,"color":"RED","x":2,"x":3},"inner":%s,"any":null,"m":{}' % inner,
                    '"inner":{"x":1,"color":{"RED":null,"RED":null}},"any":null,"m":{}',
                    '"inner":{"x":1,"color":"RED","zz":1,"zz":2},"any":null,"m":{}',
                    '"zz":{"q":1,"q":2},"inner":%s,"any":null,"m":{}' % inner]:
        c.add("Held", '{"h":"C",%s}' % members, modes)
        c.add("Held", '{%s,"h":"C"}' % members, modes)
    c.add("Held", '["C",{"x":1,"color":"RED","x":2},null,{}]', ("text", "value"))
    c.add("Held", '["C",%s,{"k":[1,1],"k":null},{"k":1,"k":2}]' % inner, ("text", "value"))
    # Adjacently tagged: tag and content in both orders, missing, twice,
    # unknown; unit variant with content; content of the wrong kind (read
    # after the tag, or buffered when it comes first); array forms.
    _, (tk, ck), _, variants = TAGGED["Pred"]
    contents = ["null", '"x"', '""', '"RED"', '"PINK"', '{"RED":null}', '{"BLUE":{}}', '{"RED":[]}', '{"RED":1}',
                '{"RED":null,"BLUE":null}', "{}", "[]", '["RED"]', "5", "-1", "1.5", "true", '{"a":1}', "[null]",
                '"\\u0052ED"', '{"\\u0052ED":null}', "18446744073709551616"]
    tags = ['"NONE"', '"NAME"', '"HUE"'] + [v for v in VARIANT_VALUES if v not in ('"NONE"', '"NAME"', '"HUE"')]
    for tag in tags:
        c.add("Pred", '{"%s":%s}' % (tk, tag), modes)
        c.add("Pred", '{"%s":%s,"zz":1}' % (tk, tag), modes)
        c.add("Pred", '{"zz":[1],"%s":%s}' % (tk, tag), modes)
        c.add("Pred", "[%s]" % tag, ("text", "value"))
        for content in contents:
            c.add("Pred", '{"%s":%s,"%s":%s}' % (tk, tag, ck, content), modes)
            c.add("Pred", '{"%s":%s,"%s":%s}' % (ck, content, tk, tag), modes)
            c.add("Pred", '["%s",%s]' % (tag.strip('"'), content) if tag.startswith('"') else "[%s,%s]"
                  % (tag, content), ("text", "value"))
            c.add("Pred", "[%s,%s]" % (tag, content), ("text", "value"))
            c.add("Pred", "[%s,%s,1]" % (tag, content), ("text", "value"))
            c.add("Pred", '{"%s":%s,"zz":{},"%s":%s}' % (ck, content, tk, tag), modes)
            c.add("Bag", '{"p":{"%s":%s,"%s":%s},"list":[]}' % (ck, content, tk, tag), modes)
            c.add("Bag", '{"list":[{"%s":%s,"%s":%s}]}' % (tk, tag, ck, content), modes)
    for doc in ['{"kind":"NONE","kind":"NONE"}', '{"kind":"NAME","value":"a","value":"b"}',
                '{"value":"a","value":"b","kind":"NAME"}', '{"value":"a","kind":"NAME","kind":"HUE"}',
                '{"kind":"NONE","value":null,"kind":"NAME"}', '{"value":1}', '{"value":"x"}', "{}", "[]", "null",
                '{"kind":"HUE","value":"RED","extra":[1,2]}', '{"kind":"NAME"}', '{"kind":"HUE"}',
                '{"kind":"HUE","value":null}', '{"kind":"NAME","value":null}', '{"value":null,"kind":"NAME"}',
                '{"kind":', '{"kind":"NAME",', '{"value":"x",', '{"value":"x","kind"', '["NAME"', '["NAME",',
                '{"kind" "NAME"}', '{"kind":"NAME" "value":"x"}', '{"KIND":"NONE"}', '{"kind":"NONE","Value":5}',
                "5", '"NONE"', '"NAME"', "true", '{"NONE":null}', '{"kind":{"HUE":null},"value":"BLUE"}',
                '{"kind":{"NONE":null}}', '{"kind":{"NONE":1}}', '{"kind":{"NONE":null,"HUE":null}}',
                '{"kind":{}}', '{"value":"RED","kind":{"HUE":null}}', '{"kind":{"PINK":null}}', '{"kind":{1:null}}',
                '{"kind":{"NAME":null},"value":"n"}', '{"kind":{"NONE" null}}']:
        c.add("Pred", doc, modes)
        c.add("Bag", '{"p":%s}' % doc, modes)
        c.add("Bag", '{"p":{"kind":"NONE"},"list":[%s]}' % doc, modes)
    # Flattened member: its keys missing, duplicated, of the wrong kind, around
    # unknown keys; the carrier's own keys likewise.
    base = [('"kind"', '"k"'), ('"id"', '"i"'), ('"n"', "7"), ('"note"', '"x"'), ('"shade"', '"BLUE"'),
            ('"level"', "9")]
    wrong = ["null", "1", "-1", '"s"', "[]", "{}", "1.5", "256", "65536", '"PINK"', '{"RED":null}', '{"RED":1}',
             "true", '"\\u0052ED"', '{"RED":{}}', '{"RED":[]}', '{"RED":null,"BLUE":null}', "-0", "1e2", "[1]"]
    for _ in range(4):
        m = list(base)
        rng.shuffle(m)
        doc = lambda ms: "{" + ",".join("%s:%s" % kv for kv in ms) + "}"
        c.add("Carrier", doc(m), modes)
        for i in range(len(m)):
            c.add("Carrier", doc(m[:i] + m[i + 1:]), modes)
            c.add("Carrier", doc(m + [m[i]]), modes)
            c.add("Carrier", doc(m[:i] + [m[i]] + m[i:]), modes)
            c.add("Carrier", doc(m[:i] + [('"zz"', '[1,{"id":2}]')] + m[i:]), modes)
            c.add("Carrier", doc(m[:i] + [('"Id"', "1")] + m[i:]), modes)
            for w in wrong:
                c.add("Carrier", doc(m[:i] + [(m[i][0], w)] + m[i + 1:]), modes)
            for j in range(len(m)):
                if i != j:
                    c.add("Carrier", doc(m[:i] + [(m[i][0], rng.choice(wrong))] + m[i + 1:j] + m[j + 1:])
                          if i < j else doc(m[:j] + m[j + 1:i] + [(m[i][0], rng.choice(wrong))] + m[i + 1:]), modes)
    for d in ["{}", "[]", '["k","i",7,null,"RED",9]', '["k",{"id":"i","n":1,"note":null,"shade":"RED"},9]', "null",
              '{"kind":"k","level":1}', '{"id":"i","n":1,"note":null,"shade":"RED"}', '{"note":null}']:
        c.add("Carrier", d, modes)
    # 128-bit unsigned: at and past its width, negative, fractions, other kinds.
    u128_edges = INT_EDGES + ["340282366920938463463374607431768211455", "340282366920938463463374607431768211456",
                              "-340282366920938463463374607431768211455", "3402823669209384634633746074317682114550",
                              "999999999999999999999999999999999999999", "170141183460469231731687303715884105728",
                              "18446744073709551615", "18446744073709551616", "-0", "00", "0.0", "0e1", "1E2",
                              "null", "true", '"5"', "[]", "{}", "[1]", "-x", "x", "- 1", "+5", "1 2"]
    # (Not inside buffered content: this serde release reads no u128 from it.)
    for num in u128_edges:
        c.add("Big", '{"t":%s}' % num, modes)
        c.add("Big", '{"t":%s,"o":1}' % num, modes)
        c.add("Big", '{"t":1,"o":%s}' % num, modes)
        c.add("Big", '{"o":%s,"t":2}' % num, modes)
        c.add("Big", '{"t": %s }' % num, ("text",))
        c.add("Big", "[%s]" % num, ("text", "value"))
        c.add("Big", "[1,%s]" % num, ("text", "value"))
        c.add("Big", '{"t":%s' % num, ("text",))
    # Enumeration-keyed maps: unknown, escaped, duplicated, non-string keys.
    for keys in [["RED"], ["PINK"], ["red"], ["RED", "PINK"], ["BLUE", "RED", "GREEN"], ["RED", "RED"], [""],
                 ["\\u0052ED"], ["RED "], ["GREEN", "BLUE", "PINK"], ["BLUE", "BLUE", "RED"]]:
        body = ",".join('"%s":%d' % (k, i + 1) for i, k in enumerate(keys))
        c.add("HueMap", "{%s}" % body, modes)
        c.add("HueMap", "{%s}" % ",".join('"%s":300' % k for k in keys), modes)
        c.add("Hues", '{"m":{%s}}' % body, modes)
        c.add("Hues", '{"m":{%s},"tags":[],"extra":{}}' % body, modes)
        c.add("Hues", '[{%s},["t"],{"e":1}]' % body, ("text", "value"))
    for d in ['{1:1}', '{"RED":1,}', '{"RED":null}', '{"RED":"1"}', '[["RED",1]]', '{"RED":{}}', "[]", "null",
              '{"RED":1,"BLUE"}', '{"RED":1 "BLUE":2}', '{"RED":1,2:3}', '{null:1}']:
        c.add("HueMap", d, modes)
        c.add("Hues", '{"m":%s}' % d, modes)
    # Members left out when empty; optional members whose key must be present.
    for d in ['{"m":{},"tags":[],"extra":{}}', '{"m":{},"tags":["a"]}', '{"m":{},"extra":{"b":2}}', '[{}]',
              '[{},[]]', '[{},[],{}]', '[{},[],{},1]', '{"m":{},"tags":null}', '{"m":{},"extra":null}']:
        c.add("Hues", d, modes)
    for d in ['{"v":1}', '{"k":null,"v":1}', '{"k":"x","v":1}', '{"v":1,"k":"x"}', '{"k":1,"v":1}', '{"k":null}',
              '{}', '[null,1]', '["x",1]', '[1]', '[]', '[null]', '{"k":"a","k":"b","v":1}', '{"k":[],"v":1}',
              '{"v":1,"zz":{},"k":null}', '{"v":256,"k":null}', '{"v":"1","k":"x"}', '{"k":{"a":1},"v":1}']:
        c.add("Req", d, modes)
    # Nesting around the limit inside buffered content and skipped members,
    # also as documents whose limit holds for skipped values; a skipped value
    # that also runs too deep or is malformed after the limit.
    modes = modes + ("wtext", "wbytes")
    for n in (1, 2, 125, 126, 127, 128, 129, 200):
        deep = "[" * n + "]" * n
        c.add("One", '{"zz":[%s,"v":"x"}' % ("[" * n + "]" * n), modes)
        c.add("One", '{"zz":%s1,"v":"x"}' % ("[" * n), modes)
        c.add("One", '{"v":5,"zz":%s}' % deep, modes)
        c.add("One", '{"zz":%s,"v":5}' % deep, modes)
        c.add("One", '{"zz":%s' % ("[" * n), modes)
        c.add("Defaults", '{"id":"i","label":"l","zz":%s}' % ('{"a":[' * (n // 2) + "]}" * (n // 2)), modes)
        c.add("Outer", '{"zz":%s,"inner":{"x":1,"color":"RED"},"items":[],"opt":null,"set":[],"map":{},'
              '"any":null,"colors":[]}' % ('[{"q":' * (n // 2) + "1}]" * (n // 2)), modes)
        c.add("Tree", '{"kids":[' * 20 + '{"zz":%s}' % deep + "]}" * 20, modes)
        c.add("Loose", '{"t":"A","x":1,"zz":%s}' % deep, modes)
        c.add("Loose", '{"zz":%s,"t":"A","x":1}' % deep, modes)
        c.add("Loose", '{"t":"A","x":1,"zz":%s}' % ('{"q":' * n + "null" + "}" * n), modes)
        c.add("Event", '{"type":"start","id":"i","at":1,"zz":%s}' % deep, modes)
        c.add("Pred", '{"value":%s,"kind":"NAME"}' % deep, modes)
        c.add("Pred", '{"kind":"NAME","value":%s}' % deep, modes)
        c.add("Pred", '{"kind":"NAME","value":"x","zz":%s}' % deep, modes)
        c.add("Pred", '["NONE",%s]' % deep, ("text", "value"))
        c.add("Carrier", '{"kind":"k","id":"i","n":1,"note":null,"shade":"RED","level":2,"zz":%s}' % deep, modes)
        c.add("Carrier", '{"zz":%s,"kind":"k","id":"i","n":1,"note":null,"shade":"RED","level":2}' % deep, modes)
        c.add("Bag", '{"p":%s}' % ('{"kind":"NONE","zz":' * n + "1" + "}" * n), modes)
        c.add("Bag", '{"list":' + "[" * n + "]" * n + ',"p":{"kind":"NONE"}}', modes)
    modes = modes[:-2]
    # An enumeration's one-key object that names its key twice, in a content
    # held until its tag is known and read after it.
    for doc in ['{"value":{"RED":null,"RED":null},"kind":"HUE"}', '{"kind":"HUE","value":{"RED":null,"RED":null}}',
                '{"value":{"RED":{},"RED":{}},"kind":"HUE"}', '{"value":{"RED":null,"BLUE":null},"kind":"HUE"}',
                '{"value":{},"kind":"HUE"}', '{"value":{"RED":{}},"kind":"HUE"}']:
        c.add("Pred", doc, modes)
        c.add("Bag", '{"p":%s}' % doc, modes)
    # Tagged enumerations inside a record and a list.
    for _ in range(300):
        g.spacy = rng.random() < 0.3
        c.add("Bag", g.value(("rec", "Bag")), modes)
        c.add("Event", g.tagged("Event"), modes)
        c.add("Loose", g.tagged("Loose"), modes)
        c.add("Pred", g.tagged("Pred"), modes)
    g.spacy = False


def main():
    lines = generate()
    out = open(sys.argv[1], "w") if len(sys.argv) > 1 else sys.stdout
    out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
