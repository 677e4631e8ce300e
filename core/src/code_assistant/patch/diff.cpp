// Parses and applies diffs in memory; never touches the file system.
#include <expected>

#include "code_assistant/patch/diff.hpp"

namespace code_assistant {
namespace {

constexpr std::string_view MALFORMED = "MALFORMED_DIFF";

// Splits at line feeds (a carriage return before one goes with it); a final
// piece counts only when not empty. Each line is handed with its ending.
template <class F>
void split_lines(std::string_view text, F&& f) {
    // For "a\r\nb" the callback gets "a" with "\r\n", then "b" with an empty ending. Empty text
    // produces no call at all.
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        const void* hit = __builtin_memchr(text.data() + pos, '\n', n - pos);
        if (!hit) {
            f(text.substr(pos), std::string_view());
            return;
        }
        std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        std::size_t end = nl;
        // The bound keeps an empty line from looking at the byte before it, which belongs to the
        // previous line or, at the very start, lies outside the text.
        if (end > pos && text[end - 1] == '\r') --end;
        f(text.substr(pos, end - pos), text.substr(end, nl + 1 - end));
        pos = nl + 1;
    }
}

bool starts(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }

// With the prefix "--- ", the line "--- a/src/x.cpp", a tab and a time become "src/x.cpp". One
// leading "a/" or "b/" is removed, so "a/b/x" gives "b/x". A path containing a space is cut at
// that space. The result is a view into the line.
std::string_view header_path(std::string_view line, std::string_view prefix) {
    while (starts(line, prefix)) line.remove_prefix(prefix.size());
    // First white-space separated token; the rest (a tab and a time stamp) is dropped.
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t w = unicode_space_at(line, i);
        if (!w) break;
        i += w;
    }
    std::size_t j = i;
    while (j < line.size() && !unicode_space_at(line, j)) ++j;
    std::string_view path = j > i ? line.substr(i, j - i) : line;
    if (starts(path, "a/") || starts(path, "b/")) path.remove_prefix(2);
    return path;
}

// Accepts decimal digits with one optional leading plus sign, and writes the output only on
// success.
bool read_u64(std::string_view s, std::uint64_t& out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap: with 1844674407370955161 read so far,
        // a next digit 5 reaches the largest value and is accepted, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

struct Tokens {
    std::string_view first, second;
    int count = 0;
};

// Stops after two tokens and ignores anything behind them; a count below two tells the caller that
// a range is missing. Spaces are skipped by their full byte width, since a Unicode space can take
// several bytes.
Tokens split_two(std::string_view s) {
    Tokens t;
    std::size_t i = 0;
    while (t.count < 2) {
        while (i < s.size() && unicode_space_at(s, i)) i += unicode_space_at(s, i);
        if (i >= s.size()) break;
        std::size_t j = i;
        while (j < s.size() && !unicode_space_at(s, j)) ++j;
        (t.count == 0 ? t.first : t.second) = s.substr(i, j - i);
        ++t.count;
        i = j;
    }
    return t;
}

bool hunk_header(std::string_view line) { return line.size() >= 3 && starts(line, "@@ "); }

}  // namespace

// "-12,3" gives start 12 and count 3, while "+7" gives start 7 and the default count 1. Text from
// a second comma on is dropped, but an empty number, as in "-12,", is malformed.
Outcome<std::pair<std::uint64_t, std::uint64_t>> parse_hunk_range(std::string_view token, char sign) {
    if (token.empty() || token[0] != sign) return fail(MALFORMED);
    token.remove_prefix(1);
    auto comma = token.find(',');
    std::uint64_t start = 0, count = 1;
    if (!read_u64(token.substr(0, comma), start)) return fail(MALFORMED);
    if (comma != std::string_view::npos) {
        auto rest = token.substr(comma + 1);
        if (!read_u64(rest.substr(0, rest.find(',')), count)) return fail(MALFORMED);
    }
    return std::pair{start, count};
}

