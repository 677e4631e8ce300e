// The help articles, one per route, in navigation order. The glossary's
// sections come from glossary.mjs.
const s = (id, title, paragraphs, extra = {}) => ({ id, title, paragraphs, ...extra });

export const ARTICLES = {
  overview: {
    category: "orientation",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260813-1",
    title: "Quenvale Overview",
    summary:
      "Quenvale is a workbench for governed, AI-assisted software work: every piece of Work is admitted, approved where policy asks, executed, validated and closed with a receipt you can check.",
    sections: [
      s("what-quenvale-is", "What Quenvale is", [
        "Quenvale turns a request such as \"summarize the release risks\" into governed Work. A local control-plane service on your machine owns the state of every piece of Work; the desktop application, the command-line tools and local agents are its clients.",
        "Nothing is accepted on your behalf. Approvals and the final acceptance of a result are always explicit acts by a person.",
      ]),
      s("what-you-can-do", "What you can do here", [
        "From the main window you can describe Work, attach input materials, choose how an AI runtime is bound, approve or reject pending steps, run the Work, and read its validation, evidence, receipt and final report.",
      ], {
        items: [
          "Start governed Work from the Bottom Work Dock.",
          "Choose AUTO, PREFER or PIN for the runtime binding.",
          "Decide pending approvals.",
          "Review Artifacts, Evidence and Receipts.",
          "Read the same state from the command line with vandrctl.",
        ],
      }),
      s("where-state-lives", "Where the state lives", [
        "The canonical Work state is kept by the local control-plane service in a hash-chained event ledger and a snapshot that is verified by replaying that ledger. The desktop never writes it directly: every change is a request to the service, which checks it and records it as an event.",
        "If the ledger and the snapshot ever disagree, the service reports a repair condition and stops; it never repairs or resets the store on its own.",
      ]),
      s("how-to-use-this-help", "How to use this help", [
        "Use the search box at the top to find a page, a procedure or a control by name. Search ignores letter case and treats compatibility forms of characters (full-width letters, for example) like their plain forms.",
        "Each page ends with links to the previous and next page. The Theme button switches between the light and the dark theme and remembers your choice in this browser.",
      ]),
    ],
  },

  "getting-started": {
    category: "orientation",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260813-1",
    title: "Getting Started",
    summary: "Start the local service, open the desktop application and run your first piece of Work.",
    sections: [
      s("before-you-begin", "Before you begin", [
        "Quenvale needs its local control-plane service running under your own user account. The service listens on a private socket in your home folder (.vandr/run/control-plane.sock) that only you can open.",
        "The desktop application checks the socket's owner and permissions before it connects. When the service is not running, the main window shows the control plane as unavailable and offers no Work actions.",
      ], {
        steps: [
          "Start vandr-control-plane (or run scripts/run.sh from a source checkout).",
          "Open the Vandr desktop application.",
          "Check that the main window reports the control plane as healthy.",
        ],
      }),
      s("first-work", "Your first piece of Work", [
        "Open the Bottom Work Dock, describe what you want done in a sentence, and submit it. The service admits the intent against its registered policies and shows the Work with its current state.",
        "When policy requires approval, the Work waits in APPROVAL_PENDING until a person grants or rejects it.",
      ], {
        steps: [
          "Type the Work intent in the composer.",
          "Leave the runtime selection on AUTO unless you have a reason to choose.",
          "Select Submit Work intent.",
          "Follow the Work in the Workspace until it closes.",
        ],
      }),
      s("next-steps", "Next steps", [
        "Read How Quenvale Works for the ideas behind governed Work, then the Work Lifecycle page for every state a piece of Work can be in.",
      ]),
    ],
  },

  "how-quenvale-works": {
    category: "concepts",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "How Quenvale Works",
    summary: "Intents become Work, Work is governed by policy, and every result is tied to evidence by digests.",
    sections: [
      s("intent-to-work", "From intent to Work", [
        "A person or a local agent puts forward an intent. The control-plane service reads it into a canonical semantic intent, admits it against the registered policies and, when admitted, creates Work with its own identifier.",
        "An intent that lacks information stays INTENT_INCOMPLETE; one that policy refuses is ADMISSION_DENIED. Neither becomes runnable.",
      ]),
      s("governance", "Governance", [
        "Policy decides which Work needs approval, which runtimes may run it and what must be validated. The service enforces these decisions; the desktop only shows them and passes your decisions back.",
        "Every accepted change is an event appended to a hash-chained ledger. Each event names the digest of the one before it, so any later change to history is detected on the next replay.",
      ]),
      s("evidence-and-receipts", "Evidence and receipts", [
        "Execution produces Artifacts; validation checks them; Evidence records what was checked and with which result. A Receipt binds the Work, its execution and its evidence together by SHA-256 digests.",
        "A closed piece of Work can be explained from its receipt alone: what was asked, what ran, what was checked and who accepted it.",
      ]),
    ],
  },

  workspace: {
    category: "operation",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "Workspace",
    summary: "The main window groups its surfaces into workspaces for business, operations and engineering views of the same Work.",
    sections: [
      s("main-window", "The main window", [
        "The main window has a toolbar across the top, the surfaces of the current workspace in the middle and the Bottom Work Dock along the bottom. The toolbar's gear button opens Settings and its help button opens this help in your browser.",
      ]),
      s("workspaces", "Workspaces", [
        "Business shows Work by request and outcome; Operations shows activity, approvals and runtimes; Engineering shows execution details, repository context and source review.",
        "All workspaces read the same canonical state. Switching workspace never changes Work.",
      ]),
      s("refreshing", "When the view updates", [
        "The window loads its projections when it starts, when you act and after a submission. It does not poll. If something changed elsewhere, for example through vandrctl, use the refresh action of the surface to read the current state.",
        "An answer that arrives after you have switched to another workspace or request is dropped, so the view never shows one Work's data under another's title.",
      ]),
    ],
  },

  "work-lifecycle": {
    category: "operation",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "Work Lifecycle",
    summary: "Every piece of Work moves through admission, approval, runtime binding, execution, validation, evidence, review, receipt and closure.",
    sections: [
      s("states", "States of Work", [
        "The state of Work is one of a fixed set of names. The main ones, in the order Work usually meets them:",
      ], {
        items: [
          "INTENT_RECEIVED, ADMISSION_PENDING, ADMISSION_ALLOWED",
          "APPROVAL_REQUIRED, APPROVAL_PENDING",
          "RUNTIME_BINDING_PENDING, EXECUTION_RESERVED",
          "EXECUTION_STARTING, EXECUTION_RUNNING, EXECUTION_EXITED",
          "VALIDATION_PENDING, VALIDATION_RUNNING, VALIDATION_PASSED",
          "EVIDENCE_PENDING, EVIDENCE_BOUND",
          "REVIEW_PENDING, REVIEW_ACCEPTED",
          "RECEIPT_PENDING, RECEIPT_ISSUED, AWAITING_HUMAN_ACCEPTANCE",
          "CLOSURE_PENDING, CLOSED",
        ],
      }),
      s("blocked-and-ended", "Blocked and ended states", [
        "Work can also stop short: ADMISSION_DENIED, VALIDATION_FAILED, VALIDATION_BLOCKED, REVIEW_REJECTED, REJECTED, DEFERRED, ESCALATED or ROLLED_BACK. EXECUTION_INTERRUPTED and RECONCILIATION_PENDING mark execution that did not finish cleanly, for example because the service restarted.",
        "UNKNOWN is shown when the state cannot be read. Treat it as a reason to refresh and, if it persists, to escalate; never as success.",
        "A work that ended short of a result says what its ending means and the way on wherever it is shown (Home, My Work, Results and its review panel on Request), with New Work beside it. A source review's one model call is never made again: the next review starts from New Work, with the files chosen and reviewed again.",
        "The Final Report says a model call by what its record holds: PERFORMED, NOT_PERFORMED, IN_FLIGHT, or AMBIGUOUS when the call was reserved and begun as the service stopped (the computer lost its power, say) and nothing records how it ended, not even whether it went out, in which case the model runtime may have received the request and its files; the line under it, Request and files, says so in words.",
        "A call's failure code is said by what its record holds too: MODEL_UNAVAILABLE from a runtime that answered it does not hold the bound model says so, with pulling the model or binding one it holds as the way on, and from a runtime that never answered, that it did not take the call. A local or governed run calls no model: when its result fails validation, no model is said to have answered.",
        "The pack builder says each ending in the same words, from the same rule; started again, its first Check connection shows the last review run from the builder where that review ended short of a result, with what came of its files and the way on.",
      ]),
      s("transitions", "How Work changes state", [
        "Only the control-plane service changes the state of Work, and only along the transitions its registry allows. A request for any other transition is refused with an invalid transition error and nothing changes.",
        "After a restart the service reconciles executions that were running when it stopped; they are settled as interrupted rather than reported as finished.",
      ]),
    ],
  },

  "bottom-work-dock": {
    category: "operation",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "Bottom Work Dock",
    summary: "The dock at the bottom of the main window is where you compose, prepare and submit Work.",
    sections: [
      s("composer", "The composer", [
        "Write what you want done in plain words. The dock prepares the request with the service, which returns the canonical reading of your intent before anything is submitted.",
      ]),
      s("inputs-and-selections", "Inputs and selections", [
        "Attach input materials the Work may read, choose a pack domain or leave it on AUTO, and choose how a runtime is bound. Attached materials are staged with a receipt so the Work later proves exactly what it was given.",
      ], {
        items: ["Input materials", "Pack domain: AUTO or a requested domain", "Runtime selection: AUTO, PREFER or PIN", "Pinned packs"],
      }),
      s("workflow-preview", "Workflow preview", [
        "For Work that runs a local pack, the dock can show the planned workflow before it runs. The preview's Run control starts that one prepared run; it does not approve anything and does not accept the result.",
      ]),
    ],
  },

  "runtime-ai-management": {
    category: "operation",
    audience: "ADMINISTRATOR",
    revision: "20260912-1",
    title: "Runtime & AI Management",
    summary: "Which AI runtime runs your Work is decided by a binding policy: AUTO, PREFER or PIN.",
    sections: [
      s("runtimes", "Runtimes", [
        "A runtime is a registered AI model, tool or engine that can execute Work: a local portable runtime, an inference engine on this machine or a network runtime reached through an approved binding. Settings lists what has been detected and what is approved.",
      ]),
      s("binding-policy", "Binding policy", [
        "AUTO lets the service choose an eligible runtime. PREFER names the runtime you would like and lets the service fall back to another eligible one if it cannot be used. PIN names the only runtime allowed; if it cannot be used, the Work is blocked rather than run elsewhere.",
      ], {
        items: ["AUTO: the service chooses", "PREFER: your choice first, fallback allowed", "PIN: your choice only, no fallback"],
      }),
      s("requested-actual", "Requested and Actual Runtime", [
        "Each runtime binding decision records the Requested Runtime (what you asked for, if anything) and the Actual Runtime (what was bound), whether a fallback was used and why. The receipt carries the Actual Runtime.",
      ]),
      s("eligibility", "Eligibility", [
        "A runtime is eligible when it is approved, available, allowed by the usage policy and able to provide the capability the Work needs. The binding decision lists the evaluation of each candidate so you can see why one was not chosen.",
      ]),
    ],
  },

  execution: {
    category: "operation",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "Execution",
    summary: "Execution is reserved, then invoked, and its outcome is recorded whatever it is.",
    sections: [
      s("reserve", "Reserving an execution", [
        "Reserve asks the service to set an execution aside for the Work with its bound runtime. A reservation means the Work is ready to run; it has not run yet.",
      ]),
      s("invoke", "Running", [
        "Run invokes the reserved execution. The Work moves through EXECUTION_STARTING and EXECUTION_RUNNING to EXECUTION_EXITED, and the executor's outcome is recorded, including failures such as a time-out, a denied policy or an unavailable model.",
      ]),
      s("after-execution", "After execution", [
        "An exited execution is not a result yet. It goes on to validation; only validated output is bound to evidence and offered for review.",
      ]),
    ],
  },

  validation: {
    category: "results",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "Validation",
    summary: "Validation checks an execution's output against the Work's validation contract before anyone reviews it.",
    sections: [
      s("what-is-checked", "What is checked", [
        "The validation contract of the Work names the checks: required outputs, their digests, and any validation commands allowed for the Work. Each check's outcome is recorded.",
      ]),
      s("outcomes", "Outcomes", [
        "VALIDATION_PASSED lets the Work continue to evidence and review. VALIDATION_FAILED means a check did not hold; VALIDATION_BLOCKED means a check could not be run at all.",
      ]),
      s("after-failure", "After a failed validation", [
        "A failed validation is a result, not an error to hide. Read which check failed, fix the cause, and start new Work or a new execution as the policy allows. Do not accept a result whose validation failed.",
      ]),
    ],
  },

  "artifacts-evidence": {
    category: "results",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "Artifacts & Evidence",
    summary: "Artifacts are what the Work produced; Evidence is the record of what was checked; a Receipt binds them.",
    sections: [
      s("artifacts", "Artifacts", [
        "An Artifact is a file or document produced by Work, identified by its SHA-256 digest. The Artifact Viewer shows one Artifact read-only.",
      ]),
      s("evidence", "Evidence", [
        "Evidence records what was validated, when and with which result. Evidence entries are kept in a hash-chained, append-only ledger; a reference to evidence is answered as legitimate, missing, tampered or out of context.",
      ]),
      s("receipts", "Receipts", [
        "A Receipt is issued when Work has validated evidence. It names the Work, the execution, the Actual Runtime and the digests of what was produced and checked.",
      ]),
      s("reports", "Final report and audit report", [
        "The final report explains one piece of Work section by section and can be saved as PDF. The audit report is the current operational audit document; exporting it copies the PDF and proves the copy by comparing digests.",
      ]),
    ],
  },

  "review-approval": {
    category: "results",
    audience: "CUSTOMER_PRODUCT",
    revision: "20261231-3",
    title: "Review & Approval",
    summary: "People decide: approvals before execution where policy requires them, and acceptance after validation.",
    sections: [
      s("approvals", "Approvals", [
        "When policy requires approval, the Work waits in APPROVAL_PENDING. Grant lets it continue; Reject ends it. Either decision is recorded with who made it.",
        "A decision the service refused is said where you took it, with the way on: beside its Approvals row, or in the review panel on Request. Once a read shows the decision recorded all the same (a full disk can refuse a step after its ledger kept it), the refusal gives way to what was recorded and nothing offers the step again. A decision whose answer did not come back is said as of unknown outcome, in that step's own words, until a read shows it recorded.",
        "While a read still holds the approval PENDING after your own decision went unanswered (a slow disk can keep the service writing it past the window's wait), the review panel and the Approvals row say the service may still be recording it, never that it awaits your decision: Refresh again in a moment, and the same control takes up that same decision, which is recorded once. Until that read comes back, the panel says the service took the request and did not answer in time, never that a service that is only slow is unavailable. A later decision refused as already decided is said as meeting your own, never as another window's; and once a read shows your step recorded, what its failure wrote gives way to what was recorded. Once the decision you take again is answered, the line under Submit and the message its failure left stay gone, whatever a Refresh reads of the call it runs.",
        "If Vandr Engine was stopped and started again before it answered a step (the next read finds another instance answering, on the same records), that step was never recorded and never will be: the review panel, the Approvals row, the line under Submit and the message line say so, naming both instances, with what it holds now and the control that takes the step once (the grant and its one call, a rejection, a submission, a user pack, a result's review). None of them says then that it may still be recording it. Where the window was closed too between a grant and its one call, Request, Home and My Work say that the grant is held and its one call has not run, with Open Approvals, where Grant runs it once.",
      ]),
      s("review", "Review of results", [
        "After validation and evidence, the Work waits for review. Accept for receipt accepts the validated result so a receipt can be issued; rejecting it ends the Work as REVIEW_REJECTED.",
        "A review whose answer did not come back (a slow disk can keep the service writing it past the window's wait) is said in the message line as of unknown outcome, with the way on: pressing the same control again takes up that same review, which is recorded once. While a read still holds the Work REVIEW_PENDING, its row on Review says the service may still be recording your acceptance (or rejection), never that the result simply awaits you: Refresh again in a moment. A later press refused as already reviewed is said as meeting your own review, never as another window's; and once a read shows your review recorded, the row leaves Review and the message says it was recorded.",
      ]),
      s("explicit-acceptance", "Acceptance is always explicit", [
        "No control, timer or agent accepts on your behalf. Closing a window, refreshing or ignoring a pending decision never counts as a decision.",
      ]),
    ],
  },

  settings: {
    category: "administration",
    audience: "ADMINISTRATOR",
    revision: "20261231-1",
    title: "Settings",
    summary: "Settings is where administrators register and approve the AI runtimes, connections and usage policies that Work may use.",
    sections: [
      s("settings-guide-opening", "Opening Settings", [
        "Open Settings from the gear button in the main window's toolbar or from Vandr Settings in the Vandr menu (Ctrl+,). Settings opens in its own window; opening it again brings that window to the front.",
      ]),
      s("settings-guide-ai-management", "AI management", [
        "The settings hold identities, models, inference engines, connections, runtime routes and usage policies. Every change is written as a whole new file and recorded in the settings journal, so an interrupted save never leaves half a configuration.",
        "A save can take seconds on a busy disk: meanwhile the window says Saving… and offers Save again only once the store has answered, so a second press is never taken for another window's save. Scan and Bind say what they are writing the same way.",
      ], {
        items: ["Identities", "Models", "Inference engines", "Connections", "Runtime routes", "Usage policies"],
      }),
      s("settings-guide-runtimes", "Detected and portable runtimes", [
        "Detection lists the runtimes found on this machine and on approved network endpoints. A detected runtime is not usable until it is approved and bound; binding a network runtime records its approval and its digest.",
      ]),
    ],
  },

  headless: {
    category: "administration",
    audience: "OPERATOR",
    revision: "20270101-1",
    title: "Headless Operation",
    summary: "Everything the window shows comes from the local control-plane service, which you can also reach from the command line.",
    sections: [
      s("service", "The local control-plane service", [
        "vandr-control-plane keeps the canonical Work state and answers one JSON request per connection on its private Unix socket. Only one writer holds a store at a time; a second one is refused as busy.",
      ]),
      s("vandrctl", "vandrctl", [
        "vandrctl is the operator tool. It asks the same service the same questions the window asks. health and status print a short text view (one JSON line with --json) and exit 1 when a component is not ready; the work commands print one JSON line. work run takes three words: the registered operation (CREATE_AUDIT_ARTIFACT), the intent, and an idempotency key under which a retry replays the same answer.",
        "scripts/run.sh builds vandrctl and vandr-control-plane into build/core of the source tree (cmake --build build --target vandr-control-plane vandrctl builds them alone), and export PATH=$PWD/build/core:$PATH there puts them first on PATH. Its commands ask the service on the default socket, ~/.vandr/run/control-plane.sock, the one this window and scripts/run.sh use; --socket PATH names another. Then a terminal session that starts a service of its own, on a state root in the current folder, and asks it with --socket, so that the service this window uses is left alone; wait_for_service SOCKET LOG, defined first, asks until the service started last answers on SOCKET, and should that service end instead (its start refused), shows why from LOG and fails, where a plain loop would wait for good (\"...\" stands for text left out):",
      ], {
        items: [
          "vandrctl health",
          "vandrctl status --json",
          "vandrctl work run <operation> <intent> <idempotency key>",
          "vandrctl work list",
          "vandrctl work show <work id>",
        ],
        console: [
          "$ wait_for_service() { until vandrctl --socket \"$1\" health --quiet 2>/dev/null; do kill -0 $! 2>/dev/null || { cat \"$2\"; return 1; }; sleep 1; done; }",
          "$ vandr-control-plane --state-root \"$PWD/state\" 2>control-plane.log &",
          "$ socket=\"$PWD/state/run/control-plane.sock\"",
          "$ wait_for_service \"$socket\" control-plane.log",
          "$ vandrctl --socket \"$socket\" health",
          "Quenvale Health",
          "",
          "Liveness              READY",
          "Core Readiness        READY",
          "Authority             READY",
          "ETS                   NOT_APPLICABLE",
          "Tresmill              NOT_APPLICABLE",
          "Runtime               READY",
          "General Work          READY",
          "Product Asset Work    NOT_APPLICABLE",
          "Snapshot Revision     0",
          "$ vandrctl --socket \"$socket\" status --json",
          "{...\"readiness\":\"READY\",...}",
          "$ vandrctl --socket \"$socket\" work run CREATE_AUDIT_ARTIFACT \"Record an audit artifact\" my-key-1",
          "{\"prepared_plan\":{...},\"result\":{...\"work_state\":\"AWAITING_HUMAN_ACCEPTANCE\"}}",
          "$ vandrctl --socket \"$socket\" work list",
          "{\"admissions\":[...],...\"work_count\":1,...}",
          "$ vandrctl --socket \"$socket\" work show work-that-was-never-recorded; echo $?",
          "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: protocol failure: VANDR_OPERATOR_WORK_NOT_FOUND: work work-that-was-never-recorded is not recorded",
          "3",
        ],
      }),
      s("parity", "GUI and headless parity", [
        "The desktop and vandrctl read the same projections, so a Work shown in one is shown the same way in the other. Decisions that need a person, such as approvals, are made where policy allows them, never implied by a command.",
      ]),
      s("integrity", "Integrity and repair", [
        "The store is fail-closed. If the ledger, the snapshot or a report projection disagree, the service reports a repair condition and refuses to start; it never repairs or resets the store on its own.",
        "The repair is made by hand, with the service stopped and a copy of the whole state root kept aside. The control-plane service's guide (docs/programs/vandr-control-plane.md in the source tree, \"Repairing a store that does not open\") says for each message which file to replace or which ledger lines to remove, and what is lost when there is no backup. Escalate with the exact message when the guide does not name it, or when the repaired store still refuses to start.",
      ]),
    ],
  },

  documentation: {
    category: "reference",
    audience: "CUSTOMER_PRODUCT",
    revision: "20261231-1",
    title: "Documentation",
    summary: "The controls of the main window, what each one does to canonical state and what it does not mean.",
    sections: [
      s("control-tiers", "Control tiers", [
        "C1 controls change canonical Work state through the control-plane service. C2 controls act inside the window or start a prepared local action; they never approve or accept anything.",
      ]),
      s("reading-a-control", "Reading a control reference", [
        "Each reference below says when the control is enabled and what that means, when it is disabled and why, what it does, its effect on canonical state, what it does not mean, and the signals of success and failure.",
      ]),
      s("disabled-controls", "Disabled controls", [
        "A control is disabled when the service's current state does not allow its action. The reason is shown beside it; refreshing the projection is the right first step when the reason looks out of date.",
      ]),
      s("error-codes", "Error codes", [
        "When the service refuses an action, the window shows the first upper-case code of the answer, for example CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED. Look the code up in Troubleshooting before retrying; most refusals ask you to reconcile the view, not to repeat the action.",
      ]),
      s("keyboard", "Keyboard", [
        "Ctrl+Shift+A opens the Administrative Console and Ctrl+, opens Settings. In this help, Escape clears the search box.",
        "A control that its step takes away while the step is out (Save in Settings, Prepare Work, Submit, Grant on Approvals, Approve and run once, Scan and Bind, each step of the builder) keeps your place: meanwhile the focus waits on the line that says what is under way, and once the step has answered it goes back to the control, or on to the next step's control, or stays on that line, which then says what came of it. A screen reader is never left on nothing.",
      ]),
    ],
  },

  templates: {
    category: "reference",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "Templates",
    summary: "Well-formed Work intents are short, specific and say what must not happen.",
    sections: [
      s("good-intent", "A good Work intent", [
        "State the outcome, the material to use and the limits. \"Summarize the release risks in the attached change list; read only the attached files\" is easy to admit and to validate.",
      ]),
      s("constraints", "Constraints you can state", [
        "Intents can carry constraints the service understands, such as local only, read only, no execution, review required, preserve existing, attached materials only and external sources prohibited.",
      ], {
        items: ["LOCAL_ONLY", "READ_ONLY", "NO_EXECUTION", "REVIEW_REQUIRED", "PRESERVE_EXISTING", "ATTACHED_MATERIALS_ONLY", "EXTERNAL_SOURCES_PROHIBITED"],
      }),
      s("examples", "Examples", [
        "Use these as starting points and adapt them to your Work.",
      ], {
        items: [
          "Create an audit artifact for the last release; read only.",
          "Validate the change in the attached patch against the existing tests.",
          "Create a work plan for updating the pack; no execution.",
        ],
      }),
    ],
  },

  troubleshooting: {
    category: "support",
    audience: "OPERATOR",
    revision: "20260912-1",
    title: "Troubleshooting",
    summary: "What a refusal or a blocked state means and the safe next step.",
    sections: [
      s("service-unavailable", "The control plane is unavailable", [
        "The window cannot reach the service: it is not running, its socket is missing, or the socket is not a private socket owned by you. Start the service and check the socket path; the window never connects to a socket with other permissions.",
      ]),
      s("blocked-work", "Work is blocked", [
        "A blocked state names its cause: a pending approval, a runtime that cannot be bound, a validation that could not run. Read the state and the binding decision before acting.",
      ]),
      s("runtime-problems", "Runtime problems", [
        "An unavailable runtime, a fallback under PREFER or a blocked PIN are all visible in the runtime binding decision. Each has its own procedure below.",
      ]),
      s("stale-view", "A view looks out of date", [
        "The window does not poll. If the state shown looks older than what you expect, refresh the surface; if the refreshed state still disagrees with vandrctl, escalate.",
      ]),
      s("integrity-failures", "Integrity failures", [
        "An integrity failure means the store's ledger, snapshot or a projection do not agree. Do not retry, and do not edit or delete files while the service runs. Stop the service, copy the whole state root aside and follow \"Repairing a store that does not open\" in the control-plane service's guide (docs/programs/vandr-control-plane.md); escalate with the exact message when the guide does not name it.",
      ]),
    ],
  },

  faq: {
    category: "support",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260815-1",
    title: "FAQ",
    summary: "Short answers to common questions.",
    sections: [
      s("faq-offline", "Does this help need a network connection?", [
        "No. The help is a set of local files opened in your browser; search and the theme run in the page.",
      ]),
      s("faq-who-accepts", "Can an agent accept a result for me?", [
        "No. Acceptance and approvals are explicit acts by a person.",
      ]),
      s("faq-auto", "Which runtime does AUTO choose?", [
        "An eligible runtime chosen by the service's policy. The runtime binding decision on the Work shows which one and why.",
      ]),
      s("faq-pin-blocked", "Why is my Work blocked under PIN?", [
        "The pinned runtime could not be used and PIN allows no fallback. See \"Recover from PIN blocked\" in Troubleshooting.",
      ]),
      s("faq-different-runtime", "Why did a different runtime run my Work?", [
        "Under PREFER the service may fall back when the preferred runtime cannot be used; the decision records it as a fallback.",
      ]),
      s("faq-refresh", "Why does the window not update by itself?", [
        "The window loads state at start-up, after your actions and after submissions. It never polls, so it never changes under you while you read.",
      ]),
      s("faq-restart", "What happens to running Work if the service restarts?", [
        "The service reconciles it on start: executions that were running are settled as interrupted, never reported as finished.",
      ]),
      s("faq-edit-files", "Can I fix the store by editing its files?", [
        "Not to change what happened: the store is checked by replaying its hash-chained ledger, so a hand edit is detected as an integrity failure. A store that refuses to start is repaired by hand, with the service stopped and a copy kept, as the control-plane service's guide says (\"Repairing a store that does not open\").",
      ]),
      s("faq-where-reports", "Where do I find the final report?", [
        "On the Work's final report surface, once the Work has a receipt. It can be saved as PDF.",
      ]),
    ],
  },

  glossary: {
    category: "reference",
    audience: "CUSTOMER_PRODUCT",
    revision: "20260912-1",
    title: "Glossary",
    summary: "The words Quenvale uses, with what each one means here.",
    sections: [],
  },
};
