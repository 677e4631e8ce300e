/*
 * Decides whether the running engine belongs to a signed release. verify_installed_release reads
 * the manifest, the signature envelope and the engine's own executable through one bounded reader,
 * then ties them together: the manifest must name the executable's digest, the envelope must name
 * the manifest's digest, and the Ed25519 signature must cover the envelope's fields. The key comes
 * from the caller's trust values and must match a pinned digest before it is used. Every failed
 * check yields the same code, with the detail in an optional text. The Base64, reference and
 * timestamp helpers accept one strict spelling each.
 */
#include "sdk_engine/release.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <openssl/evp.h>

#include "headless/util/util.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/proc_view.hpp"
#include "platform/unique_fd.hpp"

#ifndef VANDR_SDK_RELEASE_PUBLIC_KEY
// The #ifndef around each of these four settings lets a value given by the build win over the
// default here.
#define VANDR_SDK_RELEASE_PUBLIC_KEY ""
#endif
#ifndef VANDR_SDK_RELEASE_KEY_SHA256
#define VANDR_SDK_RELEASE_KEY_SHA256 ""
#endif
#ifndef VANDR_SDK_RELEASE_KEY_REFERENCE
#define VANDR_SDK_RELEASE_KEY_REFERENCE ""
#endif
#ifndef VANDR_SDK_RELEASE_STATEMENT_LABEL
#define VANDR_SDK_RELEASE_STATEMENT_LABEL ""
#endif