// A line-driven state machine: find the old-file header, require the new-file header on the very
// next line, skip to the first hunk, then collect body lines. It checks form alone; whether the
// declared counts match the body is left to apply_unified_diff.
Outcome<ParsedPatch> parse_unified_diff(std::string_view text) {
    ParsedPatch patch;
    enum class Phase { SeekOld, ExpectNew, SeekHunk, Body } phase = Phase::SeekOld;
    std::string_view error;
    // Points into the hunks vector, which may move its elements when it grows, so it is set again
    // at each new hunk and not used across an append.
    DiffHunk* hunk = nullptr;
    split_lines(text, [&](std::string_view line, std::string_view) {
        // The splitter cannot be stopped from here, so later lines are ignored once an error is
        // set and the first error is the one reported.
        if (!error.empty()) return;
        switch (phase) {
            case Phase::SeekOld:
                if (line.size() >= 4 && starts(line, "--- ")) {
                    patch.old_path = header_path(line, "--- ");
                    phase = Phase::ExpectNew;
                }
                return;
            case Phase::ExpectNew:
                if (!(line.size() >= 4 && starts(line, "+++ "))) { error = MALFORMED; return; }
                patch.new_path = header_path(line, "+++ ");
                if (patch.old_path == "/dev/null" || patch.new_path == "/dev/null") {
                    error = "MULTI_FILE_OR_CREATE_DELETE_PATCH_FORBIDDEN";
                    return;
                }
                phase = Phase::SeekHunk;
                return;
            case Phase::SeekHunk:
            case Phase::Body:
                if (hunk_header(line)) {
                    std::string_view spec = line.substr(3);
                    // Text after the closing marker is dropped: "@@ -10,2 +10,3 @@ void f()"
                    // leaves "-10,2 +10,3". A header without the closing marker is read to its
                    // end.
                    auto close = spec.find(" @@");
                    if (close != std::string_view::npos) spec = spec.substr(0, close);
                    Tokens t = split_two(spec);
                    if (t.count < 2) { error = MALFORMED; return; }
                    auto old_range = parse_hunk_range(t.first, '-');
                    auto new_range = parse_hunk_range(t.second, '+');
                    if (!old_range || !new_range) { error = MALFORMED; return; }
                    hunk = &patch.hunks.emplace_back();
                    hunk->old_start = old_range->first;
                    hunk->old_count = old_range->second;
                    hunk->new_start = new_range->first;
                    hunk->new_count = new_range->second;
                    phase = Phase::Body;
                    return;
                }
                if (phase == Phase::SeekHunk) return;
                if (!line.empty()) {
                    // This must come before the marker test, because the headers of a second file
                    // start with '-' and '+' and would otherwise be taken as body lines.
                    if (line.size() >= 4 && (starts(line, "--- ") || starts(line, "+++ "))) {
                        error = "MULTI_FILE_PATCH_FORBIDDEN";
                        return;
                    }
                    char c = line[0];
                    if (c != ' ' && c != '+' && c != '-' && c != '\\') { error = MALFORMED; return; }
                }
                // An entirely empty line is kept as well; the applier reads it as a blank context
                // line.
                hunk->lines.push_back(line);
                return;
        }
    });
    if (!error.empty()) return fail(error);
    if (patch.hunks.empty()) return fail(MALFORMED);
    return patch;
}

