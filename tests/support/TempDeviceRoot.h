// A device root in a fresh temporary host directory for the length of a test.
//
// Construction makes the directory and makes it the device root; destruction
// puts the previous root back and removes the directory with everything in
// it (read-only parts included).
#pragma once

#include <string>

class TempDeviceRoot {
public:
    TempDeviceRoot();
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    // The host directory itself, and the host path of `relative` ("A/B")
    // inside it.
    const std::string& path() const { return path_; }
    std::string host(const std::string& relative) const;

    // Writes `bytes` to `relative`, creating its folders.
    void write(const std::string& relative, const std::string& bytes) const;
    // The whole content of `relative`; empty when it cannot be read.
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    // Creates the folder `relative` with its parents.
    void makeFolder(const std::string& relative) const;

private:
    std::string previousRoot_;
    std::string path_;
};