namespace sdk_client_release {

// The members are listed by hand, so one added to a struct in release.hpp has to be added to its
// list here as well. Unknown::Refuse asks for a field outside the list to be rejected.
JSON_RECORD_DEF(PlatformEntry, json::Unknown::Refuse, JSON_F(archive_filename), JSON_F(archive_sha256),
                JSON_F(candidate_id), JSON_F(executable_path), JSON_F(executable_sha256), JSON_F(file_count));
JSON_RECORD_DEF(Manifest, json::Unknown::Refuse, JSON_F(schema), JSON_F(product), JSON_F(source_commits),
                JSON_F(distribution_policy_sha256), JSON_F(krvo_distribution_registry_sha256),
                JSON_F(legal_payload_map_sha256), JSON_F(platforms));
JSON_RECORD_DEF(Envelope, json::Unknown::Refuse, JSON_F(schema), JSON_F(algorithm), JSON_F(candidate_digest_sha256),
                JSON_F(candidate_id), JSON_F(key_reference), JSON_F(manifest_digest_sha256),
                JSON_F(operational_signing_authority_reference), JSON_F(signature), JSON_F(signature_status),
                JSON_F(signed_at));

namespace {

using Fail = std::unexpected<std::string_view>;
// The single error value of verify_installed_release: callers can branch on the code but learn
// which check failed only from `why`.
const Fail kNotTrusted{NOT_TRUSTED};
using offline_rust::native_tools::lower_hex;

// Checks one signature over the whole message in a single call, as Ed25519 in OpenSSL has no
// incremental form. True means the signature matched; a bad key, a failed setup and a mismatch all
// give false.
bool ed25519_verify(std::string_view key, std::string_view sig, std::string_view msg) {
    // The owning pointers free the key and the context on each early return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; naming a digest makes
    // the setup fail.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Compared with 1 and not tested for truth, since OpenSSL can also return a negative value for
    // an error, which would count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace

ReleaseTrust build_release_trust() {
    // Filled by position, so the order must follow the members of ReleaseTrust. They are all
    // strings, and two swapped values would still compile.
    return {VANDR_SDK_RELEASE_PUBLIC_KEY, VANDR_SDK_RELEASE_KEY_SHA256, VANDR_SDK_RELEASE_KEY_REFERENCE,
            VANDR_SDK_RELEASE_STATEMENT_LABEL, ""};
}

// Checks the path as text first, then opens the file, then compares what was read with the size
// noted at opening. A caller gets either the complete content or `code`; `why` is written only on
// failure.
std::expected<std::string, std::string_view> read_bounded_regular_file(std::string_view path, std::uint64_t limit,
                                                                        std::string_view code, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return Fail(code);
    };
    std::filesystem::path p{std::string(path)};
    // Has to come before the path reaches the system, where a C string ends at the first NUL:
    // "/a", NUL, "/b" would open "/a".
    if (std::string(path).find('\0') != std::string::npos) return fail("a path holds a NUL byte");
    if (!p.is_absolute()) return fail(std::string(path) + " is not an absolute path: name it from /");
    // Compares whole path components, so a file named "a..b" passes while "/a/../b" is refused.
    for (const auto& part : p)
        if (part == "..") return fail(std::string(path) + " holds a \"..\": name the file by its own path");
    auto file = platform::open_regular_file(p, limit, platform::LastLink::Refuse);
    if (!file) return fail(file.error().message);
    if (file->size < 1) return fail(std::string(path) + " is empty");
    std::string out;
    // Asks for one byte more than the limit, so a file that grew after it was opened shows up as
    // too long: with a limit of 16,384 up to 16,385 bytes are read.
    if (!platform::read_at_most(file->fd.get(), static_cast<std::size_t>(limit) + 1, out))
        return fail(std::string(path) + " could not be read: " + platform::contract::IoError::from_errno(errno).message);
    // Catches both growth and shrinking, so no caller works on a partly read file.
    if (out.size() != file->size) return fail(std::string(path) + " changed while it was read");
    return out;
}

// Accepts exactly one spelling for each byte string. The decoder alone is more lenient, so the
// result is encoded again and compared with the input.
std::optional<std::string> decode_canonical_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // EVP_DecodeBlock counts padding as zero bytes. "TQ==" gives n = 3 with two pad characters,
    // which leaves the one byte "M".
    out.resize(static_cast<std::size_t>(n) - pad);
    // "TR==" also decodes to "M", because its spare bits are dropped, but it encodes back to
    // "TQ==" and is refused here. Surrounding white space fails the same way.
    if (encode_base64(out) != text) return std::nullopt;
    return out;
}

std::string encode_base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. One input byte needs 4 * 1 + 1 = 5, and the resize below then drops
    // the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Builds the exact bytes that are signed: the label, a NUL, then each field as a four-byte
// big-endian length followed by its text. The field "ab" becomes 00 00 00 02 61 62. The lengths
// keep the lists "ab", "c" and "a", "bc" from giving the same message.
std::optional<std::string> signature_statement(std::string_view label, const std::vector<std::string_view>& fields) {
    if (label.size() != 40) return std::nullopt;
    std::string out(label);
    out.push_back('\0');
    for (auto f : fields) {
        // A longer field would lose its upper length bits in the cast below and be framed with a
        // wrong length.
        if (f.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
        auto n = static_cast<std::uint32_t>(f.size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
        out.append(f);
    }
    return out;
}

bool is_reference_text(std::string_view s, std::size_t max) {
    if (s.empty() || s.size() > max) return false;
    // The cast to unsigned char is needed because std::isalnum is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

bool is_utc_timestamp(std::string_view s) {
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
        return false;
    // These are the positions between the separators tested above. They must be known to be digits
    // before num turns pairs of them into numbers: "07" gives 0 * 10 + 7 = 7.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (s[i] < '0' || s[i] > '9') return false;
    auto num = [&](int at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    // Hours stop at 23 and seconds at 59, so hour 24 and a leap second written as 60 are refused.
    return num(5) >= 1 && num(5) <= 12 && num(8) >= 1 && num(8) <= 31 && num(11) <= 23 && num(14) <= 59 &&
           num(17) <= 59;
}

// Returns the identity of the running release once the file, manifest, envelope and signature
// checks have all held. The signature comes last, and no manifest value is handed back before it
// verifies.
std::expected<VerifiedRelease, std::string_view> verify_installed_release(std::string_view manifest_path,
                                                                          std::string_view signature_path,
                                                                          std::string_view platform_id,
                                                                          const ReleaseTrust& trust, std::string* why) {
    // A build without the release key trusts no release, whatever the files
    // say: that is what a person needs to hear first.
    const bool keyless = trust.public_key_base64.empty() || trust.key_reference.empty();
    // Without a release key this replaces the text of whichever check failed; the checks
    // themselves run the same way and the code does not change.
    auto untrusted = [&](std::string text) {
        if (why) *why = keyless ? "this engine carries no release key, as a build from source does, and trusts no "
                                  "release: only a signed release of the engine submits"
                                : std::move(text);
        return kNotTrusted;
    };
    const std::string manifest_named = "the release manifest " + std::string(manifest_path);
    std::string manifest_why, envelope_why;
    auto manifest_bytes = read_bounded_regular_file(manifest_path, 65'536, NOT_TRUSTED, &manifest_why);
    auto envelope_bytes = read_bounded_regular_file(signature_path, 16'384, NOT_TRUSTED, &envelope_why);
    // An executable named in the trust values takes precedence; the running program's own path is
    // looked up only when none is named.
    std::string exe = trust.executable, exe_unknown;
    if (exe.empty()) {
        auto own = platform::own_program_file();
        if (own) exe = own->string();
        else exe_unknown = std::move(own.error());
    }
    if (!manifest_bytes) return untrusted("the release manifest: " + manifest_why);
    if (!envelope_bytes) return untrusted("the platform signature: " + envelope_why);
    if (!exe_unknown.empty()) return untrusted("the running engine's own file could not be found: " + exe_unknown);
    std::string exe_why;
    // The whole executable is held in memory to be hashed, up to 104,857,600 bytes, which is 100
    // MiB.
    auto exe_bytes = read_bounded_regular_file(exe, 104'857'600, NOT_TRUSTED, &exe_why);
    if (!exe_bytes) return untrusted("the running engine: " + exe_why);
    const std::string exe_digest = headless::util::sha256_hex(*exe_bytes);

    const std::string not_a_set = manifest_named + " is not a release set of QUENVALE_SDK_ENGINE in its canonical form";
    auto value = json::parse_bytes(*manifest_bytes);
    // The parsed value must write back to the very bytes that were read, so a reformatted copy of
    // the same data is refused. This has to happen before the value is moved into the record
    // below.
    if (!value || value->to_compact() != *manifest_bytes) return untrusted(not_a_set);
    auto m = json::from_value<Manifest>(std::move(*value));
    if (!m || m->schema != "zelk.sdk-engine.release-set.v1" || m->product != "QUENVALE_SDK_ENGINE")
        return untrusted(not_a_set);
    // With the sizes fixed here and each expected key looked up below, an extra or misspelled key
    // has no room: four entries, all four names found, nothing left over.
    if (m->platforms.size() != 3 || m->source_commits.size() != 4) return untrusted(not_a_set);
    for (const char* key : {"core", "registry", "contract", "krvo_governance"}) {
        auto it = m->source_commits.find(key);
        if (it == m->source_commits.end() || !lower_hex(it->second, 40)) return untrusted(not_a_set);
    }
    if (!lower_hex(m->distribution_policy_sha256, 64) || !lower_hex(m->krvo_distribution_registry_sha256, 64) ||
        !lower_hex(m->legal_payload_map_sha256, 64))
        return untrusted(not_a_set);
    // All three platform entries must be in form, not only the one for the running platform, so
    // one bad entry rejects the whole set.
    for (std::string id : {"DEBIAN_13_AMD64", "MACOS_ARM64", "WINDOWS_AMD64"}) {
        auto it = m->platforms.find(id);
        if (it == m->platforms.end()) return untrusted(not_a_set);
        const auto& e = it->second;
        const bool windows = id == "WINDOWS_AMD64";
        std::string lower = id;
        // Gives the spelling used inside candidate ids: DEBIAN_13_AMD64 becomes debian-13-amd64.
        for (auto& c : lower) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.archive_filename != id + (windows ? ".zip" : ".tar.gz") ||
            e.executable_path != (windows ? "bin/vandr-sdk-engine.exe" : "bin/vandr-sdk-engine") ||
            !e.candidate_id.starts_with("quenvale-sdk-engine-" + lower + "-") ||
            !is_reference_text(e.candidate_id, 160) || !lower_hex(e.archive_sha256, 64) ||
            !lower_hex(e.executable_sha256, 64) || e.file_count != 129)
            return untrusted(not_a_set);
    }
    // Ties the manifest to the program that is running. A platform id outside the set is refused
    // in the same way as a digest that differs.
    auto own = m->platforms.find(std::string(platform_id));
    if (own == m->platforms.end() || own->second.executable_sha256 != exe_digest)
        return untrusted(manifest_named + " names another engine for " + std::string(platform_id) +
                         " than the one running (" + exe + ", SHA-256 " + exe_digest + ")");

    const std::string unsigned_set = "the platform signature " + std::string(signature_path) +
                                     " is no signature of this release by its release key";
    auto env = json::from_text<Envelope>(*envelope_bytes);
    if (!env) return untrusted(unsigned_set);
    const std::string manifest_digest = headless::util::sha256_hex(*manifest_bytes);
    // Binds the envelope to this platform's candidate and to this exact manifest. The candidate
    // digest is that of the archive, not of the executable, so an envelope made for another
    // platform's archive does not pass.
    if (env->schema != "zelk.protected_release.signature_envelope.v1" || env->algorithm != "ED25519" ||
        env->signature_status != "SIGNED" || trust.key_reference.empty() || env->key_reference != trust.key_reference ||
        env->candidate_id != own->second.candidate_id || env->candidate_digest_sha256 != own->second.archive_sha256 ||
        env->manifest_digest_sha256 != manifest_digest ||
        !is_reference_text(env->operational_signing_authority_reference, 256) || !is_utc_timestamp(env->signed_at))
        return untrusted(unsigned_set);
    auto key = decode_canonical_base64(trust.public_key_base64);
    // The pinned digest is taken over the 32 decoded key bytes, not over their Base64 text.
    if (!key || key->size() != 32 || headless::util::sha256_hex(*key) != trust.pinned_key_sha256)
        return untrusted("this engine's release key is not the one it was built to pin");
    auto sig = decode_canonical_base64(env->signature);
    if (!sig || sig->size() != 64) return untrusted(unsigned_set);
    // The order of these fields is part of the signed message. Moving, adding or dropping one here
    // without the same change in the signer makes existing signatures fail.
    auto statement = signature_statement(
        trust.statement_label, {env->candidate_id, env->candidate_digest_sha256, env->manifest_digest_sha256,
                                env->algorithm, env->key_reference, env->operational_signing_authority_reference,
                                env->signed_at});
    if (!statement || !ed25519_verify(*key, *sig, *statement)) return untrusted(unsigned_set);
    // The prefix gives the manifest digest the "sha256:" form that the submission configuration
    // also uses. The lookup of "core" cannot throw, as the loop over the commits has already found
    // that key.
    return VerifiedRelease{"sha256:" + manifest_digest, m->source_commits.at("core"), std::string(platform_id),
                           own->second.candidate_id, own->second.executable_sha256};
}

}  // namespace sdk_client_release
