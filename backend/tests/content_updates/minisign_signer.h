// Signs documents with Debian's `minisign` program, as a content publisher does: a key pair
// of its own (without a password) in a temporary directory.
#pragma once

#include <glib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/service_process.h"

namespace qx::testing {

class MinisignSigner {
public:
    MinisignSigner() { run({"minisign", "-G", "-W", "-p", pub(), "-s", sec()}); }

    // The .pub file as minisign writes it.
    std::string public_key() const { return read_text(m_dir.path() / "key.pub"); }

    // The .minisig text for `data`: prehashed (minisign's default) or `legacy`.
    std::string sign(const std::string& data, bool legacy = false) const {
        const auto file = (m_dir.path() / "document").string();
        write_text(file, data);
        std::vector<std::string> argv = {"minisign", "-S", "-s", sec(),
                                         "-m",       file, "-x", file + ".minisig"};
        if (legacy) argv.push_back("-l");
        run(argv);
        return read_text(file + ".minisig");
    }

private:
    std::string pub() const { return (m_dir.path() / "key.pub").string(); }
    std::string sec() const { return (m_dir.path() / "key.sec").string(); }

    static void run(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        gint status = 0;
        GError* error = nullptr;
        const bool spawned =
            g_spawn_sync(nullptr, argv.data(), nullptr,
                         static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                  G_SPAWN_STDERR_TO_DEV_NULL),
                         nullptr, nullptr, nullptr, nullptr, &status, &error);
        if (error) g_error_free(error);
        if (!spawned || !g_spawn_check_wait_status(status, nullptr))
            throw std::runtime_error("minisign failed: " + arguments[1]);
    }

    TempDir m_dir;
};

} // namespace qx::testing
