// Runs `quorvex <command> …` as a user would: its own environment additions, standard
// input from a text, standard output and error captured; waited for or signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qx::testing {

struct CliResult {
    int status = -1; // exit status; 128 + signal when a signal ended it
    std::string out;
    std::string err;
};

class CliProcess {
public:
    CliProcess(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment,
               const std::string& input = "");
    ~CliProcess(); // ends the process if it still runs
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Waits up to `limit` for the output to contain `text`; false when it did not.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
    void signal(int number);
    // Waits for the end (killed after `limit`, then status -1).
    CliResult finish(std::chrono::milliseconds limit = std::chrono::seconds(60));
    std::string output() const;

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

CliResult run_cli(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment,
                  const std::string& input = "");

} // namespace qx::testing
