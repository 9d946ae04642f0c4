// Key pairs and signatures made by the `minisign` command-line tool, so that the verifier is
// checked against an independent implementation. No key is kept anywhere but a temporary folder.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tirva/testing/read_text.hpp"
#include "tirva/testing/temp_dir.hpp"

extern char** environ;

namespace tirva::app::testing {

using tirva::testing::read_text;

inline std::string base64_encode(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return text;
}

// Runs a program found on PATH with `arguments`, without a shell; gives its exit status.
inline int run_program(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool minisign_available() { return run_program({"minisign", "-v"}) == 0; }

class MinisignKeyPair {
  public:
    MinisignKeyPair() {
        if (run_program({"minisign", "-G", "-W", "-p", public_file(), "-s", secret_file()}) != 0) {
            throw std::runtime_error("minisign could not make a key pair");
        }
    }

    // The trusted key as the application's setting holds it: base64 of the public key file.
    std::string public_key_setting() const { return base64_encode(read_text(public_file())); }
    std::string public_key_line() const {
        const auto text = read_text(public_file());
        const auto start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    }

    // The text of the .minisig file for `file`; `legacy` signs the file itself, not its hash.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     bool legacy = false) const {
        const auto signature = dir_ / "last.minisig";
        std::vector<std::string> arguments = {"minisign", "-S",           "-s", secret_file(),
                                              "-m",       file.string(),  "-x", signature.string(),
                                              "-t",       trusted_comment};
        if (legacy) arguments.push_back("-l");
        if (run_program(arguments) != 0) throw std::runtime_error("minisign could not sign");
        return read_text(signature);
    }

  private:
    std::string public_file() const { return dir_ / "key.pub"; }
    std::string secret_file() const { return dir_ / "key.sec"; }

    tirva::testing::TempDir dir_;
};

}  // namespace tirva::app::testing
