// Points VELMORA_REGISTRY at a fresh temporary file for one test, so no test
// ever touches the user's own class registry; the previous setting comes
// back when the test ends. Every test process also starts with such a
// registry of its own, for the tests that do not make one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

class TempRegistry {
public:
    TempRegistry() {
        if (const char* previous = std::getenv("VELMORA_REGISTRY")) m_previous = previous;
        char folder[] = "/tmp/velmora-registry-XXXXXX";
        if (mkdtemp(folder)) m_folder = folder;
        m_path = m_folder + "/registry";
        setenv("VELMORA_REGISTRY", m_path.c_str(), 1);
    }
    ~TempRegistry() {
        if (m_previous)
            setenv("VELMORA_REGISTRY", m_previous->c_str(), 1);
        else
            unsetenv("VELMORA_REGISTRY");
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }

private:
    std::optional<std::string> m_previous;
    std::string m_folder;
    std::string m_path;
};

class TempRegistryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_registry = std::make_unique<TempRegistry>(); }
    void TearDown() override { m_registry.reset(); }

private:
    std::unique_ptr<TempRegistry> m_registry;
};

inline ::testing::Environment* const g_tempRegistryEnvironment =
    ::testing::AddGlobalTestEnvironment(new TempRegistryEnvironment);
