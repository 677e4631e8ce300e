// The stdio message loop: one JSON-RPC message a line in, one response line
// out for every request and every refused message. Only a transport fault,
// the end of the input or a stop asked for ends it; a refused message is
// answered and reading goes on.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

#include "agent_mcp/rpc.hpp"
#include "agent_mcp/server.hpp"
#include "agent_mcp/strict_json.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"

namespace agent_mcp::server {

namespace {

constexpr std::size_t kMaxFrame = 1048576;

using Fail = std::unexpected<std::string>;

class LineReader {
public:
    LineReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

    // 1: a line in `line`; 0: end of input at a line boundary, or a stop
    // asked for; -1: `code` set.
    int next(std::string& line, std::string& code) {
        if (stop_asked(0)) return 0;
        while (true) {
            std::size_t nl = buffer_.find('\n', scanned_);
            if (nl != std::string::npos && nl < kMaxFrame) {
                line.assign(buffer_, 0, nl + 1);
                buffer_.erase(0, nl + 1);
                scanned_ = 0;
                return 1;
            }
            if (nl != std::string::npos || buffer_.size() >= kMaxFrame) {
                code = "FRAME_BOUNDARY_DENY: a line of more than 1048576 bytes with its line feed came in; nothing "
                       "after it was read, so send every message in a line of its own within that bound";
                return -1;
            }
            scanned_ = buffer_.size();
            // The input, or the stop, whichever comes first.
            if (stop_fd_ >= 0) {
                pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    code = "STDIN_READ_DENY: standard input could not be waited on: " + platform::contract::IoError::from_errno(errno).message;
                    return -1;
                }
                if (p[1].revents != 0) return 0;
            }
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                code = "STDIN_READ_DENY: standard input could not be read: " + platform::contract::IoError::from_errno(errno).message;
                return -1;
            }
            if (n == 0) {
                if (buffer_.empty()) return 0;
                code = "FRAME_BOUNDARY_DENY: the input ended inside a message that had no line feed yet; end every "
                       "message with one";
                return -1;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    bool stop_asked(int timeout_ms) const {
        if (stop_fd_ < 0) return false;
        pollfd p{stop_fd_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) > 0;
    }

    int fd_;
    int stop_fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

json::Value error_response(json::Value id, const std::string& code) {
    json::Object err;
    err.insert_or_assign("code", json::Value(-32602));
    err.insert_or_assign("message", json::Value(code));
    json::Object o;
    o.insert_or_assign("error", json::Value(std::move(err)));
    o.insert_or_assign("id", std::move(id));
    o.insert_or_assign("jsonrpc", json::Value("2.0"));
    return json::Value(std::move(o));
}

}  // namespace

std::expected<void, std::string> run_stdio(Server server, int in_fd, int out_fd, int stop_fd) {
    LineReader reader(in_fd, stop_fd);
    std::string line, code;
    while (true) {
        int got = reader.next(line, code);
        if (got == 0) return {};
        if (got < 0) return Fail(code);
        Reply reply = server.handle(line);
        if (reply && !*reply) continue;
        std::string text;
        if (reply) {
            text = (**reply).to_compact();
        } else {
            json::Value id;
            if (auto parsed = strict_json(line); parsed && parsed->is_object()) id = error_response_id(*parsed);
            text = error_response(std::move(id), reply.error()).to_compact();
            // A refused frame's own id can be what makes the answer too long
            // to send: it is then answered with id null, as JSON-RPC answers
            // a message whose id it cannot take, and reading goes on.
            if (text.size() > kMaxFrame) text = error_response(json::Value(), reply.error()).to_compact();
        }
        if (text.size() > kMaxFrame)
            return Fail("OUTPUT_FRAME_SIZE_DENY: an answer came to " + std::to_string(text.size()) +
                        " bytes, more than the 1048576 a line may hold");
        text.push_back('\n');
        if (!platform::write_all(out_fd, text))
            return Fail("STDOUT_WRITE_DENY: standard output could not be written: " + platform::contract::IoError::from_errno(errno).message);
    }
}

}  // namespace agent_mcp::server
