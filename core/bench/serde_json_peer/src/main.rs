// serde_json's side of the JSON engine bench: the bench's records declared
// with serde, read and written by serde_json on the Rust allocator's default
// (the system's). The bench hands over the text it measured on and reads back
// the median time of one operation, so both sides are measured in one run.
//
//     serde_json_peer <snapshot|closures> <operation> <input> [<expected>]
//
// operation: read, or {pretty,compact}_{fresh,fresh_new_thread,reused}.
// Prints "<median ns> <output bytes> <runs> <same>", where same is 1 when the
// output equals <expected> byte for byte (always 1 without it).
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

#[derive(Serialize, Deserialize)]
enum ClosureDisposition {
    #[serde(rename = "CLOSED")]
    Closed,
    #[serde(rename = "REJECTED")]
    Rejected,
    #[serde(rename = "DEFERRED")]
    Deferred,
    #[serde(rename = "ESCALATED")]
    Escalated,
    #[serde(rename = "ROLLED_BACK")]
    RolledBack,
    #[serde(rename = "AWAITING_HUMAN_ACCEPTANCE")]
    AwaitingHumanAcceptance,
    #[serde(rename = "BLOCKED")]
    Blocked,
    #[serde(rename = "UNKNOWN")]
    Unknown,
}

#[derive(Serialize, Deserialize)]
enum HumanAcceptanceDecision {
    #[serde(rename = "ACCEPT")]
    Accept,
    #[serde(rename = "REJECT")]
    Reject,
    #[serde(rename = "REQUEST_REWORK")]
    RequestRework,
}

#[derive(Serialize, Deserialize)]
struct HumanAcceptanceRecord {
    acceptance_id: String,
    decision: HumanAcceptanceDecision,
    authority_identity: String,
    #[serde(default)]
    authority_reference: String,
    reason: String,
    accepted_result_digest: String,
    recorded_at: String,
}

#[derive(Serialize, Deserialize)]
struct ClosureRecord {
    closure_id: String,
    work_id: String,
    receipt_id: String,
    disposition: ClosureDisposition,
    human_acceptance_required: bool,
    #[serde(default)]
    human_acceptance: Option<HumanAcceptanceRecord>,
    evaluated_at: String,
    closure_digest: String,
}

// Runs `op` at least five times and for at least a second (at most 200
// times); returns the median time and the last result.
fn median<R>(mut op: impl FnMut() -> R) -> (Duration, usize, R) {
    let mut times = Vec::new();
    let started = Instant::now();
    let mut last;
    loop {
        let t = Instant::now();
        last = op();
        times.push(t.elapsed());
        if times.len() >= 200 || (times.len() >= 5 && started.elapsed() >= Duration::from_secs(1)) {
            break;
        }
    }
    times.sort();
    (times[times.len() / 2], times.len(), last)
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

fn run<T: Serialize + DeserializeOwned + Sync>(operation: &str, text: &str) -> (Duration, usize, Vec<u8>) {
    if operation == "read" {
        let (t, runs, ()) = median(|| {
            let v: T = serde_json::from_str(text).unwrap_or_else(|e| fail(e.to_string()));
            drop(v);
        });
        return (t, runs, text.as_bytes().to_vec());
    }
    let v: T = serde_json::from_str(text).unwrap_or_else(|e| fail(e.to_string()));
    let (layout, into) = operation.split_once('_').unwrap_or_else(|| fail(format!("unknown operation {}", operation)));
    let pretty = match layout {
        "pretty" => true,
        "compact" => false,
        _ => fail(format!("unknown operation {}", operation)),
    };
    match into {
        "fresh" => median(|| fresh(&v, pretty)),
        "fresh_new_thread" => median(|| std::thread::scope(|s| s.spawn(|| fresh(&v, pretty)).join().unwrap())),
        "reused" => {
            let mut buf = Vec::new();
            write(&v, pretty, &mut buf);
            let (t, runs, ()) = median(|| {
                buf.clear();
                write(&v, pretty, &mut buf);
            });
            (t, runs, buf)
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
    let (t, runs, out) = match args[1].as_str() {
        "snapshot" => run::<Snapshot>(&args[2], &text),
        "closures" => run::<Vec<ClosureRecord>>(&args[2], &text),
        other => fail(format!("unknown shape {}", other)),
    };
    let same = match args.get(4) {
        Some(path) => std::fs::read(path).unwrap_or_else(|e| fail(format!("{}: {}", path, e))) == out,
        None => true,
    };
    println!("{} {} {} {}", t.as_nanos(), out.len(), runs, same as u8);
}
