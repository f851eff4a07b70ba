// Where the default model database is found: beside the program as installed (the build
// tree mirrors the install), or the file TESKPX_MODELS names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/ModelDatabase.h"

namespace teskpx::host {
namespace {

namespace fs = std::filesystem;

// Sets or clears TESKPX_MODELS for one test and puts the old value back.
class ModelsVariable {
public:
    explicit ModelsVariable(const char* value) {
        if (const char* old = std::getenv("TESKPX_MODELS")) m_old = old;
        if (value) ::setenv("TESKPX_MODELS", value, 1);
        else ::unsetenv("TESKPX_MODELS");
    }
    ~ModelsVariable() {
        if (m_old) ::setenv("TESKPX_MODELS", m_old->c_str(), 1);
        else ::unsetenv("TESKPX_MODELS");
    }

private:
    std::optional<std::string> m_old;
};

TEST(ModelDatabasePath, TheDefaultLiesBesideTheProgramAsInstalled) {
    ModelsVariable none(nullptr);
    const std::vector<std::string> paths = ModelDatabase::DefaultPaths();
    ASSERT_FALSE(paths.empty());
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(fs::path(paths.front()).filename(), "default.json");
    EXPECT_EQ(fs::path(paths.front()).parent_path().filename(), "models");
    EXPECT_TRUE(fs::equivalent(ModelDatabase::DefaultPath(), paths.front())) << "found beside the program";
    EXPECT_EQ(fs::path(paths.front()).string().rfind(program.parent_path().string(), 0), 0u) << paths.front();
    // The build tree's copy is the source tree's database.
    EXPECT_EQ(ModelDatabase::LoadDefault().Entries().size(),
              ModelDatabase::Load(TESKPX_SOURCE_MODELS).Entries().size());
}

TEST(ModelDatabasePath, TheVariableOverridesAndAMissingFileNamesItAndTheVariable) {
    {
        ModelsVariable set(TESKPX_SOURCE_MODELS);
        EXPECT_EQ(ModelDatabase::DefaultPaths(), std::vector<std::string>{TESKPX_SOURCE_MODELS});
        EXPECT_FALSE(ModelDatabase::LoadDefault().Entries().empty());
    }
    ModelsVariable missing("/nonexistent/models.json");
    try {
        ModelDatabase::LoadDefault();
        FAIL() << "a missing database loaded";
    } catch (const ModelDatabaseError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("/nonexistent/models.json"), std::string::npos) << what;
        EXPECT_NE(what.find("TESKPX_MODELS"), std::string::npos) << what;
    }
}

}  // namespace
}  // namespace teskpx::host
