// Request paths into a solution directory: nothing may resolve outside it.
#include <gtest/gtest.h>

#include <fstream>

#include "server/http.h"
#include "solutions/paths.h"

using namespace qx::solutions;
namespace fs = std::filesystem;

namespace {

// Each test builds a fresh temp tree named after the process id: demo with one file, a secret file
// outside it, a symlink pointing out and a relative symlink pointing back in. m_dir is made
// canonical so symlinks in the temp path do not throw off containment checks.
class SolutionPaths : public testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("qx-paths-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "demo/intro");
        std::ofstream(m_root / "demo/intro/a.png") << "png";
        std::ofstream(m_root / "secret.txt") << "secret";
        fs::create_symlink(m_root / "secret.txt", m_root / "demo/outside_link");
        fs::create_symlink("intro/a.png", m_root / "demo/inside_link");
        m_dir = fs::canonical(m_root / "demo");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Maps the outcome to a status: 200 when resolving returns, otherwise the HttpError's status.
    // Any other exception escapes the helper.
    int status_of(const std::string& relative) {
        try {
            resolve_solution_file(m_dir, relative);
            return 200;
        } catch (const qx::http::HttpError& error) {
            return error.status();
        }
    }

    fs::path m_root, m_dir;
};

// Malformed requests get 400: a leading "./", any "..", an absolute path, an embedded NUL, an
// empty path, or a symlink leading out. Well-formed paths that name no regular file get 404. A
// doubled slash is accepted.
TEST_F(SolutionPaths, ResolvesInsideAndRefusesEverythingElse) {
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"intro/a.png", 200},
        {"intro//a.png", 200},
        {"./intro/a.png", 400},
        {"inside_link", 200},
        {"../secret.txt", 400},
        {"intro/../../secret.txt", 400},
        {"intro/..", 400},
        {"/etc/passwd", 400},
        {"outside_link", 400},
        {"intro\\..\\..\\secret.txt", 404}, // backslashes are plain name characters here
        {std::string("intro/a.png\0x", 13), 400},
        {"", 400},
        {"intro/missing.png", 404},
        {"intro", 404}, // a directory is not a file
    };
    for (const auto& test : cases)
        EXPECT_EQ(status_of(test.path), test.status) << test.path;
}

} // namespace
