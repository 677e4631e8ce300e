// The git reads of committed-source discovery: one git per read through the
// system's reader of repositories it does not own, and the blobs of a tree
// (and the trees holding them) through one long-lived `git cat-file --batch`.
// Reads only; never a working tree, an index or a cache.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "vede/r1/discovery.hpp"

namespace vede::r1::discovery {

using model::VedeResult;

namespace {

// Listings of large trees are big; blob reads are gated by their listed size first.
constexpr std::size_t MAX_READ_BYTES = std::size_t(1) << 30;
// "<id> <type> <size>": far below this.
constexpr std::size_t MAX_ANSWER_HEADER = 256;
// Requests git holds beyond the answer being read, so it never waits for the
// next one; small enough that their ids always fit the pipe at once.
constexpr std::size_t BLOBS_REQUESTED_AHEAD = 64;

model::VedeError read_failure(std::string message) { return model::provenance_error(std::move(message)); }

model::VedeError read_timed_out(const GitAccess& git) {
    return read_failure("bounded git read failed: no answer within " + std::to_string(git.timeout.count()) +
                " ms; git was stopped");
}

model::VedeError read_exceeded() { return read_failure("bounded git read failed: output exceeds the read bound"); }

bool lower_hex_object_id(std::string_view s) {
    return s.size() == 40 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Git serves a loose object file as it finds it: a repository can hold other
// bytes under a committed blob's name, or a folder's tree naming other blobs,
// and every read shows them (only a commit and its root tree git checks
// against their names itself). Bytes that do not hash to the name asked for
// are no committed object, so the read fails.
VedeResult<std::string> committed_object(std::string_view type, const std::string& object, std::string content) {
    const std::string id = git_object_id(type, content);
    if (id != headless::util::ascii_lower(object))
        return std::unexpected(read_failure("bounded git read failed: hash mismatch " + object +
                                            ": the object stored under this name holds other content"));
    return content;
}

}  // namespace

std::string git_object_id(std::string_view type, std::string_view content) {
    const std::string header = std::string(type) + " " + std::to_string(content.size());
    return headless::util::sha1_hex({header, std::string_view("\0", 1), content});
}

std::string git_blob_id(std::string_view content) { return git_object_id("blob", content); }

VedeResult<std::string> read_object(const GitAccess& git, platform::process::ForeignGitReader& reader,
                                    const std::string& object, std::string_view type) {
    auto content = bounded_git_read(git, reader, {"cat-file", std::string(type), object});
    if (!content) return content;
    return committed_object(type, object, std::move(*content));
}

GitAccess GitAccess::system() {
    GitAccess g;
    // The person's own git, the first on the search path; with none there,
    // none, and every read says so.
    g.program = platform::process::find_program_on_path("git").value_or("");
    return g;
}

platform::process::ForeignGitReader GitAccess::reader(const std::string& root) const {
    platform::process::ForeignRepository repo;
    repo.git = program;
    repo.root = root;
    repo.root_as_argument = true;
    repo.timeout = timeout;
    repo.max_stdout = MAX_READ_BYTES;
    repo.max_stderr = std::size_t(1) << 20;
    return platform::process::ForeignGitReader(std::move(repo));
}

VedeResult<std::string> bounded_git_read(const GitAccess& git, const std::string& root,
                                         const std::vector<std::string>& args) {
    auto reader = git.reader(root);
    return bounded_git_read(git, reader, args);
}

VedeResult<std::string> bounded_git_read(const GitAccess& git, platform::process::ForeignGitReader& reader,
                                         const std::vector<std::string>& args) {
    if (git.program.empty())
        return std::unexpected(read_failure("git not found: no absolute folder on PATH holds an executable git; "
                                            "install git or put its folder on PATH"));
    auto r = reader.read(args);
    if (!r) return std::unexpected(read_failure(r.error()));
    if (r->timed_out) return std::unexpected(read_timed_out(git));
    if (r->output_exceeded) return std::unexpected(read_exceeded());
    if (r->exit_code != 0) return std::unexpected(read_failure("bounded git read failed: " + json::utf8::lossy(r->err)));
    return std::move(r->out);
}

ObjectReader::ObjectReader(const GitAccess& git, platform::process::ForeignGitReader& reader,
                           const std::vector<std::string>& objects, std::string_view type)
    : git_(git), reader_(reader), objects_(objects), type_(type) {}

ObjectReader::~ObjectReader() = default;

VedeResult<std::string> ObjectReader::next() {
    using Failure = platform::process::LongLivedChild::Failure;
    const std::size_t index = next_++;
    const std::string& object = objects_.at(index);
    // Read alone: what was asked of the batch after this object goes with it.
    auto alone = [&]() -> VedeResult<std::string> {
        if (requested_ > index) batch_.reset();
        requested_ = next_;
        return read_object(git_, reader_, object, type_);
    };
    if (batch_refused_ || !lower_hex_object_id(object)) return alone();
    if (!batch_ || !batch_->running()) {
        batch_.reset();
        requested_ = index;
        auto started = reader_.start({"cat-file", "--batch"});
        if (!started) {
            batch_refused_ = true;  // the read alone says why, as it always did
            return alone();
        }
        batch_.emplace(std::move(*started));
    }
    // Each answer has the time-out a read of its own would have; a git that
    // ended or answered otherwise is asked again alone.
    const auto deadline = std::chrono::steady_clock::now() + git_.timeout;
    auto stopped = [&](Failure f) -> VedeResult<std::string> {
        if (f == Failure::TimedOut) return std::unexpected(read_timed_out(git_));
        return alone();
    };
    if (requested_ <= index + BLOBS_REQUESTED_AHEAD / 2) {
        std::string lines;
        while (requested_ < objects_.size() && requested_ < index + BLOBS_REQUESTED_AHEAD &&
               lower_hex_object_id(objects_[requested_]))
            lines += objects_[requested_++] + "\n";
        if (!lines.empty())
            if (auto w = batch_->write(lines, deadline); !w) return stopped(w.error());
    }
    // "<id> <type> <size>", else (missing, ambiguous, another type) read alone
    // for git's own message.
    auto header = batch_->read_line(MAX_ANSWER_HEADER, deadline);
    if (!header) return stopped(header.error());
    const std::string_view h = *header;
    const std::string prefix = object + " " + type_ + " ";
    if (!h.starts_with(prefix) || h.size() == prefix.size()) return alone();
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(h.data() + prefix.size(), h.data() + h.size(), size);
    if (ec != std::errc() || end != h.data() + h.size()) return alone();
    if (size > MAX_READ_BYTES) {
        batch_.reset();
        requested_ = next_;
        return std::unexpected(read_exceeded());
    }
    auto content = batch_->read_exact(std::size_t(size) + 1, deadline);
    if (!content) return stopped(content.error());
    if (content->back() != '\n') return alone();
    content->pop_back();
    return committed_object(type_, object, std::move(*content));
}

}  // namespace vede::r1::discovery
