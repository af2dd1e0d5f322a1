// A new empty folder of a test's own under the system's temporary folder:
// "<temporary folder>/<prefix>-<unique>", with forward slashes on every
// system. Empty when none could be made.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace TestSupport {

inline std::string MakeScratchFolder(const std::string& prefix) {
    static std::atomic<unsigned> made{0};
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        return std::string();
    }
    std::random_device device;
    std::mt19937_64 numbers((static_cast<unsigned long long>(device()) << 32) ^ device() ^
                            static_cast<unsigned long long>(
                                std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "-" + std::to_string(numbers() % 1000000000ull) + "-" +
                                 std::to_string(made.fetch_add(1));
        const std::filesystem::path folder = base / name;
        if (std::filesystem::create_directory(folder, error) && !error) {
            return folder.generic_u8string();
        }
        if (error && error != std::errc::file_exists) {
            return std::string();
        }
        error.clear();
    }
    return std::string();
}

} // namespace TestSupport
