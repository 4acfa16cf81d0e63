// Points VELMORA_REGISTRY at a fresh temporary file for one test, so no test
// ever touches the user's own class registry.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class TempRegistry {
public:
    TempRegistry() {
        char folder[] = "/tmp/velmora-registry-XXXXXX";
        m_folder = mkdtemp(folder);
        m_path = m_folder + "/registry";
        setenv("VELMORA_REGISTRY", m_path.c_str(), 1);
    }
    ~TempRegistry() {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_path;
};
