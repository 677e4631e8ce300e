#!/usr/bin/env python3
"""Builds the rule-derived registry documents: the execution intelligence
registry (fifteen intent profiles of six assets, each asset depending on the
five others of its profile), the executable pack registry (with each pack's
digest over its canonical compact form) and the execution knowledge catalog
(a projection of both plus the reference, candidate and legacy knowledge).

    generate.py           write the documents next to this directory
    generate.py --check   exit 1 when a committed document differs

Everything here is deterministic: digests are SHA-256 over fixed texts, so a
second run writes the same bytes.
"""

import hashlib
import json
import sys
from pathlib import Path

ENGINE_OWNER = "VANDR_ENGINE_RUST"
REGISTRY_DIR = Path(__file__).resolve().parent.parent

INTELLIGENCE_REGISTRY_ID = "ZELK_CURRENT_PRODUCTION_INTELLIGENCE_ASSET_REGISTRY"
INTELLIGENCE_REVISION = "2026-07-21.1"
PACK_REGISTRY_ID = "ZELK_CANONICAL_EXECUTABLE_PACK_REGISTRY"
PACK_REGISTRY_REVISION = "2026-08-15.1"
CATALOG_ID = "QUENVALE_DEFAULT_EXECUTION_KNOWLEDGE_CATALOG"
CATALOG_REVISION = "2026-08-15.3"
CATALOG_SCHEMA = "vandr.execution-knowledge-asset-catalog.v1"
INVENTORY_ID = "QUENVALE_EXECUTION_KNOWLEDGE_SOURCE_INVENTORY"
INVENTORY_REVISION = "2026-08-15.3"
ARCHIVE_ID = "QUENVALE_LEGACY_KNOWLEDGE_ARCHIVE"
ARCHIVE_REVISION = "2025-11-30.1"
KNOWLEDGE_REPOSITORY = "quenvale-execution-knowledge"
ARCHIVE_REPOSITORY = "quenvale-legacy-knowledge-archive"


