// tirva-fake-drive: runs the local drive server until interrupted. With --state it starts from
// the drive saved in that file and saves the drive there when it stops (SIGINT, SIGTERM, SIGHUP).
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "tirva/common/try.hpp"
#include "tirva/fakedrive/server.hpp"
#include "tirva/fakedrive/users_file.hpp"

namespace {

using tirva::fakedrive::FakeDriveServer;
using tirva::fakedrive::ServerOptions;
using tirva::fakedrive::split_pair;
using tirva::fakedrive::UserAccount;

constexpr const char* kUsage =
    "usage: tirva-fake-drive --data DIR (--user EMAIL:PASSWORD | --users-file FILE)... "
    "--org ORG_ID:ORG_NAME [--port N] [--state FILE] [--tls-cert FILE --tls-key FILE]\n"
    "  --users-file FILE: one EMAIL:PASSWORD a line, mode 0600, keeps the passwords out of\n"
    "  the process list\n";

// What the command line yields. The users are kept apart from the options because main adds them
// to the drive only once the server exists.
struct Arguments {
    ServerOptions options;
    std::vector<UserAccount> users;
    // Tells whether --org was seen, without judging by the strings in options.drive.
    bool org_given = false;
};

// Reads the arguments as pairs of flag and value. Required flags and combinations are checked
// after the loop, so their order does not matter. A repeated --org or --port replaces the earlier
// one, while --user and --users-file add up.
[[nodiscard]] std::expected<Arguments, std::string> parse(int argc, char** argv) {
    Arguments args;
    std::optional<std::filesystem::path> cert;
    std::optional<std::filesystem::path> key;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        // Runs before the flag is recognised, so an unknown option in last place is also reported
        // as lacking a value.
        if (i + 1 >= argc) return std::unexpected("missing value after " + std::string(flag));
        std::string value = argv[++i];
        if (flag == "--port") {
            try {
                std::size_t used = 0;
                unsigned long port = std::stoul(value, &used);
                // stoul stops at the first character it cannot use: "80x" gives 80 with used at 2
                // of 3 characters. This throw lands in the same catch as stoul's own errors. Port
                // 0 passes and makes the server bind to any free port.
                if (used != value.size() || port > 65535) throw std::out_of_range("port");
                args.options.port = static_cast<std::uint16_t>(port);
            } catch (const std::exception&) {
                return std::unexpected("invalid port: " + value);
            }
        } else if (flag == "--data") {
            args.options.data_dir = value;
        } else if (flag == "--state") {
            args.options.state_file = value;
        } else if (flag == "--user") {
            auto user = split_pair(value);
            if (!user) return std::unexpected("--user takes EMAIL:PASSWORD");
            args.users.push_back({std::move(user->first), std::move(user->second)});
        } else if (flag == "--users-file") {
            auto users = TIRVA_TRY(tirva::fakedrive::read_users_file(value));
            args.users.insert(args.users.end(), users.begin(), users.end());
        } else if (flag == "--org") {
            auto org = split_pair(value);
            if (!org) return std::unexpected("--org takes ORG_ID:ORG_NAME");
            args.options.drive.organization_id = org->first;
            args.options.drive.organization_name = org->second;
            args.org_given = true;
        } else if (flag == "--tls-cert") {
            cert = value;
        } else if (flag == "--tls-key") {
            key = value;
        } else {
            return std::unexpected("unknown option " + std::string(flag));
        }
    }
    if (args.options.data_dir.empty()) return std::unexpected("--data is required");
    if (args.users.empty())
        return std::unexpected("at least one --user or --users-file is required");
    if (!args.org_given) return std::unexpected("--org is required");
    // True when just one of the two was given; with neither, the server speaks plain HTTP.
    if (cert.has_value() != key.has_value()) {
        return std::unexpected("--tls-cert and --tls-key go together");
    }
    if (cert) args.options.tls = tirva::fakedrive::TlsFiles{*cert, *key};
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    auto args = parse(argc, argv);
    if (!args) {
        std::cerr << "tirva-fake-drive: " << args.error() << "\n" << kUsage;
        return 2;
    }
    // Block the stop signals before any thread starts, then wait for one on this thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);  // a closed terminal stops it like Ctrl-C, saving the drive
    // Threads inherit this mask, so the server's threads leave the signals pending for sigwait.
    // Delivered to an unblocked thread, their default action would end the process before the
    // drive is saved.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Copied first, because the options are moved into start and the path is needed again at the
    // end.
    std::filesystem::path state_file = args->options.state_file;
    auto server = FakeDriveServer::start(std::move(args->options));
    if (!server) {
        std::cerr << "tirva-fake-drive: " << server.error() << "\n";
        return 1;
    }
    // The accounts go in before the URL is printed, so a script that waits for that line finds
    // them there; endl flushes the line even into a pipe.
    for (const auto& user : args->users) (*server)->drive().add_user(user.email, user.password);
    std::cout << "listening on " << (*server)->base_url() << std::endl;

    int received = 0;
    sigwait(&stop_signals, &received);
    (*server)->stop();
    // stop() has joined the serving thread by now, so requests no longer change the drive while it
    // is written. A failed save ends with exit code 1, unlike a normal stop.
    if (!state_file.empty()) {
        if (auto saved = (*server)->drive().save(state_file); !saved) {
            std::cerr << "tirva-fake-drive: " << saved.error() << "\n";
            return 1;
        }
    }
    return 0;
}