// Works on a copy, so a failure in a late hunk yields an error and no partial text. Hunks must
// match at their stated positions; there is no search for nearby context.
Outcome<std::string> apply_unified_diff(std::string_view file_text, std::string_view patch_text,
                                        std::string_view approved_path) {
    auto parsed = parse_unified_diff(patch_text);
    if (!parsed) return std::unexpected(parsed.error());
    // Both names must equal the approved path after their "a/" or "b/" is removed, so a diff that
    // renames the file is refused here.
    if (parsed->old_path != approved_path || parsed->new_path != approved_path) return fail("UNAPPROVED_ADDITIONAL_FILE");

    // The file is walked once, line by line, and the new text written straight
    // into one buffer sized from the diff: large files cost one allocation.
    struct Cursor {
        std::string_view text;
        std::size_t offset = 0;
        std::size_t index = 0;  // lines passed so far
        // After a successful call the index equals the one-based number of the line just read. A
        // last line without a line feed gets an empty ending and keeps a trailing carriage return
        // as part of its text.
        bool next(std::string_view& line, std::string_view& ending) {
            if (offset >= text.size()) return false;
            const void* hit = __builtin_memchr(text.data() + offset, '\n', text.size() - offset);
            std::size_t nl = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
            std::size_t end = nl;
            if (hit && end > offset && text[end - 1] == '\r') --end;
            line = text.substr(offset, end - offset);
            ending = hit ? text.substr(end, nl + 1 - end) : std::string_view();
            offset = hit ? nl + 1 : text.size();
            ++index;
            return true;
        }
    };
    const bool final_line_feed = !file_text.empty() && file_text.back() == '\n';
    // Added lines take the ending the file already uses.
    std::string_view style = "\n";
    // The first line feed decides the style for the whole file, even if later lines end
    // differently.
    if (auto nl = file_text.find('\n'); nl != std::string_view::npos && nl > 0 && file_text[nl - 1] == '\r')
        style = "\r\n";

    // The marker byte counted in each added line plus the extra one leave room for "\r\n". The two
    // further bytes in the reservation cover an ending given to a last line that had none.
    std::size_t added_bytes = 0;
    for (const auto& h : parsed->hunks)
        for (std::string_view l : h.lines)
            if (!l.empty() && l[0] == '+') added_bytes += l.size() + 1;
    std::string result;
    result.reserve(file_text.size() + added_bytes + 2);
    std::size_t last_ending = 0;  // length of the ending written after the last line
    auto emit = [&](std::string_view text, std::string_view ending) {
        if (ending.empty()) ending = style;
        result.append(text);
        result.append(ending);
        last_ending = ending.size();
    };

    Cursor file{file_text};
    std::string_view line, ending;
    for (const auto& h : parsed->hunks) {
        // Line numbers start at one: for "@@ -10,2 +10,3 @@" the first nine lines are copied
        // before the hunk body. A start of zero, as used for an empty file, copies none.
        const std::uint64_t position = h.old_start == 0 ? 0 : h.old_start - 1;
        // Hunks must be in ascending order without overlap, since the cursor cannot go back. A
        // hunk that starts right where the last one stopped is accepted.
        if (position < file.index) return fail("PATCH_CONTEXT_MISMATCH");
        while (file.index < position) {
            if (!file.next(line, ending)) return fail("PATCH_CONTEXT_MISMATCH");
            emit(line, ending);
        }
        std::uint64_t old_seen = 0, new_seen = 0;
        for (std::string_view body : h.lines) {
            if (body == "\\ No newline at end of file") continue;
            char marker = body.empty() ? ' ' : body[0];
            std::string_view rest = body.empty() ? body : body.substr(1);
            if (marker == '-' || marker == ' ') {
                // Endings are left out of the comparison, so a patch with plain line feeds matches
                // a carriage-return file. A removed line is consumed here and simply not written.
                if (!file.next(line, ending) || line != rest) return fail("PATCH_CONTEXT_MISMATCH");
                if (marker == ' ') {
                    emit(line, ending);
                    ++new_seen;
                }
                ++old_seen;
            } else if (marker == '+') {
                emit(rest, std::string_view());
                ++new_seen;
            } else {
                return fail(MALFORMED);
            }
        }
        // For "@@ -3,2 +3,3 @@", a body of one context, one removed and two added lines gives 2
        // old and 3 new lines, as declared. This catches a truncated hunk whose remaining lines
        // all match.
        if (old_seen != h.old_count || new_seen != h.new_count) return fail("PATCH_RANGE_COUNT_MISMATCH");
        if (h.new_count > 0 && h.new_start == 0) return fail("PATCH_RANGE_INVALID");
    }
    while (file.next(line, ending)) emit(line, ending);

    if (result.empty()) {
        if (final_line_feed) result.append(style);
    } else if (!final_line_feed) {
        // Every written line received an ending, so the last one is taken off again to keep the
        // file's missing final line feed. The stored length matters because it may be one or two
        // bytes.
        result.resize(result.size() - last_ending);
    }
    return result;
}

// Counts markers in the patch text without reading the target file, so a summary does not show
// that the patch applies. The base hash is copied from the record, not computed.
Outcome<DiffSummary> summarize_patch(const PatchRecord& patch) {
    auto parsed = parse_unified_diff(patch.patch_text);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->old_path != patch.file_path || parsed->new_path != patch.file_path)
        return fail("UNAPPROVED_ADDITIONAL_FILE");
    DiffSummary s;
    s.file_path = patch.file_path;
    s.base_file_sha256 = patch.base_file_sha256;
    s.patch_format = "UNIFIED_DIFF";
    for (const auto& h : parsed->hunks) {
        for (std::string_view l : h.lines) {
            if (l.empty()) continue;
            if (l[0] == '+') ++s.added_line_count;
            if (l[0] == '-') ++s.removed_line_count;
        }
    }
    s.hunk_count = parsed->hunks.size();
    return s;
}

}  // namespace code_assistant
