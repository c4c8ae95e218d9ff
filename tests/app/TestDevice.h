// A temporary device root with the two built-in applications installed as
// small shell scripts that log every start.
// Header-only: the shell and scene tests both use it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDeviceRoot.h"

namespace kt7test {

inline const std::string Valmore = "Mounted Volume\\Release\\QM.exe";
inline const std::string Mirta = "Mounted Volume\\Mirta\\PLV.exe";

// The loader's wide form of an ASCII device path such as the two above.
inline std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class TestDevice {
public:
    TestDevice() : root_(temporaryRoot_.path()) {}
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path host(std::string devicePath) const {
        for (char& ch : devicePath) {
            if (ch == '\\') ch = '/';
        }
        while (!devicePath.empty() && devicePath.front() == '/') devicePath.erase(0, 1);
        return root_ / devicePath;
    }

    // An executable that appends its own path to starts.log and exits.
    void installApplication(const std::string& devicePath) const {
        const auto path = host(devicePath);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\necho \"$0\" >> '" << startLog().string() << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    void installBothApplications() const {
        installApplication(Valmore);
        installApplication(Mirta);
    }
    void remove(const std::string& devicePath) const { std::filesystem::remove(host(devicePath)); }

    bool exists(const std::string& devicePath) const { return std::filesystem::exists(host(devicePath)); }
    std::string readFile(const std::string& devicePath) const {
        std::ifstream in(host(devicePath), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    void writeFile(const std::string& devicePath, const std::string& content) const {
        std::filesystem::create_directories(host(devicePath).parent_path());
        std::ofstream(host(devicePath), std::ios::binary) << content;
    }

    std::filesystem::path startLog() const { return root_ / "starts.log"; }
    // Host paths of the started programs, one per start, read once `expected`
    // starts were logged or after a few seconds (processes start on their own).
    std::vector<std::string> starts(std::size_t expected = 0) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<std::string> lines;
        for (;;) {
            lines.clear();
            std::ifstream in(startLog());
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= expected || std::chrono::steady_clock::now() >= deadline) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    TempDeviceRoot temporaryRoot_;
    std::filesystem::path root_;
};

}  // namespace kt7test
