// One running instance per application id on the session bus: a later
// invocation hands the URIs it was started with (a URL scheme's handler gets
// them from the desktop) to the running instance and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop::shell {

class SingleInstance {
public:
    enum class Role {
        Primary,  // this process owns the id; forwarded URIs arrive through `on_open`
        Remote,   // another instance owns it; forward and end
        Alone,    // no session bus: runs on its own, nothing can be forwarded
    };

    // `on_open` runs on the window thread with the URIs in the order given;
    // `on_activate` when a later invocation came without any.
    SingleInstance(std::string application_id, std::function<void(std::vector<std::string>)> on_open,
                   std::function<void()> on_activate);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const;
    // From a remote instance: opens the URIs in the running one (activates it
    // when there are none) and waits until the message has left.
    bool forward(const std::vector<std::string>& uris);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace desktop::shell
