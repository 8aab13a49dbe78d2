// SPDX-License-Identifier: GPL-3.0-or-later
// A real indiserver with the CCD simulator on a loopback port, in its own process group with a
// fresh HOME (the driver keeps its configuration there) and its own local socket path.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace vyrtest {

constexpr const char* kIndiCamera = "CCD Simulator";

inline bool OnPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline bool IndiInstalled() {
    return OnPath("indiserver") && OnPath("indi_simulator_ccd");
}

// A port that was free on 127.0.0.1 a moment ago.
inline int FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

class IndiServer {
  public:
    // Runs the CCD simulator, and the given further drivers after it.
    explicit IndiServer(std::vector<std::string> moreDrivers = {})
        : port_(FreeLoopbackPort()), moreDrivers_(std::move(moreDrivers)) {}
    ~IndiServer() { Stop(); }
    IndiServer(const IndiServer&) = delete;
    IndiServer& operator=(const IndiServer&) = delete;

    // The CCD simulator takes this device name instead of its own; before Start().
    void RenameCamera(const std::string& name) { camera_ = name; }
    const std::string& Camera() const { return camera_; }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string SocketPath() const { return home_.Path().string() + "/indiserver.sock"; }
    int Port() const { return port_; }

    void Start() {
        const std::string home = home_.Path().string();
        const std::string socketPath = SocketPath();
        const std::string port = std::to_string(port_);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            setenv("HOME", home.c_str(), 1);
            if (camera_ != kIndiCamera) setenv("INDIDEV", camera_.c_str(), 1);
            if (chdir(home.c_str()) != 0) _exit(126);
            if (!freopen((home + "/indiserver.log").c_str(), "w", stderr)) _exit(126);
            if (!freopen("/dev/null", "w", stdout)) _exit(126);
            std::vector<const char*> args = {
                "indiserver", "-p", port.c_str(), "-u", socketPath.c_str(), "indi_simulator_ccd"};
            for (const std::string& driver : moreDrivers_) args.push_back(driver.c_str());
            args.push_back(nullptr);
            execvp("indiserver", const_cast<char* const*>(args.data()));
            _exit(127);
        }
        setpgid(pid_, pid_);
    }

    // Sets one element as the simulator's own settings; the driver takes it at once.
    bool SetProperty(const std::string& assignment) const {
        const std::string command = "indi_setprop -p " + std::to_string(port_) + " '" + camera_ +
                                    "." + assignment + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Reads one element of the simulator's properties as "device.property.element=value".
    std::string GetProperty(const std::string& element) const {
        const std::string command = "indi_getprop -1 -t 2 -p " + std::to_string(port_) + " '" +
                                    camera_ + "." + element + "' 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // Stops the server and its drivers; bounded, ending with SIGKILL for the whole group.
    void Stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-pid_, SIGKILL);
        if (!ended) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Kills the whole group at once, as a crash or a pulled cable would end it.
    void Kill() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    TempDir home_;
    int port_;
    std::vector<std::string> moreDrivers_;
    std::string camera_ = kIndiCamera;
    pid_t pid_ = -1;
};

}  // namespace vyrtest
