// The work records' closure as the core declares it (a disposition held as an
// enumeration, the acceptance record nested in it), for the serde_json
// programs that read it: the differential test's reference and the
// benchmark's peer.
use serde_derive::{Deserialize, Serialize};

#[derive(Serialize, Deserialize)]
pub enum ClosureDisposition {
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
pub enum HumanAcceptanceDecision {
    #[serde(rename = "ACCEPT")]
    Accept,
    #[serde(rename = "REJECT")]
    Reject,
    #[serde(rename = "REQUEST_REWORK")]
    RequestRework,
}

#[derive(Serialize, Deserialize)]
pub struct HumanAcceptanceRecord {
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
pub struct ClosureRecord {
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
