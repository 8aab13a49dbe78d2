// SPDX-License-Identifier: GPL-3.0-or-later
// Our loopback relay (scripts/indi-relay) in front of a server; the test target defines
// LUMENTA_SOURCE_DIR to find it.
#pragma once

#include "IndiServer.h"

namespace vyrtest {

// Our loopback relay (scripts/indi-relay) in front of a server: a slow link on this machine.
class IndiRelay {
  public:
    // delayMs each way; rate in bytes per second each way, 0 for no limit.
    IndiRelay(int targetPort, int delayMs, int rate = 0) : port_(FreeLoopbackPort()) {
        const std::string script = std::string(LUMENTA_SOURCE_DIR) + "/scripts/indi-relay";
        const std::string listen = std::to_string(port_);
        const std::string target = "127.0.0.1:" + std::to_string(targetPort);
        const std::string delay = std::to_string(delayMs), bytes = std::to_string(rate);
        pid_ = fork();
        if (pid_ == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(126);
            execlp("python3", "python3", script.c_str(), "--listen", listen.c_str(), "--target",
                   target.c_str(), "--delay-ms", delay.c_str(), "--rate", bytes.c_str(), nullptr);
            _exit(127);
        }
        // Ready once it accepts a connection.
        for (int i = 0; i < 250 && !Accepts(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~IndiRelay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    IndiRelay(const IndiRelay&) = delete;
    IndiRelay& operator=(const IndiRelay&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // From now on the server's bytes no longer get through; the connections stay open.
    void Stall() const { kill(pid_, SIGUSR1); }

  private:
    bool Accepts() const {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port_));
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

    int port_;
    pid_t pid_ = -1;
};

}  // namespace vyrtest