def sha256_hex(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def digest(text):
    return "sha256:" + sha256_hex(text)


def commit_id(text):
    return sha256_hex("commit\n" + text)[:40]


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def pretty(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


# ---------------------------------------------------------------- packs

def ref(canonical_id):
    return {"canonical_id": canonical_id, "revision": "1.0.0"}


AUDIT_REFS = ("pattern:source-bound-evidence-review", "method:audit-lineage-validation",
              "capsule:audit-review-context")
CHANGE_REFS = ("pattern:cd-tfd-validation", "method:expected-fail-repair-regression",
               "capsule:validation-context")


def pack_body(pack_id, domain, refs, dependencies, instructions, capability, input_classes,
              attachment_only, output_contract, expectations):
    """The seventeen digested members, in declaration order."""
    return {
        "schema_version": "vandr.canonical-executable-pack-payload.v1",
        "pack_id": pack_id,
        "pack_revision": "1.0.0",
        "schema_revision": "1.0.0",
        "enterprise_scope": "enterprise:local",
        "domain_bindings": [{"domain_id": domain[0], "display_name": domain[1]}],
        "workspace_bindings": [{"workspace_id": "BUSINESS"}],
        "pattern_ref": ref(refs[0]),
        "method_ref": ref(refs[1]),
        "capsule_ref": ref(refs[2]),
        "dependencies": dependencies,
        "instructions": [
            {"sequence": n, "operation": op, "parameters": dict(sorted(params.items()))}
            for n, (op, params) in enumerate(instructions, start=1)
        ],
        "capability_requirements": [{"capability_id": capability[0], "required_interface": capability[1]}],
        "input_contract": {"allowed_classes": input_classes, "attachment_only": attachment_only},
        "output_contract": output_contract,
        "validation_expectations": expectations,
        "failure_policy": "FAIL_CLOSED",
    }


def pack_payload(body, digest_last=False):
    text = digest(compact(body))
    if digest_last:
        return {**body, "pack_digest": text}
    out = {}
    for key, value in body.items():
        out[key] = value
        if key == "pack_revision":
            out["pack_digest"] = text
    return out


def executable_packs():
    evidence_format = pack_body(
        "pack:audit-evidence-format", ("audit", "Audit"), AUDIT_REFS, [],
        [("ASSEMBLE_AUDIT_LINEAGE", {"lineage_mode": "DIGEST_BOUND", "scope": "CURRENT_WORK"})],
        ("INSPECT_RUNTIME", "vandr.local.audit.v1"),
        ["REVIEWED_INPUT_MATERIAL", "STRUCTURED_WORK_CONTEXT"], False,
        {"result_type": "AUDIT_LINEAGE_FRAGMENT", "validation_profile": "AUDIT_LINEAGE_DIGEST_V1"},
        ["OUTPUT_DIGEST_RECALCULABLE", "SOURCE_LINEAGE_PRESENT"])
    audit_review = pack_body(
        "pack:audit-review", ("audit", "Audit"), AUDIT_REFS,
        [{"kind": "REQUIRES", "pack_id": "pack:audit-evidence-format", "revision": "1.0.0"}],
        [("EMIT_STRUCTURED_RESULT", {"format": "ZELK_AUDIT_ARTIFACT_V1",
                                     "include": "PACK_METHOD_PATTERN_CAPSULE_LINEAGE"})],
        ("INSPECT_RUNTIME", "vandr.local.audit.v1"),
        ["REVIEWED_INPUT_MATERIAL", "STRUCTURED_WORK_CONTEXT"], False,
        {"result_type": "ZELK_AUDIT_ARTIFACT", "validation_profile": "ZELK_AUDIT_ARTIFACT_V1"},
        ["OUTPUT_DIGEST_RECALCULABLE", "EXECUTION_INTELLIGENCE_LINEAGE_PRESENT"])
    change_validation = pack_body(
        "pack:change-validation", ("software", "Software"), CHANGE_REFS, [],
        [("ASSERT_REVIEWED_INPUTS", {"scope": "EXACT_STAGED_BYTES"}),
         ("EMIT_STRUCTURED_RESULT", {"format": "LOCAL_SOURCE_REVIEW_REPORT_V1",
                                     "source_trust": "UNTRUSTED_DATA_ONLY"})],
        ("GENERATE_TEXT", "vandr.executor-input.v1"),
        ["REVIEWED_INPUT_MATERIAL"], True,
        {"result_type": "LOCAL_SOURCE_REVIEW_REPORT", "validation_profile": "LOCAL_SOURCE_REVIEW_REPORT_V1",
         "generation_budget": {"maximum_output_tokens": 2048, "truncation_disposition": "FAIL_CLOSED"}},
        ["OUTPUT_DIGEST_RECALCULABLE", "EXACT_INPUT_DIGEST_AND_LINE_GROUNDING",
         "EXECUTION_INTELLIGENCE_LINEAGE_PRESENT"])
    return [
        pack_payload(evidence_format),
        # Key order is free in the document; this one carries its digest last.
        pack_payload(audit_review, digest_last=True),
        pack_payload(change_validation),
    ]


def pack_registry(packs):
    return {
        "schema": "vandr.executable-pack-registry.v1",
        "registry_id": PACK_REGISTRY_ID,
        "registry_revision": PACK_REGISTRY_REVISION,
        "source_class": "OFFICIAL",
        "publisher_ref": "enterprise:quenvale",
        "canonical_decision_owner": ENGINE_OWNER,
        "registry_grants_execution_authority": False,
        "packs": packs,
    }


# ---------------------------------------------------------------- intelligence

OBJECT_TYPES = ("PATTERN", "METHOD", "PACK", "CAPSULE", "INDEX", "REPOSITORY_INTELLIGENCE")
RUNTIME_EFFECT = {
    "PATTERN": "RESOLUTION_CONSTRAINT",
    "METHOD": "EXECUTION_PROCEDURE",
    "PACK": "REUSABLE_EXECUTION_KNOWLEDGE",
    "CAPSULE": "BOUNDED_CONTEXT",
    "INDEX": "DISCOVERY_QUERY",
    "REPOSITORY_INTELLIGENCE": "REPOSITORY_SCOPE",
}

# Intent type -> (stem, domain, display name of the domain). Two profiles carry
# the names the executable packs bind; the others follow the stem rule.
PROFILES = {
    "CREATE_AUDIT_ARTIFACT": ("audit-artifact", "audit", "Audit"),
    "CREATE_WORK_PLAN": ("work-plan", "planning", "Planning"),
    "DELETE_AUDIT_RECORD": ("audit-record-deletion", "records-retention", "Records retention"),
    "DEPLOY_ARTIFACT": ("artifact-deployment", "deployment", "Deployment"),
    "IMPORT_EXISTING_RESULT": ("result-import", "data-import", "Data import"),
    "IMPROVE_PACK": ("pack-improvement", "knowledge-engineering", "Knowledge engineering"),
    "MISSION_CONTINUITY": ("mission-continuity", "business-continuity", "Business continuity"),
    "MODIFY_AUDIT_POLICY": ("audit-policy", "audit-policy", "Audit policy"),
    "MODIFY_BASELINE": ("baseline-change", "configuration-management", "Configuration management"),
    "POLICY_COMPLIANCE": ("policy-compliance", "compliance", "Compliance"),
    "PUBLISH_ARTIFACT": ("artifact-publication", "release-management", "Release management"),
    "RECOVERY_OPERATIONAL_NEED": ("operational-recovery", "incident-recovery", "Incident recovery"),
    "RESOURCE_PRESERVATION": ("resource-preservation", "resource-management", "Resource management"),
    "SAFETY_RESPONSE": ("safety-response", "safety", "Safety"),
    "VALIDATE_CHANGE": ("change-validation", "software", "Software"),
}

NAMED_PROFILES = {
    "CREATE_AUDIT_ARTIFACT": {
        "PATTERN": "pattern:source-bound-evidence-review",
        "METHOD": "method:audit-lineage-validation",
        "PACK": "pack:audit-review",
        "CAPSULE": "capsule:audit-review-context",
    },
    "VALIDATE_CHANGE": {
        "PATTERN": "pattern:cd-tfd-validation",
        "METHOD": "method:expected-fail-repair-regression",
        "PACK": "pack:change-validation",
        "CAPSULE": "capsule:validation-context",
    },
}


def profile_ids(intent):
    stem = PROFILES[intent][0]
    ids = {
        "PATTERN": f"pattern:{stem}-review",
        "METHOD": f"method:{stem}-procedure",
        "PACK": f"pack:{stem}",
        "CAPSULE": f"capsule:{stem}-context",
        "INDEX": f"index://current-workspace/{stem}",
        "REPOSITORY_INTELLIGENCE": f"repo-intelligence://current-workspace/{stem}-impact",
    }
    ids.update(NAMED_PROFILES.get(intent, {}))
    return ids


def intelligence_assets(pack_digests):
    assets = []
    for intent in sorted(PROFILES):
        ids = profile_ids(intent)
        for object_type in OBJECT_TYPES:
            canonical_id = ids[object_type]
            # A pack asset that ships as an executable pack is bound to that payload.
            content = pack_digests.get(canonical_id) or digest(
                compact({"canonical_id": canonical_id, "object_type": object_type,
                         "revision": "1.0.0", "intent": intent}))
            assets.append({
                "object_type": object_type,
                "canonical_id": canonical_id,
                "revision": "1.0.0",
                "content_digest": content,
                "source_registry": INTELLIGENCE_REGISTRY_ID,
                "source_registry_revision": INTELLIGENCE_REVISION,
                "lifecycle": "ACTIVE_CANONICAL",
                "eligibility": "ELIGIBLE",
                "enterprise_scope": "enterprise:local",
                "compatible_intent_types": [intent],
                "context_relations": ["INTENT:" + intent],
                "runtime_effect": RUNTIME_EFFECT[object_type],
                "dependencies": [ids[t] for t in OBJECT_TYPES if t != object_type],
            })
    return assets


def intelligence_registry(assets):
    return {
        "schema": "vandr.execution-intelligence-registry.v1",
        "registry_id": INTELLIGENCE_REGISTRY_ID,
        "registry_revision": INTELLIGENCE_REVISION,
        "source_authority": "ZELK_PRODUCTION_INTELLIGENCE_CONTROL_PLANE",
        "canonical_decision_owner": ENGINE_OWNER,
        "enterprise_scope": "enterprise:local",
        "assets": assets,
    }


# ---------------------------------------------------------------- catalog

# 89 further domains; with the fifteen profile domains the taxonomy has 104.
OTHER_DOMAINS = (
    "accessibility", "accounting", "api-design", "architecture", "artifact-signing", "asset-management",
    "authentication", "authorization", "backup", "build-systems", "capacity-planning", "change-management",
    "cloud-infrastructure", "code-review", "concurrency", "containerization", "contracts", "cost-management",
    "cryptography", "customer-support", "data-governance", "data-modeling", "data-quality", "database-migration",
    "dependency-management", "developer-experience", "disaster-recovery", "documentation", "e-invoicing",
    "energy-efficiency", "error-handling", "event-sourcing", "evidence-management", "feature-flags",
    "financial-reporting", "forensics", "hardware-inventory", "human-resources", "identity-management",
    "incident-response", "information-security", "internationalization", "interoperability", "inventory",
    "labeling", "licensing", "localization", "logging", "machine-learning", "messaging", "mobile",
    "monitoring", "network-operations", "observability", "onboarding", "package-management", "payments",
    "performance", "privacy", "procurement", "project-management", "quality-assurance", "records-management",
    "regulatory-reporting", "reliability", "requirements", "risk-management", "scheduling", "search",
    "secrets-handling", "service-management", "software-supply-chain", "static-analysis", "storage",
    "supplier-management", "sustainability", "technical-debt", "telemetry", "testing", "threat-modeling",
    "training", "translation", "user-research", "versioning", "vulnerability-management", "web-frontend",
    "workflow-automation", "workforce-planning", "writing-style",
)

TOP_GROUPS = ("governance", "engineering", "operations", "business")


def title(slug):
    text = slug.replace("-", " ")
    return text[:1].upper() + text[1:]


def taxonomy():
    domains = {}
    for intent in sorted(PROFILES):
        _, domain, display = PROFILES[intent]
        domains[domain] = display
    for domain in OTHER_DOMAINS:
        domains[domain] = title(domain)
    out = []
    for n, domain in enumerate(sorted(domains)):
        out.append({
            "domain_id": domain,
            "display_name": domains[domain],
            "group": TOP_GROUPS[n % len(TOP_GROUPS)],
        })
    assert len(out) == 104, len(out)
    return out


SNAPSHOT_ROOTS = (
    "quenvale-execution-knowledge", "quenvale-legacy-knowledge-archive", "zelk-intelligence-registry",
    "zelk-executable-packs", "zantic-contract", "vandr-core", "vandr-desktop", "vandr-pack-builder",
    "vandr-integration-helper", "vandr-sdk-engine", "vandr-vede", "vandr-agent-mcp",
    "quenvale-templates", "quenvale-validators", "quenvale-libraries", "quenvale-terminology",
    "quenvale-language-guides", "quenvale-feature-units", "quenvale-method-archive",
    "quenvale-pattern-archive", "quenvale-audit-evidence", "quenvale-compliance-corpus",
)


def source_snapshots():
    out = []
    for n, repository in enumerate(SNAPSHOT_ROOTS, start=1):
        out.append({
            "snapshot_id": f"snapshot:{n:02d}:{repository}",
            "repository_id": repository,
            "revision": commit_id(repository),
            "root": ".",
            "scanned_file_count": 40 + (n * 37) % 400,
            "inventory_digest": digest("inventory\n" + repository),
            "scan_mode": "COMMITTED_TREE_READ_ONLY",
        })
    assert len(out) == 22
    return out


def exclusions():
    rows = (
        ("quenvale-legacy-knowledge-archive", "fixtures/keys", "PRIVATE_KEY_MATERIAL",
         "key fixtures are never projected into the catalog"),
        ("quenvale-legacy-knowledge-archive", "exports/workstation", "BUILD_MACHINE_PATH_DISCLOSURE",
         "exports that name workstation directories"),
        ("quenvale-execution-knowledge", "cache", "GENERATED_CACHE",
         "derived search caches are rebuilt, not catalogued"),
        ("quenvale-libraries", "vendor", "THIRD_PARTY_VENDORED_COPY",
         "vendored copies are catalogued at their origin"),
        ("quenvale-pattern-archive", "drafts/unreviewed", "UNREVIEWED_DRAFT",
         "drafts without a semantic review"),
    )
    return [{"repository_id": repo, "path": path, "exclusion_class": cls, "reason": reason}
            for repo, path, cls, reason in rows]


def source_ref(repository, revision, path, relation):
    return {
        "repository_id": repository,
        "revision": revision,
        "path": path,
        "source_digest": digest(f"{repository}\n{revision}\n{path}"),
        "relation": relation,
    }


CAPABILITIES = {
    "PATTERN": ["constrain_resolution", "bind_evidence_sources"],
    "METHOD": ["define_execution_procedure", "order_validation_steps"],
    "PACK": ["package_reusable_execution", "declare_capability_requirements"],
    "CAPSULE": ["bound_execution_context", "carry_profile_constituents"],
    "INDEX": ["answer_discovery_queries"],
    "REPOSITORY_INTELLIGENCE": ["scope_repository_reads", "summarize_workspace_impact"],
}

PURPOSE = {
    "PATTERN": "Constrains how work of intent {intent} is resolved and which evidence binds it.",
    "METHOD": "Gives the ordered procedure by which work of intent {intent} is carried out and checked.",
    "PACK": "Packages the reusable execution knowledge that work of intent {intent} draws on.",
    "CAPSULE": "Bounds the execution context of intent {intent} to its pattern, method, pack and scopes.",
    "INDEX": "Answers discovery queries over the knowledge that serves intent {intent}.",
    "REPOSITORY_INTELLIGENCE": "Scopes the repository reads and impact summaries of intent {intent}.",
}

CAPSULE_RELATION = {"pattern:": "CAPSULE_CONTAINS_PATTERN", "method:": "CAPSULE_CONTAINS_METHOD",
                    "pack:": "CAPSULE_CONTAINS_PACK"}

# Profiles whose consumption has been validated end to end by the shipped packs.
VALIDATED_PROFILES = ("CREATE_AUDIT_ARTIFACT", "VALIDATE_CHANGE")


def name_of(canonical_id):
    tail = canonical_id.split("/")[-1].split(":")[-1]
    return title(tail)


def active_entry(asset, executable_ids):
    object_type = asset["object_type"]
    intent = asset["compatible_intent_types"][0]
    domain = PROFILES[intent][1]
    is_pack = object_type == "PACK"
    bundled = asset["canonical_id"] in executable_ids
    validated = intent in VALIDATED_PROFILES
    statuses = ["DISCOVERED", "SEMANTICS_VERIFIED", "CLASSIFIED", "REGISTERED", "INDEXED", "DISCOVERABLE",
                "ELIGIBLE"]
    if is_pack and not bundled:
        statuses.append("CONSUMER_MISSING")
    elif validated:
        statuses.append("CONSUMPTION_VALIDATED")
    if is_pack:
        availability = "BUNDLED" if bundled else "UNAVAILABLE"
    elif object_type in ("INDEX", "REPOSITORY_INTELLIGENCE"):
        availability = "LOCALLY_AVAILABLE"
    else:
        availability = "BUNDLED"
    relationships = [{"relation_type": "ASSET_DEPENDS_ON", "target_id": dep, "evidence_class": "REGISTRY_DECLARED"}
                     for dep in asset["dependencies"]]
    constituents = []
    if object_type == "CAPSULE":
        constituents = list(asset["dependencies"])
        for dep in asset["dependencies"]:
            for prefix, relation in CAPSULE_RELATION.items():
                if dep.startswith(prefix):
                    relationships.append({"relation_type": relation, "target_id": dep,
                                          "evidence_class": "REGISTRY_DECLARED"})
    relationships.append({"relation_type": "ASSET_CONSUMED_BY", "target_id": "intent:" + intent,
                          "evidence_class": "REGISTRY_DECLARED"})
    kind = object_type.lower().replace("_", "-")
    tail = asset["canonical_id"].split("/")[-1].split(":")[-1]
    refs = [source_ref(KNOWLEDGE_REPOSITORY, commit_id("knowledge\n" + INTELLIGENCE_REVISION),
                       f"registry/intelligence/{kind}/{tail}.json", "DEFINES")]
    if "CONSUMPTION_VALIDATED" in statuses:
        refs.append(source_ref("quenvale-audit-evidence", commit_id("evidence\n" + intent),
                               f"consumption/{intent.lower()}/{tail}.evidence.json", "EVIDENCES"))
    return {
        "entry_id": asset["canonical_id"],
        "granularity": "ASSET",
        "asset_class": object_type,
        "canonical_name": name_of(asset["canonical_id"]) + " " + object_type.replace("_", " ").lower(),
        "asset_revision": asset["revision"],
        "source_registry": asset["source_registry"],
        "source_registry_revision": asset["source_registry_revision"],
        "aliases": [],
        "domains": [domain],
        "jurisdictions": [],
        "purpose": PURPOSE[object_type].format(intent=intent),
        "provenance_class": "PRODUCT_AUTHORED",
        "implementation_status": "CURRENT_CANONICAL",
        "catalog_statuses": statuses,
        "lifecycle_status": "ACTIVE_CANONICAL",
        "availability_status": availability,
        "eligibility_status": asset["eligibility"],
        "support_status": "INTERNAL_ONLY",
        "distribution_status": "INTERNAL_ONLY",
        "currentness_status": "STRUCTURALLY_STABLE",
        "constituents": constituents,
        "capabilities": CAPABILITIES[object_type],
        "relationships": relationships,
        "source_references": refs,
        "member_count": 1,
        "member_inventory_digest": asset["content_digest"],
    }


def support_pack_entry(pack):
    pack_id = pack["pack_id"]
    tail = pack_id.split(":", 1)[1]
    return {
        "entry_id": pack_id,
        "granularity": "ASSET",
        "asset_class": "PACK",
        "canonical_name": title(tail) + " support pack",
        "asset_revision": pack["pack_revision"],
        "source_registry": PACK_REGISTRY_ID,
        "source_registry_revision": PACK_REGISTRY_REVISION,
        "aliases": [],
        "domains": [d["domain_id"] for d in pack["domain_bindings"]],
        "jurisdictions": [],
        "purpose": "Assembles the digest-bound audit lineage that the audit review pack requires.",
        "provenance_class": "PRODUCT_AUTHORED",
        "implementation_status": "CURRENT_CANONICAL",
        "catalog_statuses": ["DISCOVERED", "SEMANTICS_VERIFIED", "CLASSIFIED", "REGISTERED", "INDEXED",
                             "DISCOVERABLE"],
        "lifecycle_status": "ACTIVE_CANONICAL",
        "availability_status": "BUNDLED",
        "eligibility_status": "INELIGIBLE",
        "support_status": "INTERNAL_ONLY",
        "distribution_status": "INTERNAL_ONLY",
        "currentness_status": "STRUCTURALLY_STABLE",
        "constituents": [],
        "capabilities": ["assemble_audit_lineage"],
        "relationships": [{"relation_type": "ASSET_CONSUMED_BY", "target_id": "pack:audit-review",
                           "evidence_class": "PACK_DEPENDENCY_DECLARED"}],
        "source_references": [source_ref(KNOWLEDGE_REPOSITORY, commit_id("packs\n" + PACK_REGISTRY_REVISION),
                                         f"registry/packs/{tail}.json", "DEFINES")],
        "member_count": 1,
        "member_inventory_digest": pack["pack_digest"],
    }


# Reference, candidate and legacy knowledge: one row per kind of entry.
# (prefix, suffix, asset class, granularity, implementation, lifecycle, availability, eligibility,
#  catalog statuses, support, distribution, currentness, provenance, source registry)
KINDS = (
    ("library", "library", "LIBRARY", "ASSET", "CURRENT_REFERENCE", "ACTIVE_REFERENCE", "LOCALLY_AVAILABLE",
     "INELIGIBLE", ["DISCOVERED", "CLASSIFIED", "INDEXED", "DISCOVERABLE", "REFERENCE_ONLY"],
     "INTERNAL_ONLY", "INTERNAL_ONLY", "STRUCTURALLY_STABLE", "PRODUCT_AUTHORED", "inventory"),
    ("template", "template", "TEMPLATE", "ASSET", "CURRENT_REFERENCE", "ACTIVE_REFERENCE", "BUNDLED",
     "INELIGIBLE", ["DISCOVERED", "CLASSIFIED", "INDEXED", "DISCOVERABLE", "REFERENCE_ONLY"],
     "INTERNAL_ONLY", "INTERNAL_ONLY", "STRUCTURALLY_STABLE", "PRODUCT_AUTHORED", "inventory"),
    ("validator", "validator", "VALIDATOR", "ASSET", "CANDIDATE_IMPLEMENTED", "CANDIDATE", "LOCALLY_AVAILABLE",
     "REVIEW_REQUIRED", ["DISCOVERED", "SEMANTICS_VERIFIED", "CLASSIFIED", "HUMAN_REVIEW_REQUIRED"],
     "CANDIDATE", "NOT_DISTRIBUTABLE", "CURRENTNESS_UNKNOWN", "STRUCTURALLY_DISTILLED", "inventory"),
    ("feature-unit", "feature", "FEATURE_UNIT", "ASSET", "CANDIDATE_ONLY", "CANDIDATE", "OPTIONAL",
     "REVIEW_REQUIRED", ["DISCOVERED", "CLASSIFIED", "HUMAN_REVIEW_REQUIRED", "NOT_DISTRIBUTABLE"],
     "CANDIDATE", "NOT_DISTRIBUTABLE", "CURRENTNESS_UNKNOWN", "STRUCTURALLY_DISTILLED", "inventory"),
    ("pattern", "legacy-pattern", "PATTERN", "ASSET", "LEGACY_ONLY", "LEGACY", "LEGACY_ONLY",
     "INELIGIBLE", ["DISCOVERED", "CLASSIFIED", "LEGACY", "SUPERSEDED"],
     "UNSUPPORTED", "NOT_DISTRIBUTABLE", "HISTORICAL", "LEGACY_MIGRATED", "archive"),
    ("method", "legacy-method", "METHOD", "ASSET", "LEGACY_ONLY", "LEGACY", "LEGACY_ONLY",
     "INELIGIBLE", ["DISCOVERED", "CLASSIFIED", "LEGACY", "LEGACY_ORPHAN"],
     "UNSUPPORTED", "NOT_DISTRIBUTABLE", "HISTORICAL", "LEGACY_MIGRATED", "archive"),
    ("unit", "evidence-unit", "EVIDENCE_UNIT", "ASSET", "HISTORICAL_CAPABILITY", "LEGACY", "UNAVAILABLE",
     "INELIGIBLE", ["DISCOVERED", "CLASSIFIED", "ORPHAN_BUT_VALID"],
     "UNSUPPORTED", "NOT_DISTRIBUTABLE", "HISTORICAL", "HISTORICAL_EVIDENCE", "archive"),
    ("family", "terminology-family", "TERMINOLOGY", "ASSET_FAMILY", "CURRENT_REFERENCE", "ACTIVE_REFERENCE",
     "BUNDLED", "INELIGIBLE", ["DISCOVERED", "CLASSIFIED", "INDEXED", "DISCOVERABLE", "REFERENCE_ONLY"],
     "INTERNAL_ONLY", "INTERNAL_ONLY", "STRUCTURALLY_STABLE", "IMPORTED", "inventory"),
)

KIND_PURPOSE = {
    "LIBRARY": "Reference library of reusable building blocks for {domain} work.",
    "TEMPLATE": "Document and result template for {domain} work, used as reference material only.",
    "VALIDATOR": "Candidate validator of {domain} results awaiting human review before any use.",
    "FEATURE_UNIT": "Candidate feature unit distilled from {domain} work; not distributable.",
    "PATTERN": "Legacy resolution pattern for {domain} work, superseded by the canonical profiles.",
    "METHOD": "Legacy procedure for {domain} work kept for lineage; it has no current consumer.",
    "EVIDENCE_UNIT": "Historical evidence unit of {domain} work, kept as a record of past capability.",
    "TERMINOLOGY": "Family of terminology and language guides for {domain} work.",
}


def other_entries(active_ids, count):
    domains = [d["domain_id"] for d in taxonomy()]
    profile_domains = {PROFILES[i][1]: i for i in PROFILES}
    free = [d for d in domains if d not in profile_domains]
    order = free + domains  # every domain appears at least once
    out = []
    n = 0
    while len(out) < count:
        domain = order[n % len(order)]
        kind = KINDS[n % len(KINDS)]
        n += 1
        (prefix, suffix, asset_class, granularity, implementation, lifecycle, availability, eligibility,
         statuses, support, distribution, currentness, provenance, source) = kind
        entry_id = f"{prefix}:{domain}-{suffix}"
        if entry_id in active_ids or any(e["entry_id"] == entry_id for e in out):
            continue
        registry, revision, repository = (
            (INVENTORY_ID, INVENTORY_REVISION, KNOWLEDGE_REPOSITORY) if source == "inventory"
            else (ARCHIVE_ID, ARCHIVE_REVISION, ARCHIVE_REPOSITORY))
        members = 1 if granularity == "ASSET" else 12 + (n * 53) % 900
        nearest_intent = profile_domains.get(domain)
        relationships = []
        if asset_class in ("PATTERN", "METHOD"):
            # Legacy assets point at the canonical asset of the same kind that replaced them.
            intent = nearest_intent or sorted(PROFILES)[n % len(PROFILES)]
            relationships.append({"relation_type": "SUPERSEDED_BY", "target_id": profile_ids(intent)[asset_class],
                                  "evidence_class": "ARCHIVE_MIGRATION_RECORD"})
        elif asset_class in ("LIBRARY", "TEMPLATE", "TERMINOLOGY"):
            relationships.append({"relation_type": "ASSET_CONSUMED_BY", "target_id": "domain:" + domain,
                                  "evidence_class": "SOURCE_INVENTORY"})
        elif asset_class in ("VALIDATOR", "FEATURE_UNIT") and out:
            library = next((e for e in reversed(out) if e["asset_class"] == "LIBRARY"), None)
            if library:
                relationships.append({"relation_type": "ASSET_DEPENDS_ON", "target_id": library["entry_id"],
                                      "evidence_class": "SOURCE_INVENTORY"})
        kind_path = prefix if prefix != "family" else "families"
        refs = [source_ref(repository, commit_id(repository + "\n" + revision), f"{kind_path}/{domain}/{suffix}.json",
                           "DEFINES" if source == "inventory" else "ARCHIVES")]
        if granularity == "ASSET_FAMILY":
            refs.append(source_ref(repository, commit_id(repository + "\n" + revision),
                                   f"{kind_path}/{domain}/INVENTORY.json", "INVENTORIES"))
        out.append({
            "entry_id": entry_id,
            "granularity": granularity,
            "asset_class": asset_class,
            "canonical_name": f"{title(domain)} {suffix.replace('-', ' ')}",
            "asset_revision": "1.0.0" if source == "inventory" else "SNAPSHOT",
            "source_registry": registry,
            "source_registry_revision": revision,
            "aliases": [],
            "domains": [domain],
            "jurisdictions": [],
            "purpose": KIND_PURPOSE[asset_class].format(domain=title(domain).lower()),
            "provenance_class": provenance,
            "implementation_status": implementation,
            "catalog_statuses": statuses,
            "lifecycle_status": lifecycle,
            "availability_status": availability,
            "eligibility_status": eligibility,
            "support_status": support,
            "distribution_status": distribution,
            "currentness_status": currentness,
            "constituents": [],
            "capabilities": [f"{asset_class.lower()}_{domain.replace('-', '_')}"],
            "relationships": relationships,
            "source_references": refs,
            "member_count": members,
            "member_inventory_digest": digest(f"members\n{entry_id}\n{members}"),
        })
    return out


def catalog(assets, packs):
    executable_ids = {p["pack_id"] for p in packs}
    active_ids = {a["canonical_id"] for a in assets}
    entries = [active_entry(a, executable_ids) for a in assets]
    entries += [support_pack_entry(p) for p in packs if p["pack_id"] not in active_ids]
    entries += other_entries(active_ids, 240 - len(entries))
    return {
        "schema": CATALOG_SCHEMA,
        "schema_version": CATALOG_SCHEMA,
        "catalog_id": CATALOG_ID,
        "catalog_revision": CATALOG_REVISION,
        "projection_role": "NON_AUTHORITY_DISCOVERY_PROJECTION",
        "canonical_decision_owner": ENGINE_OWNER,
        "source_registries": [
            {"registry_id": INTELLIGENCE_REGISTRY_ID, "revision": INTELLIGENCE_REVISION,
             "role": "CANONICAL_EXECUTION_REGISTRY",
             "source_reference": "embedded:vandr.execution-intelligence-registry.v1"},
            {"registry_id": PACK_REGISTRY_ID, "revision": PACK_REGISTRY_REVISION,
             "role": "CANONICAL_EXECUTION_REGISTRY", "source_reference": "embedded:vandr.executable-pack-registry.v1"},
            {"registry_id": INVENTORY_ID, "revision": INVENTORY_REVISION, "role": "CATALOG_SOURCE",
             "source_reference": "repository:" + KNOWLEDGE_REPOSITORY},
            {"registry_id": ARCHIVE_ID, "revision": ARCHIVE_REVISION, "role": "CATALOG_SOURCE",
             "source_reference": "repository:" + ARCHIVE_REPOSITORY},
        ],
        "source_snapshots": source_snapshots(),
        "domain_taxonomy": taxonomy(),
        "entries": entries,
        "exclusions": exclusions(),
    }


# ---------------------------------------------------------------- main

def documents():
    packs = executable_packs()
    assets = intelligence_assets({p["pack_id"]: p["pack_digest"] for p in packs})
    cat = catalog(assets, packs)
    assert len(assets) == 90 and len(cat["entries"]) == 240
    return {
        "execution_intelligence_registry.json": pretty(intelligence_registry(assets)),
        "executable_pack_registry.json": pretty(pack_registry(packs)),
        "execution_knowledge_asset_catalog.json": pretty(cat),
    }


def main(argv):
    check = "--check" in argv[1:]
    stale = []
    for name, text in documents().items():
        path = REGISTRY_DIR / name
        if check:
            if not path.exists() or path.read_text(encoding="utf-8") != text:
                stale.append(name)
        else:
            path.write_text(text, encoding="utf-8")
    for name in stale:
        print(f"{name} differs from its generator output; run {Path(argv[0]).name}", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
