// serde_json's side of the JSON engine bench: the bench's records declared
// with serde, read and written by serde_json on the Rust allocator's default
// (the system's). The bench hands over the text it measured on and reads back
// the median time of one operation, so both sides are measured in one run.
//
//     serde_json_peer <snapshot|closures> <operation> <input> [<expected>]
//
// operation: read, or {pretty,compact}_{fresh,fresh_new_thread,reused}.
// Prints "<median wall ns> <median processor ns> <output bytes> <runs> <same>",
// where same is 1 when the output equals <expected> byte for byte (always 1
// without it). The processor time is the working thread's own: on a busy
// machine it leaves out the time the thread waited for a processor.
use serde::de::DeserializeOwned;
use serde::Serialize;
use serde_derive::{Deserialize, Serialize};
use std::collections::BTreeMap;
use std::process::exit;
use std::time::{Duration, Instant};

#[derive(Serialize, Deserialize)]
enum BenchState {
    #[serde(rename = "INTENT_RECEIVED")]
    IntentReceived,
    #[serde(rename = "ADMISSION_ALLOWED")]
    AdmissionAllowed,
    #[serde(rename = "EXECUTION_RUNNING")]
    ExecutionRunning,
    #[serde(rename = "RECEIPT_ISSUED")]
    ReceiptIssued,
    #[serde(rename = "CLOSED")]
    Closed,
    #[serde(rename = "UNKNOWN")]
    Unknown,
}

#[derive(Serialize, Deserialize)]
struct PackRef {
    pack_id: String,
    pack_revision: String,
    pack_digest: String,
    #[serde(default)]
    source_registry: String,
}

#[derive(Serialize, Deserialize)]
struct Execution {
    execution_id: String,
    work_id: String,
    state: BenchState,
    process_id: Option<u32>,
    exit_code: Option<i32>,
    stdout_digest: Option<String>,
    evidence_references: Vec<String>,
    packs: Vec<PackRef>,
    main_pack: Option<PackRef>,
    summary: String,
    revision: u64,
    human_acceptance_required: bool,
    labels: BTreeMap<String, String>,
}

#[derive(Serialize, Deserialize)]
struct Snapshot {
    schema_version: String,
    projection_cursor: u64,
    last_event_digest: String,
    executions: BTreeMap<String, Execution>,
}

// Shared with the differential test's reference program.
#[path = "../../../tests/json_oracle/src/closure_record.rs"]
mod closure_record;
use closure_record::ClosureRecord;

#[repr(C)]
struct Timespec {
    tv_sec: i64,
    tv_nsec: i64,
}
extern "C" {
    fn clock_gettime(clock: i32, ts: *mut Timespec) -> i32;
}
const CLOCK_THREAD_CPUTIME_ID: i32 = 3;

// The processor time of the calling thread, in ns.
fn thread_cpu_ns() -> u64 {
    let mut ts = Timespec { tv_sec: 0, tv_nsec: 0 };
    unsafe { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mut ts) };
    ts.tv_sec as u64 * 1_000_000_000 + ts.tv_nsec as u64
}

// Runs `op` on the calling thread; returns its result and processor time.
fn on_this_thread<R>(op: impl FnOnce() -> R) -> (R, u64) {
    let t = thread_cpu_ns();
    let r = op();
    (r, thread_cpu_ns() - t)
}

struct Medians {
    wall_ns: u128,
    cpu_ns: u64,
    runs: usize,
}

// Runs `op` at least five times and for at least half a second (at most 200
// times); `op` answers its result and the processor time it took. Returns
// the median wall and processor times and the last result.
fn median<R>(mut op: impl FnMut() -> (R, u64)) -> (Medians, R) {
    let mut wall = Vec::new();
    let mut cpu = Vec::new();
    let started = Instant::now();
    let mut last;
    loop {
        let t = Instant::now();
        let (r, c) = op();
        wall.push(t.elapsed().as_nanos());
        cpu.push(c);
        last = r;
        if wall.len() >= 200 || (wall.len() >= 5 && started.elapsed() >= Duration::from_millis(500)) {
            break;
        }
    }
    wall.sort();
    cpu.sort();
    (Medians { wall_ns: wall[wall.len() / 2], cpu_ns: cpu[cpu.len() / 2], runs: wall.len() }, last)
}

fn fail(msg: String) -> ! {
    eprintln!("serde_json_peer: {}", msg);
    exit(1)
}

fn write<T: Serialize>(v: &T, pretty: bool, out: &mut Vec<u8>) {
    let r = if pretty { serde_json::to_writer_pretty(&mut *out, v) } else { serde_json::to_writer(&mut *out, v) };
    if let Err(e) = r {
        fail(e.to_string());
    }
}

fn fresh<T: Serialize>(v: &T, pretty: bool) -> Vec<u8> {
    let r = if pretty { serde_json::to_vec_pretty(v) } else { serde_json::to_vec(v) };
    r.unwrap_or_else(|e| fail(e.to_string()))
}

fn run<T: Serialize + DeserializeOwned + Sync>(operation: &str, text: &str) -> (Medians, Vec<u8>) {
    if operation == "read" {
        let (m, ()) = median(|| {
            on_this_thread(|| {
                let v: T = serde_json::from_str(text).unwrap_or_else(|e| fail(e.to_string()));
                drop(v);
            })
        });
        return (m, text.as_bytes().to_vec());
    }
    let v: T = serde_json::from_str(text).unwrap_or_else(|e| fail(e.to_string()));
    let (layout, into) = operation.split_once('_').unwrap_or_else(|| fail(format!("unknown operation {}", operation)));
    let pretty = match layout {
        "pretty" => true,
        "compact" => false,
        _ => fail(format!("unknown operation {}", operation)),
    };
    match into {
        "fresh" => median(|| on_this_thread(|| fresh(&v, pretty))),
        // The processor time is the new thread's own.
        "fresh_new_thread" => {
            median(|| std::thread::scope(|s| s.spawn(|| on_this_thread(|| fresh(&v, pretty))).join().unwrap()))
        }
        "reused" => {
            let mut buf = Vec::new();
            write(&v, pretty, &mut buf);
            let (m, ()) = median(|| {
                on_this_thread(|| {
                    buf.clear();
                    write(&v, pretty, &mut buf);
                })
            });
            (m, buf)
        }
        _ => fail(format!("unknown operation {}", operation)),
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 4 && args.len() != 5 {
        fail("usage: serde_json_peer <snapshot|closures> <operation> <input> [<expected>]".into());
    }
    let text = std::fs::read_to_string(&args[3]).unwrap_or_else(|e| fail(format!("{}: {}", args[3], e)));
    let (m, out) = match args[1].as_str() {
        "snapshot" => run::<Snapshot>(&args[2], &text),
        "closures" => run::<Vec<ClosureRecord>>(&args[2], &text),
        other => fail(format!("unknown shape {}", other)),
    };
    let same = match args.get(4) {
        Some(path) => std::fs::read(path).unwrap_or_else(|e| fail(format!("{}: {}", path, e))) == out,
        None => true,
    };
    println!("{} {} {} {} {}", m.wall_ns, m.cpu_ns, out.len(), m.runs, same as u8);
}
