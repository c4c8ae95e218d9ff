/*
 * Gives a test its own directory and points the platform's device root at it until the object
 * dies. The file helpers turn a relative path into a host path under that directory and work on
 * the host's filesystem directly. The destructor restores the root found at construction, so
 * nested objects must be destroyed in reverse order.
 */
#include "tests/support/TempDeviceRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/files/device_root.h"

namespace fs = std::filesystem;

namespace {

fs::path makeUniqueDirectory() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / ("kt7-root-" + std::to_string(random()));
        // False means a directory of that name already exists, so the loop draws another number;
        // other errors throw and end it.
        if (fs::create_directory(candidate)) return candidate;
    }
}

// Lets the owner write everywhere again so that the tree can be removed.
void makeWritable(const fs::path& directory) {
    std::error_code ignored;
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto entry = fs::recursive_directory_iterator(directory, ignored);
         entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
        // fs::permissions follows links, so without this skip a link could change the mode of
        // something outside the tree.
        if (entry->is_symlink(ignored)) continue;
        // The iterator descends only on increment, so a folder without read permission is opened
        // up here before its content is listed.
        fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

}  // namespace

TempDeviceRoot::TempDeviceRoot() : previousRoot_(platform::deviceRoot()) {
    path_ = fs::canonical(makeUniqueDirectory()).string();
    if (!platform::setDeviceRoot(path_)) ADD_FAILURE() << "cannot use " << path_ << " as the device root";
}

TempDeviceRoot::~TempDeviceRoot() {
    platform::setDeviceRoot(previousRoot_);
    makeWritable(path_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDeviceRoot::host(const std::string& relative) const {
    return path_ + "/" + relative;
}

void TempDeviceRoot::write(const std::string& relative, const std::string& bytes) const {
    const fs::path file = host(relative);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) ADD_FAILURE() << "cannot write " << file;
}

std::string TempDeviceRoot::read(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempDeviceRoot::exists(const std::string& relative) const {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return fs::exists(fs::symlink_status(host(relative), ignored));
}

void TempDeviceRoot::makeFolder(const std::string& relative) const {
    fs::create_directories(host(relative));
}
